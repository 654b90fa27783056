/* jumbra: the Umbra game server. "--proxy" plays one game on standard
 * input and output; "--listen HOST:PORT" plays one game per connection, over TLS with
 * --tls-cert and --tls-key. */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "accounts.h"
#include "archive.h"
#include "db.h"
#include "files.h"
#include "i18n.h"
#include "log.h"
#include "scores.h"
#include "session.h"
#include "tls_session.h"
#include "watch.h"
#include "www.h"

/* "USER:PASSWORD" into the configuration; false when there is no colon. */
namespace {

// Splits at the first colon, so "ann:a:b" gives the user "ann" and the password "a:b". Without a
// colon cfg is left untouched. A success also sets cfg.auth, which makes main turn account logins
// off and refuse --open-registration.
bool set_login(jumbra::ServerConfig &cfg, const std::string &v)
{
    size_t colon = v.find(':');
    if (colon == std::string::npos)
        return false;
    cfg.auth = true;
    cfg.user = v.substr(0, colon);
    cfg.password = v.substr(colon + 1);
    return true;
}

/* The first line of a file holding "USER:PASSWORD", so that the password
 * never appears in the process list. */
bool login_from_file(jumbra::ServerConfig &cfg, const std::string &path)
{
    // Failures are reported here and the caller just exits with 2, so a bad file gets its own
    // message instead of the whole usage text.
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "jumbra: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    char line[1024];
    // fgets stores at most 1023 bytes and leaves the buffer unset when nothing can be read. The ok
    // flag then turns an empty file into "", which has no colon and ends in the error below.
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    std::string v = ok ? line : "";
    // Both endings go, or a file written with CRLF would leave a carriage return at the end of the
    // password.
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.pop_back();
    // Only after v has taken its copy: clearing the buffer sooner would lose the login.
    std::memset(line, 0, sizeof line);
    if (!set_login(cfg, v)) {
        std::fprintf(stderr, "jumbra: %s: the first line must be USER:PASSWORD\n", path.c_str());
        return false;
    }
    return true;
}

/* The same from an environment variable, removed once read so that the
 * games started later do not inherit it. */
bool login_from_env(jumbra::ServerConfig &cfg, const std::string &name)
{
    const char *v = std::getenv(name.c_str());
    // A missing variable and one without a colon end in the same message, which names the variable
    // but does not print its value. set_login copies both parts into cfg, so the original can be
    // wiped afterwards.
    if (!v || !set_login(cfg, v)) {
        std::fprintf(stderr, "jumbra: %s must hold USER:PASSWORD\n", name.c_str());
        return false;
    }
    /* wiped where it lies too: /proc/PID/environ shows the original */
    std::memset(const_cast<char *>(v), 0, std::strlen(v));
    // Comes last, because v points into the environment entry that this removes.
    unsetenv(name.c_str());
    return true;
}

/* The watch service in a process of its own that serves every watcher, on
 * the listening address's host; the port it got, or -1. */
int start_watching(const std::string &listen, const std::string &port, int game_fd, jumbra::ServerConfig &cfg)
{
    // The last colon separates the port, so an IPv6 host keeps its own: "[::1]:7000" with watch
    // port 7001 becomes "[::1]:7001". An address without a colon yields an empty host, as in
    // ":7001".
    size_t colon = listen.rfind(':');
    int got = 0;
    int fd = jumbra::listen_on(listen.substr(0, colon == std::string::npos ? 0 : colon) + ":" + port, got);
    if (fd < 0)
        return -1;
    // Made only once the port is bound, so a port in use leaves no folder behind. The path stays
    // in cfg for the games and tells serve_archived that a shared folder exists.
    cfg.watch_dir = jumbra::watch_make_dir();
    if (cfg.watch_dir.empty()) {
        close(fd);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The child inherited the game listener. If it kept this copy, the game port would stay
        // open for as long as the watch process lives, even after the listener itself has ended.
        close(game_fd);
        // _exit keeps the child from returning into main and from running exit handlers or
        // flushing stdio buffers that it shares with the parent by copy.
        _exit(jumbra::watch_serve(fd, cfg.watch_dir, cfg.watch_limits));
    }
    // The child holds its own copy of the descriptor and goes on listening. When the fork failed,
    // this closes the socket for good and -1 is returned.
    close(fd);
    return pid > 0 ? got : -1;
}

/* Runs the games with a folder of their own for the recordings the
 * archive keeps when there is no watch service to share one with. */
template <class F> int serve_archived(F serve, jumbra::ServerConfig &cfg)
{
    // Without the archive no folder is made, and the games run with cfg.watch_dir as it stands.
    if (!cfg.archive)
        return serve();
    // Remembered before the path is filled in, because afterwards a folder made here looks the
    // same as one from start_watching. Only the folder made here is removed at the end.
    const bool own = cfg.watch_dir.empty();
    if (own)
        cfg.watch_dir = jumbra::watch_make_dir(); /* "" when it cannot: the games are kept without one */
    // serve must reach cfg by reference, as the lambdas in main do: a copy taken earlier would not
    // contain the folder just made.
    const int status = serve();
    if (own && !cfg.watch_dir.empty())
        jumbra::watch_remove_dir(cfg.watch_dir);
    return status;
}

// Returns 2 so that main can leave with "return usage()". The text is itself the printf format, so
// a literal percent sign in it has to be doubled.
int usage()
{
    std::fprintf(
        stderr,
        "usage: jumbra --proxy [options] | jumbra --listen HOST:PORT [options]\n"
        "       jumbra --add-account NAME | jumbra --passwd NAME\n"
        "options: --auth USER:PASSWORD | --auth-file FILE | --auth-env VARIABLE | --open-registration\n"
        "         --seed N  --protocols LIST  --data DIR  --option TEXT  --lang LANGUAGE\n"
        "         --tls-cert FILE --tls-key FILE (with --listen: serve TLS)\n"
        "         --archive-max-mb N (1024)  --archive-max-days N (0: no limit)  --no-archive\n"
        "         --www DIR\n"
        "listener: --watch-port PORT (games may be watched there)\n"
        "          --max-games N (64)  --max-handshakes N (32)  --max-handshakes-per-address N (4)\n"
        "          --handshake-timeout SECONDS (10; 30 with a login)  --idle-timeout SECONDS (1800)\n"
        "          --login-delay MILLISECONDS (1000, doubling with each wrong login)\n"
        "watching: --max-watchers-per-game N (64)  --max-watchers-per-address N (8)\n"
        "          --max-watchers N (10000)\n");
    return 2;
}

// Goes to standard output with status 0, since it was asked for, while usage() writes to standard
// error. The one %s takes the default data folder, whatever --data said earlier on the command
// line.
int help()
{
    std::printf(
        "Usage: jumbra --proxy [OPTION...] [CLIENT ARGUMENT...]\n"
        "       jumbra --listen HOST:PORT [OPTION...]\n"
        "       jumbra --add-account NAME | --passwd NAME\n"
        "Umbra, a dungeon game served to a GtkDelver client.\n"
        "\n"
        "  --proxy               play one game on standard input and output\n"
        "  --listen HOST:PORT    play one game per TCP connection (port 0: any free one)\n"
        "  --watch-port PORT     with --listen: list and stream the games in progress there,\n"
        "                        and the finished ones the archive holds\n"
        "  --add-account NAME    add a player account; its password is read from the terminal\n"
        "                        (twice, not shown) or the first line of standard input\n"
        "  --passwd NAME         change the password of an account, read the same way\n"
        "  --open-registration   with --listen: an unknown name may make its own account at login\n"
        "                        (a listener asks for account logins when there are accounts)\n"
        "  --auth USER:PASSWORD  instead of accounts, ask TCP clients for this one login (visible\n"
        "                        in the process list)\n"
        "  --auth-file FILE      the login from the first line of FILE (USER:PASSWORD)\n"
        "  --auth-env VARIABLE   the login from an environment variable, removed once read\n"
        "  --tls-cert FILE       with --listen: serve TLS with this certificate (PEM)\n"
        "  --tls-key FILE        the certificate's private key (PEM)\n"
        "  --max-games N         with --listen: at most N games at once (64)\n"
        "  --max-handshakes N    with --listen: at most N connections in their handshake (32)\n"
        "  --max-handshakes-per-address N  and at most N of them from one address (4)\n"
        "  --handshake-timeout S with --listen: seconds for the handshake and login (10, 30 with --auth)\n"
        "  --idle-timeout S      save and end a game whose client is silent S seconds (1800)\n"
        "  --login-delay MS      wait before answering a login, doubling after each wrong one from\n"
        "                        the address or for the account; wrong logins from anywhere beyond\n"
        "                        30 at once are held to one per MS (1000)\n"
        "  --max-watchers-per-game N     with --watch-port: at most N watchers of one game (64)\n"
        "  --max-watchers-per-address N  at most N watchers from one address (8)\n"
        "  --max-watchers N              at most N watchers in all (10000)\n"
        "  --archive-max-mb N    keep every game's recording and dump in the archive, at most N MB\n"
        "                        in all, the oldest games removed first (1024; 0: no limit)\n"
        "  --archive-max-days N  and none older than N days (0: no limit)\n"
        "  --no-archive          keep no games\n"
        "  --www DIR             write a static site of the scores and finished games into DIR\n"
        "                        at start and after each game (any web server serves DIR)\n"
        "  --seed N              start the dungeon from this seed\n"
        "  --protocols LIST      offer these protocol versions (1, 2 or 1,2)\n"
        "  --data DIR            read help texts, tile sets and translations from DIR\n"
        "  --option TEXT         set game options as in an options line\n"
        "  --lang LANGUAGE       the game's language (ja, en); else the locale's\n"
        "  -h, --help            print this help and exit\n"
        "      --version         print the version and exit\n"
        "\n"
        "Files: data in %s; saved games (per account in accounts/NAME/), finished games in\n"
        "archive/ACCOUNT/ (@local without a login),\n"
        "and the database of accounts, options and scores (jumbra.db) in $STATE_DIRECTORY under\n"
        "systemd, else $XDG_DATA_HOME/jumbra (normally ~/.local/share/jumbra); see jumbra(6).\n",
        jumbra::default_data_dir().c_str());
    return 0;
}

/* Where an option that counts something (at least one) goes, null for another option. */
int *count_option(jumbra::ServerConfig &cfg, const std::string &a)
{
    if (a == "--max-games")
        return &cfg.limits.max_games;
    if (a == "--max-handshakes")
        return &cfg.limits.max_handshakes;
    if (a == "--max-handshakes-per-address")
        return &cfg.limits.max_handshakes_per_address;
    if (a == "--max-watchers-per-game")
        return &cfg.watch_limits.per_game;
    if (a == "--max-watchers-per-address")
        return &cfg.watch_limits.per_address;
    if (a == "--max-watchers")
        return &cfg.watch_limits.total;
    return nullptr;
}

int unknown(const std::string &option)
{
    std::fprintf(stderr, "jumbra: unknown option '%s' (see jumbra --help)\n", option.c_str());
    return 2;
}

} // namespace

