/* jumbra: the Umbra game server. "--proxy" plays one game on standard
 * input and output; "--listen HOST:PORT" plays one game per connection. */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"
#include "session.h"

static int usage()
{
    std::fprintf(stderr,
                 "usage: jumbra --proxy [options] | jumbra --listen HOST:PORT [options]\n"
                 "options: --auth USER:PASSWORD  --seed N  --protocols LIST  --data DIR  --option TEXT\n");
    return 2;
}

static int help()
{
    std::printf(
        "Usage: jumbra --proxy [OPTION...] [CLIENT ARGUMENT...]\n"
        "       jumbra --listen HOST:PORT [OPTION...]\n"
        "Umbra, a dungeon game served to a GtkDelver client.\n"
        "\n"
        "  --proxy               play one game on standard input and output\n"
        "  --listen HOST:PORT    play one game per TCP connection (port 0: any free one)\n"
        "  --auth USER:PASSWORD  ask TCP clients for this login\n"
        "  --seed N              start the dungeon from this seed\n"
        "  --protocols LIST      offer these protocol versions (1, 2 or 1,2)\n"
        "  --data DIR            read help texts and tile sets from DIR\n"
        "  --option TEXT         set game options as in an options line\n"
        "  -h, --help            print this help and exit\n"
        "      --version         print the version and exit\n"
        "\n"
        "Files: data in %s; saved games and scores in\n"
        "$XDG_DATA_HOME/jumbra (normally ~/.local/share/jumbra); see jumbra(6).\n",
        jumbra::default_data_dir().c_str());
    return 0;
}

static int unknown(const std::string &option)
{
    std::fprintf(stderr, "jumbra: unknown option '%s' (see jumbra --help)\n", option.c_str());
    return 2;
}

int main(int argc, char **argv)
{
    jumbra::ServerConfig cfg;
    cfg.data_dir = jumbra::default_data_dir();
    bool proxy = false;
    std::string listen;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
            proxy = true;
        } else if (a == "--listen") {
            if (!value(listen))
                return usage();
        } else if (a == "--auth") {
            if (!value(v) || v.find(':') == std::string::npos)
                return usage();
            cfg.auth = true;
            cfg.user = v.substr(0, v.find(':'));
            cfg.password = v.substr(v.find(':') + 1);
            /* keep the password out of the process list */
            std::memset(argv[i], '*', std::strlen(argv[i]));
        } else if (a == "--seed") {
            if (!value(v))
                return usage();
            char *end = nullptr;
            cfg.seed = std::strtoull(v.c_str(), &end, 10);
            if (!end || *end)
                return usage();
            cfg.seeded = true;
        } else if (a == "--protocols") {
            if (!value(cfg.protocols))
                return usage();
        } else if (a == "--option") {
            if (!value(v))
                return usage();
            cfg.options += (cfg.options.empty() ? "" : ",") + v;
        } else if (a == "--data") {
            if (!value(cfg.data_dir))
                return usage();
        } else if (proxy) {
            cfg.args.push_back(a);  /* the client's own arguments, passed on to its windows */
        } else if (a.size() > 1 && a[0] == '-') {
            return unknown(a);
        } else {
            return usage();
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (!listen.empty()) {
        int port = 0;
        int fd = jumbra::listen_on(listen, port);
        if (fd < 0)
            return 1;
        std::fprintf(stderr, "jumbra: listening on %s (port %d)\n", listen.c_str(), port);
        std::fflush(stderr);
        return jumbra::serve_forever(fd, cfg);
    }
    if (!proxy)
        return usage();
    return jumbra::serve_game(STDIN_FILENO, STDOUT_FILENO, cfg);
}
