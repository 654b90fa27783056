// The player's key round trip on a jumbra listener with 50 watchers
// following the game against none: a scripted player over loopback TCP
// times each key from its answer to the next key request; the figure is
// the ratio of the medians (watch_key_latency_ratio), median of 3 rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "scripted_client.h"

namespace {

std::string read_until(int fd, const std::string &end)
{
    std::string got;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (got.size() < 65536 && poll(&p, 1, 10000) > 0 && read(fd, &c, 1) == 1) {
        got += c;
        if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0)
            break;
    }
    return got;
}

/* A watcher that takes the whole stream as it comes, in a process of its own. */
pid_t start_watcher(int watch_port)
{
    pid_t pid = fork();
    if (pid)
        return pid;
    alarm(120);
    int fd = scripted::connect_to(watch_port);
    std::string list = read_until(fd, "\n.\n");
    size_t g = list.find("game\t");
    if (g == std::string::npos)
        _exit(1);
    std::string number = list.substr(g + 5, list.find('\t', g + 5) - g - 5);
    std::string ask = "watch " + number + "\n";
    if (write(fd, ask.data(), ask.size()) < 0)
        _exit(1);
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    _exit(0);
}

int rfd, gfd, keys_seen;
gint64 answered;
std::vector<double> trips;

/* The median key round trip in microseconds of one game with n watchers. */
double one_game(int port, int watch_port, int watchers)
{
    int r[2], g[2], l[2];
    if (pipe(r) || pipe(g) || pipe(l))
        return -1;
    pid_t player = fork();
    if (player == 0) {
        close(r[0]);
        close(g[1]);
        close(l[0]);
        rfd = r[1];
        gfd = g[0];
        static scripted::Script s;
        s.name = "Bench";
        for (int i = 0; i < 400; i++)
            s.keys.push_back(i % 2 ? 'l' : 'h');
        s.keys.push_back('S');
        s.at_key = [](std::vector<std::string> &lg) {
            gint64 now = g_get_monotonic_time();
            if (++keys_seen == 2) {
                char c;
                if (write(rfd, "r", 1) < 0 || read(gfd, &c, 1) != 1)
                    _exit(4);
                now = g_get_monotonic_time();
            } else if (keys_seen > 2) {
                trips.push_back(double(now - answered));
            }
            lg.clear(); /* the log is not wanted: it would only grow */
            answered = g_get_monotonic_time();
        };
        static std::vector<std::string> log;
        scripted::detail::S = &s;
        scripted::detail::L = &log;
        alarm(300);
        int fd = scripted::connect_to(port);
        proxy_svc_set_ext_procs(nullptr, &scripted::detail::procs);
        void *h = reinterpret_cast<void *>(intptr_t(fd));
        if (fd >= 0 && win_proxy_clnt_init(client_read_skt, h, client_write_skt, h))
            while (!scripted::detail::exited && win_proxy_clnt_iteration() >= 0) {
            }
        std::sort(trips.begin(), trips.end());
        double med = trips.empty() ? -1 : trips[trips.size() / 2];
        if (write(l[1], &med, sizeof med) < 0)
            _exit(1);
        _exit(0);
    }
    close(r[1]);
    close(g[0]);
    close(l[1]);
    char c;
    if (read(r[0], &c, 1) != 1)
        return -1;
    std::vector<pid_t> ws;
    for (int i = 0; i < watchers; i++)
        ws.push_back(start_watcher(watch_port));
    poll(nullptr, 0, 500); /* all of them caught up and following */
    if (write(g[1], "g", 1) < 0)
        return -1;
    double med = -1;
    if (read(l[0], &med, sizeof med) != sizeof med)
        med = -1;
    waitpid(player, nullptr, 0);
    for (pid_t w : ws)
        waitpid(w, nullptr, 0);
    close(r[0]);
    close(g[1]);
    close(l[0]);
    return med;
}

} // namespace

int main()
{
    char tmpl[] = "/tmp/jumbra-bench-XXXXXX";
    std::string home = mkdtemp(tmpl) ? tmpl : "/tmp";
    int err[2];
    if (pipe(err))
        return 1;
    pid_t server = fork();
    if (server == 0) {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        dup2(err[1], 2);
        close(err[0]);
        /* the 50 watchers all come from 127.0.0.1 */
        execl(JUMBRA_BINARY, JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--watch-port", "0", "--seed", "3",
              "--max-watchers-per-address", "64", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string line = read_until(err[0], "\n");
    int port = 0, watch_port = 0;
    size_t p = line.find("(port ");
    if (p != std::string::npos) {
        port = std::atoi(line.c_str() + p + 6);
        p = line.find("(port ", p + 1);
        if (p != std::string::npos)
            watch_port = std::atoi(line.c_str() + p + 6);
    }
    std::vector<double> ratios;
    double alone = 0, watched = 0;
    for (int round = 0; round < 3 && port && watch_port; round++) {
        alone = one_game(port, watch_port, 0);
        watched = one_game(port, watch_port, 50);
        if (alone > 0 && watched > 0)
            ratios.push_back(watched / alone);
        std::fprintf(stderr, "round %d: key round trip %.0f us alone, %.0f us with 50 watchers\n", round,
                     alone, watched);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    scripted::detail::remove_home(home);
    if (ratios.empty()) {
        std::printf("watch_key_latency_ratio: failed\n");
        return 1;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("watch_key_latency_us_alone: %.0f\nwatch_key_latency_us_50_watchers: %.0f\n", alone, watched);
    std::printf("watch_key_latency_ratio: %.3f\n", ratios[ratios.size() / 2]);
    return 0;
}
