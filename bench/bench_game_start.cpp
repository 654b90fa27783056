// Starting a game against jumbra, from the client's connect to the first
// time the game waits for a key, over the client's two real transports:
// a pipe to a `jumbra --proxy` it starts itself, and loopback TCP to a
// `jumbra --listen` started once. The front end is the scripted one of
// the server tests; each start runs in a child process, since the client
// library keeps one session per process, and reports its own time.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scripted_client.h"

namespace {

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string home_dir()
{
    static std::string home = [] {
        char tmpl[] = "/tmp/jumbra-bench-XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return home;
}

/* `jumbra --listen 127.0.0.1:0`, started at the first use; its port. */
int listener_port()
{
    static int port = [] {
        int fds[2];
        if (pipe(fds))
            std::abort();
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home_dir().c_str(), 1);
            dup2(fds[1], 2);
            close(fds[0]);
            execl(JUMBRA_BINARY, JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--seed", "3", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string got;
        char c;
        while (got.find(")\n") == std::string::npos && read(fds[0], &c, 1) == 1)
            got += c;
        size_t p = got.find("(port ");
        if (p == std::string::npos) {
            std::fprintf(stderr, "jumbra --listen did not start: %s\n", got.c_str());
            std::abort();
        }
        static pid_t server = pid;
        std::atexit([] {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        });
        return std::atoi(got.c_str() + p + 6);
    }();
    return port;
}

int report_fd = -1;
double started = 0;

/* One game start in a child: the time from proxy_connect to the first key. */
double start_once(const char *scheme, const std::string &address)
{
    int fds[2];
    if (pipe(fds))
        std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        report_fd = fds[1];
        setenv("XDG_DATA_HOME", home_dir().c_str(), 1);
        alarm(60);
        static scripted::Script script;
        static std::vector<std::string> log;
        script.at_key = [](std::vector<std::string> &) {
            double ms = now_ms() - started;
            if (write(report_fd, &ms, sizeof ms) != sizeof ms)
                _exit(1);
            _exit(0);
        };
        scripted::detail::S = &script;
        scripted::detail::L = &log;
        proxy_clnt_set_errhandler([](const char *text) { std::fprintf(stderr, "client: %s\n", text); });
        proxy_svc_set_ext_procs(nullptr, &scripted::detail::procs);
        int argc = 1;
        char *argv[] = {const_cast<char *>("gtkdelver"), nullptr};
        started = now_ms();
        if (proxy_connect(scheme, address.c_str(), &argc, argv) != 0)
            _exit(2);
        proxy_start_client_services();
        _exit(3); /* the game ended without asking for a key */
    }
    close(fds[1]);
    double ms = -1;
    bool got = read(fds[0], &ms, sizeof ms) == sizeof ms;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s game start failed (status %d)\n", scheme, status);
        std::abort();
    }
    return ms;
}

void run(benchmark::State &state, const char *scheme, const std::string &address)
{
    for (auto _ : state)
        state.SetIterationTime(start_once(scheme, address) / 1e3);
}

void BM_game_start_pipe(benchmark::State &state)
{
    run(state, "file", JUMBRA_BINARY);
}
BENCHMARK(BM_game_start_pipe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_game_start_tcp(benchmark::State &state)
{
    run(state, "tcp", "127.0.0.1:" + std::to_string(listener_port()));
}
BENCHMARK(BM_game_start_tcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scripted::detail::remove_home(home_dir());
    return 0;
}