// Reads the whole command line first, then checks which options go together, tidies the archive,
// and only then serves. The exit status is 2 for a wrong command line or login source, 1 when TLS,
// the listener or the watch service cannot start, and otherwise what the account command or the
// serving function returns.
int main(int argc, char **argv)
{
    jumbra::ServerConfig cfg;
    cfg.data_dir = jumbra::default_data_dir();
    // In seconds, 1800 in all. --idle-timeout replaces it for a listener, and the --proxy path at
    // the end sets it to 0.
    cfg.idle_timeout = 30 * 60;
    bool proxy = false;
    std::string lang; /* the games' language; else the environment's */
    std::string listen, watch_port;
    std::string account_action, account_action_name; /* --add-account, --passwd */
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next word as the option's value and moves i past it, so that the loop does not
        // read it again as an option. False means the command line ended. A word starting with a
        // dash is accepted as a value too.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        /* after --proxy, such words are the client's (passed on below) */
        if (!proxy && (a == "--help" || a == "-h")) {
            return help();
        } else if (!proxy && a == "--version") {
            std::printf("jumbra %s\n", DELVER_VERSION);
            return 0;
        } else if (a == "--proxy") {
            // The position matters: from here on, words the server does not know are collected for
            // the client instead of being refused. The server's own options, such as --seed, are
            // still recognised after it.
            proxy = true;
        } else if (a == "--listen") {
            if (!value(listen))
                return usage();
        } else if (a == "--watch-port") {
            // Only digits pass, because start_watching puts this text behind the host and a colon.
            // Empty is refused since an empty watch_port later means that no watch service was
            // asked for.
            if (!value(watch_port) || watch_port.empty() ||
                watch_port.find_first_not_of("0123456789") != std::string::npos)
                return usage();
        } else if (a == "--auth") {
            if (!value(v) || !set_login(cfg, v))
                return usage();
            /* shortens the time it shows in the process list; --auth-file and --auth-env avoid it */
            std::memset(argv[i], '*', std::strlen(argv[i]));
        } else if (!proxy && (a == "--add-account" || a == "--passwd")) {
            if (!value(account_action_name))
                return usage();
            account_action = a;
        } else if (a == "--open-registration") {
            cfg.open_registration = true;
        } else if (a == "--auth-file") {
            if (!value(v))
                return usage();
            if (!login_from_file(cfg, v))
                return 2;
        } else if (a == "--auth-env") {
            if (!value(v))
                return usage();
            if (!login_from_env(cfg, v))
                return 2;
        } else if (a == "--seed") {
            if (!value(v))
                return usage();
            char *end = nullptr;
            cfg.seed = std::strtoull(v.c_str(), &end, 10);
            if (!end || *end)
                return usage();
            cfg.seeded = true;
        } else if (int *limit = count_option(cfg, a)) {
            char *end = nullptr;
            // A missing value leaves end null, and "12x" stops at the x with *end not zero; both
            // lead to usage(). An empty value parses as 0 and falls below the minimum of 1. The
            // upper bound keeps the result within an int.
            long n = value(v) ? std::strtol(v.c_str(), &end, 10) : -1;
            if (!end || *end || n < 1 || n > 1000000)
                return usage();
            *limit = int(n);
        } else if (a == "--handshake-timeout" || a == "--idle-timeout" || a == "--login-delay") {
            char *end = nullptr;
            long n = value(v) ? std::strtol(v.c_str(), &end, 10) : -1;
            // Unlike the counts above, 0 is accepted here.
            if (!end || *end || n < 0 || n > 1000000)
                return usage();
            if (a == "--handshake-timeout")
                cfg.listen_handshake_timeout = int(n);
            else if (a == "--idle-timeout")
                cfg.idle_timeout = int(n);
            else {
                // The ceiling follows the delay: 1000 ms gives 16000 ms. Even the largest accepted
                // value, 1000000, gives 16000000, which fits an int.
                cfg.limits.login_delay_ms = int(n);
                cfg.limits.max_login_delay_ms = 16 * int(n); /* doubled four times at most */
            }
        } else if (a == "--archive-max-mb" || a == "--archive-max-days") {
            char *end = nullptr;
            long n = value(v) ? std::strtol(v.c_str(), &end, 10) : -1;
            if (!end || *end || n < 0 || n > 100000000)
                return usage();
            // Megabytes become bytes by a shift of 20, so 1024 gives 1073741824. The value is
            // widened first because the largest accepted one, shifted, needs more than 32 bits.
            if (a == "--archive-max-mb")
                cfg.archive_limits.max_bytes = static_cast<long long>(n) << 20;
            else
                cfg.archive_limits.max_days = int(n);
        } else if (a == "--no-archive") {
            cfg.archive = false;
        } else if (a == "--www") {
            // An empty folder is refused because an empty www_dir is how the code below knows that
            // no site is wanted.
            if (!value(cfg.www_dir) || cfg.www_dir.empty())
                return usage();
        } else if (a == "--lang") {
            // The language becomes part of the path gettext builds for a catalogue, so a slash or
            // a dot could lead out of the locale folder. A full locale name such as "ja_JP.UTF-8"
            // is refused as well; "ja" and "ja_JP" pass.
            if (!value(lang) || lang.find_first_of("/.") != std::string::npos)
                return usage();
        } else if (a == "--protocols") {
            if (!value(cfg.protocols))
                return usage();
        } else if (a == "--option") {
            if (!value(v))
                return usage();
            // Repeated options add up, joined by the comma that Options::parse splits on:
            // "--option color --option !news" gives "color,!news".
            cfg.options += (cfg.options.empty() ? "" : ",") + v;
        } else if (a == "--tls-cert") {
            if (!value(cfg.tls_cert))
                return usage();
        } else if (a == "--tls-key") {
            if (!value(cfg.tls_key))
                return usage();
        } else if (a == "--data") {
            if (!value(cfg.data_dir))
                return usage();
        } else if (proxy) {
            cfg.args.push_back(a); /* the client's own arguments, passed on to its windows */
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is not taken for an option and gets the usage text instead.
            return unknown(a);
        } else {
            return usage();
        }
    }
    // Has to wait for the end of the loop, as --data and --lang may come in either order and both
    // are needed. Everything translated with tr() comes after it.
    jumbra::init_language(cfg.data_dir, lang);
    if (!account_action.empty())
        return account_action == "--add-account" ? jumbra::account_command_add(account_action_name)
                                                 : jumbra::account_command_passwd(account_action_name);
    // A client that hangs up would otherwise kill the process on the next write; ignored, the
    // write fails with EPIPE instead. Processes forked later inherit this.
    signal(SIGPIPE, SIG_IGN);
    if (cfg.open_registration && (cfg.auth || listen.empty()))
        return usage(); /* only a listener with accounts lets players register */
    // Accounts are for a listener without a single fixed login, so --auth and its two variants
    // switch them off, and a --proxy game has none.
    cfg.accounts = !listen.empty() && !cfg.auth;
    // The certificate and the key come together or not at all, and both TLS and the watch port
    // make sense only for a listener.
    if (cfg.tls_cert.empty() != cfg.tls_key.empty() || (!cfg.tls_cert.empty() && listen.empty()) ||
        (!watch_port.empty() && listen.empty()))
        return usage();
    // Placed after the checks above, so their usage text reaches the terminal plain and without
    // time stamps.
    if (proxy || !listen.empty())
        jumbra::log_open(); /* from here on what stderr says is the log */
    if (!cfg.tls_cert.empty() && !jumbra::tls_load(cfg))
        return 1;
    jumbra::archive_clean_leftovers(jumbra::watch_base_dir()); /* of games killed since the last start */
    if (cfg.archive) {
        // The index is brought up to date before the limits are applied, and the site below is
        // written after that, so it does not show games the prune has just removed.
        jumbra::archive_index_existing(jumbra::archive_root()); /* entries kept before the index, once */
        jumbra::archive_prune(jumbra::archive_root(), cfg.archive_limits, std::time(nullptr));
    }
    if (!cfg.www_dir.empty())
        jumbra::www_write_site(cfg.www_dir, jumbra::score_file(cfg.data_dir),
                               cfg.archive ? jumbra::archive_root() : "");
    // Must stay ahead of start_watching, which makes the first fork.
    jumbra::db_close(); /* each game opens a connection of its own, none inherited */
    // Tested before proxy, so --listen wins when both are given.
    if (!listen.empty()) {
        int port = 0;
        int fd = jumbra::listen_on(listen, port);
        if (fd < 0)
            return 1;
        // -1 stands for both "not asked for" and "failed"; the next line tells them apart by
        // watch_port and gives up only on a failure.
        int watch = watch_port.empty() ? -1 : start_watching(listen, watch_port, fd, cfg);
        if (!watch_port.empty() && watch < 0)
            return 1;
        // This and the prints below make a single log line: the log holds text back until the
        // newline arrives, then stamps and writes it whole.
        std::fprintf(stderr, "jumbra: listening on %s%s (port %d)", listen.c_str(),
                     jumbra::tls_enabled() ? " over TLS" : "", port);
        if (watch >= 0)
            std::fprintf(stderr, ", watchers on (port %d)", watch);
        std::fprintf(stderr, "\n");
        std::fflush(stderr);
        return serve_archived([&] { return jumbra::serve_forever(fd, cfg); }, cfg);
    }
    if (!proxy)
        return usage();
    cfg.idle_timeout = 0; /* a local game waits for its player as long as it takes */
    // Standard output carries the game's protocol here, so anything else printed to it would
    // corrupt the stream; messages belong on standard error.
    return serve_archived([&] { return jumbra::serve_game(STDIN_FILENO, STDOUT_FILENO, cfg); }, cfg);
}
