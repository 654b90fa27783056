// Starting a game against jumbra, from the client's connect to the first
// time the game waits for a key, over the client's three real transports:
// a pipe to a `jumbra --proxy` it starts itself (so the figure includes
// starting the game program), and loopback TCP and TLS to two
// `jumbra --listen`, one plain and one with a certificate, each started
// once. The front end is the scripted one of the server tests; each start
// runs in a child process, since the client library keeps one session per
// process, and reports its own time. The TLS certificate is pinned by one
// start before the measured ones, as for a player who has connected before.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scripted_client.h"
#include "test_cert.h"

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

/* `jumbra --listen 127.0.0.1:0` with the extra arguments; its port. */
int start_listener(const std::vector<std::string> &extra)
{
    int fds[2];
    if (pipe(fds))
        std::abort();
    std::vector<const char *> argv = {JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--seed", "3"};
    for (const std::string &a : extra)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", home_dir().c_str(), 1);
        dup2(fds[1], 2);
        close(fds[0]);
        execv(JUMBRA_BINARY, const_cast<char **>(argv.data()));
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
    static std::vector<pid_t> servers;
    if (servers.empty())
        std::atexit([] {
            for (pid_t server : servers) {
                kill(server, SIGTERM);
                waitpid(server, nullptr, 0);
            }
        });
    servers.push_back(pid);
    return std::atoi(got.c_str() + p + 6);
}

int tcp_port()
{
    static int port = start_listener({});
    return port;
}

int tls_port()
{
    static TestCert cert;
    static int port = [] {
        if (!cert.made) {
            std::fprintf(stderr, "certtool made no certificate\n");
            std::abort();
        }
        return start_listener({"--tls-cert", cert.cert, "--tls-key", cert.key});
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
        setenv("XDG_CONFIG_HOME", home_dir().c_str(), 1); /* where the pin is kept */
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
        /* Only the pinning start is ever asked: the player says yes once. */
        proxy_clnt_set_certhandler([](const char *, const char *, unsigned) { return 1; });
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
    run(state, "tcp", "127.0.0.1:" + std::to_string(tcp_port()));
}
BENCHMARK(BM_game_start_tcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

std::string tls_address()
{
    static std::string address = [] {
        std::string a = "127.0.0.1:" + std::to_string(tls_port());
        start_once("tls", a); /* pins the certificate, unmeasured */
        return a;
    }();
    return address;
}

void BM_game_start_tls(benchmark::State &state)
{
    run(state, "tls", tls_address());
}
BENCHMARK(BM_game_start_tls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    home_dir(); /* made here, so that every start and listener shares it */
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scripted::detail::remove_home(home_dir());
    return 0;
}
