// The cost of watchers to jumbra and to its player. A scripted player over
// loopback TCP times each key from its answer to the next key request:
// watch_key_latency_ratio is the median round trip with 50 watchers
// following the game against none, watch_key_latency_ratio_1000 the same
// with 1,000; the three kinds of game are alternated in each of 3 rounds and
// the figure is the median of the rounds' ratios. watch_1000_watchers_cpu_share
// is jumbra's CPU time (every process of it: listener, game, watch service)
// over a game of at least 30 s with pauses of 30-60 ms between keys, with
// 1,000 watchers following, divided by the game's wall time; beside it the
// same game without watchers. The watchers are one process of the bench's
// own that reads every socket through epoll and throws the bytes away.
// `watch_latency --watchers N` plays one such game of 200 keys with N
// watchers instead, to find how many one machine takes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "scripted_client.h"

namespace {

// Takes one byte per read so that nothing past the terminator is consumed and the caller's next
// read starts right behind it. It also stops at 64 KiB, after 10 silent seconds or at end of file,
// and then returns what came so far, so callers must look for what they need in the result.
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

void raise_file_limit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

/* One watcher joined to the game: its socket, or -1. */
int join(int watch_port)
{
    int fd = scripted::connect_to(watch_port);
    if (fd < 0)
        return -1;
    std::string list = read_until(fd, "\n.\n");
    size_t g = list.find("game\t");
    if (g == std::string::npos)
        return close(fd), -1;
    std::string ask = "watch " + list.substr(g + 5, list.find('\t', g + 5) - g - 5) + "\n";
    if (write(fd, ask.data(), ask.size()) != ssize_t(ask.size()) || read_until(fd, "\n") != "ok\n")
        return close(fd), -1;
    return fd;
}

/* n watchers in one process of their own, following the game and taking
 * the whole stream as it comes; a byte on `ready` once all have joined. */
pid_t start_watchers(int watch_port, int n, int ready)
{
    pid_t pid = fork();
    if (pid)
        return pid;
    alarm(600);
    raise_file_limit();
    int ep = epoll_create1(0);
    int open_now = 0;
    for (int i = 0; i < n; i++) {
        int fd = join(watch_port);
        if (fd < 0)
            _exit(1);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        ++open_now;
    }
    if (write(ready, "w", 1) != 1)
        _exit(1);
    static char buf[1 << 16];
    while (open_now > 0) {
        epoll_event evs[256];
        int k = epoll_wait(ep, evs, 256, 10000);
        if (k <= 0)
            _exit(2);
        for (int i = 0; i < k; i++) {
            ssize_t got = read(evs[i].data.fd, buf, sizeof buf);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                close(evs[i].data.fd);
                --open_now;
            }
        }
    }
    _exit(0);
}

/* CPU time in clock ticks of a process and its descendants, with the
 * children they have reaped. */
long long tree_cpu(pid_t root)
{
    std::map<pid_t, std::pair<pid_t, long long>> procs; /* parent, CPU */
    GDir *d = g_dir_open("/proc", 0, nullptr);
    while (const char *name = d ? g_dir_read_name(d) : nullptr) {
        gchar *stat = nullptr;
        if (!g_ascii_isdigit(name[0]) ||
            !g_file_get_contents((std::string("/proc/") + name + "/stat").c_str(), &stat, nullptr, nullptr))
            continue;
        const char *p = std::strrchr(stat, ')');
        int ppid = 0;
        long long ut = 0, st = 0, cut = 0, cst = 0;
        if (p && std::sscanf(p + 2, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld %lld %lld", &ppid,
                             &ut, &st, &cut, &cst) == 5)
            procs[pid_t(std::atoi(name))] = {pid_t(ppid), ut + st + cut + cst};
        g_free(stat);
    }
    if (d)
        g_dir_close(d);
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &[pid, x] : procs)
            if (tree.count(x.first) && tree.insert(pid).second)
                grew = true;
    }
    long long sum = 0;
    for (pid_t p : tree)
        if (procs.count(p))
            sum += procs[p].second;
    return sum;
}

size_t tree_size(pid_t root)
{
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        GDir *d = g_dir_open("/proc", 0, nullptr);
        while (const char *name = d ? g_dir_read_name(d) : nullptr) {
            gchar *stat = nullptr;
            if (!g_ascii_isdigit(name[0]) ||
                !g_file_get_contents((std::string("/proc/") + name + "/stat").c_str(), &stat, nullptr,
                                     nullptr))
                continue;
            const char *p = std::strrchr(stat, ')');
            int ppid = 0;
            if (p && std::sscanf(p + 2, "%*c %d", &ppid) == 1 && tree.count(ppid) &&
                tree.insert(pid_t(std::atoi(name))).second)
                grew = true;
            g_free(stat);
        }
        if (d)
            g_dir_close(d);
    }
    return tree.size();
}

int rfd, gfd, keys_seen, pause_ms, games;
gint64 answered;
std::vector<double> trips;

struct Result {
    double median_us = -1;
    double cpu_share = -1;
    double wall_s = -1;
    int keys = 0; /* timed */
};

/* One game of `keys` keys with n watchers; the pause between keys is
 * 30-60 ms when asked for, none otherwise. */
Result one_game(pid_t server, int port, int watch_port, int watchers, int keys, bool pauses)
{
    int r[2], g[2], l[2], w[2];
    if (pipe(r) || pipe(g) || pipe(l) || pipe(w))
        return {};
    const size_t idle_tree = tree_size(server);
    ++games;
    pid_t player = fork();
    if (player == 0) {
        close(r[0]);
        close(g[1]);
        close(l[0]);
        close(w[0]);
        close(w[1]);
        rfd = r[1];
        gfd = g[0];
        pause_ms = pauses;
        static scripted::Script s;
        s.name = "Bench" + std::to_string(games); /* a new hero each time, not the last one's saved game */
        s.keys.clear();
        for (int i = 0; i < keys; i++)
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
            if (pause_ms)
                poll(nullptr, 0, 30 + (keys_seen * 17) % 31); /* a player's pause */
            answered = g_get_monotonic_time();
        };
        static std::vector<std::string> log;
        scripted::detail::S = &s;
        scripted::detail::L = &log;
        alarm(600);
        int fd = scripted::connect_to(port);
        proxy_svc_set_ext_procs(nullptr, &scripted::detail::procs);
        void *h = reinterpret_cast<void *>(intptr_t(fd));
        if (fd >= 0 && win_proxy_clnt_init(client_read_skt, h, client_write_skt, h))
            while (!scripted::detail::exited && win_proxy_clnt_iteration() >= 0) {
            }
        std::sort(trips.begin(), trips.end());
        double med = trips.empty() ? -1 : trips[trips.size() / 2];
        const double both[2] = {med, double(trips.size())};
        if (write(l[1], both, sizeof both) < 0)
            _exit(1);
        _exit(0);
    }
    close(r[1]);
    close(g[0]);
    close(l[1]);
    Result res;
    double got[2];
    char c;
    pid_t group = -1;
    if (read(r[0], &c, 1) == 1) {
        if (watchers > 0) {
            group = start_watchers(watch_port, watchers, w[1]);
            close(w[1]);
            w[1] = -1;
            if (read(w[0], &c, 1) != 1)
                std::fprintf(stderr, "the watchers did not all join\n");
        }
        poll(nullptr, 0, 300); /* all of them caught up and following */
        const long long cpu0 = tree_cpu(server);
        const gint64 t0 = g_get_monotonic_time();
        if (write(g[1], "g", 1) == 1 && read(l[0], got, sizeof got) == sizeof got) {
            res.median_us = got[0];
            res.keys = int(got[1]);
            /* the game's process is reaped by the listener: its time is in the listener's then */
            for (int i = 0; i < 500 && tree_size(server) > idle_tree; i++)
                poll(nullptr, 0, 10);
            const long long cpu1 = tree_cpu(server);
            const double wall = double(g_get_monotonic_time() - t0) / 1e6;
            res.cpu_share = double(cpu1 - cpu0) / double(sysconf(_SC_CLK_TCK)) / wall;
            res.wall_s = wall;
        }
    }
    waitpid(player, nullptr, 0);
    if (group > 0)
        waitpid(group, nullptr, 0);
    close(r[0]);
    close(g[1]);
    close(l[0]);
    close(w[0]);
    if (w[1] >= 0)
        close(w[1]);
    return res;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int scale = argc == 3 && std::strcmp(argv[1], "--watchers") == 0 ? std::atoi(argv[2]) : 0;
    raise_file_limit();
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
        /* the watchers all come from 127.0.0.1 and follow one game */
        execl(JUMBRA_BINARY, JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--watch-port", "0", "--seed", "3",
              "--no-archive", "--max-watchers-per-address", "20000", "--max-watchers-per-game", "20000",
              "--max-watchers", "20000", static_cast<char *>(nullptr));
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
    if (scale > 0) {
        Result r = port ? one_game(server, port, watch_port, scale, 200, true) : Result{};
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        scripted::detail::remove_home(home);
        std::printf("watch_key_latency_us_%d_watchers: %.0f\nwatch_%d_watchers_cpu_share: %.4f\n", scale,
                    r.median_us, scale, r.cpu_share);
        return r.cpu_share < 0;
    }
    std::vector<double> ratios_50, ratios_1000;
    double alone = -1, with_50 = -1, with_1000 = -1;
    for (int round = 0; round < 3 && port && watch_port; round++) {
        alone = one_game(server, port, watch_port, 0, 400, false).median_us;
        with_50 = one_game(server, port, watch_port, 50, 400, false).median_us;
        with_1000 = one_game(server, port, watch_port, 1000, 400, false).median_us;
        if (alone > 0 && with_50 > 0)
            ratios_50.push_back(with_50 / alone);
        if (alone > 0 && with_1000 > 0)
            ratios_1000.push_back(with_1000 / alone);
        std::fprintf(stderr, "round %d: key round trip %.0f us alone, %.0f us with 50, %.0f us with 1000\n",
                     round, alone, with_50, with_1000);
    }
    /* about 32 s each: 720 keys, 45 ms apart on average */
    Result quiet = port ? one_game(server, port, watch_port, 0, 720, true) : Result{};
    Result watched = port ? one_game(server, port, watch_port, 1000, 720, true) : Result{};
    std::fprintf(stderr,
                 "games with pauses: %.1f s and %d keys alone, %.1f s and %d keys with 1000 watchers\n",
                 quiet.wall_s, quiet.keys, watched.wall_s, watched.keys);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    scripted::detail::remove_home(home);
    if (ratios_50.empty()) {
        std::printf("watch_key_latency_ratio: failed\n");
        return 1;
    }
    std::printf("watch_key_latency_us_alone: %.0f\nwatch_key_latency_us_50_watchers: %.0f\n", alone, with_50);
    std::printf("watch_key_latency_ratio: %.3f\n", median(ratios_50));
    std::printf("watch_key_latency_us_1000_watchers: %.0f\n", with_1000);
    if (ratios_1000.empty())
        std::printf("watch_key_latency_ratio_1000: failed\n");
    else
        std::printf("watch_key_latency_ratio_1000: %.3f\n", median(ratios_1000));
    if (quiet.cpu_share >= 0)
        std::printf("watch_0_watchers_cpu_share: %.4f\n", quiet.cpu_share);
    if (watched.cpu_share >= 0)
        std::printf("watch_1000_watchers_cpu_share: %.4f\n", watched.cpu_share);
    else
        std::printf("watch_1000_watchers_cpu_share: failed\n");
    return 0;
}
