/* jumbra: the Umbra game server. "--proxy" plays one game on standard
 * input and output; "--listen HOST:PORT" plays one game per connection, over TLS with
 * --tls-cert and --tls-key. */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"
#include "session.h"
#include "tls_session.h"

static int usage()
{
    std::fprintf(stderr,
                 "usage: jumbra --proxy [options] | jumbra --listen HOST:PORT [options]\n"
                 "options: --auth USER:PASSWORD  --seed N  --protocols LIST  --data DIR  --option TEXT\n"
                 "         --tls-cert FILE --tls-key FILE (with --listen: serve TLS)\n");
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
        if (a == "--proxy") {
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
            cfg.args.push_back(a);  /* the client's own arguments, passed on to its windows */
        } else {
            return usage();
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (cfg.tls_cert.empty() != cfg.tls_key.empty() || (!cfg.tls_cert.empty() && listen.empty()))
        return usage();
    if (!cfg.tls_cert.empty() && !jumbra::tls_load(cfg))
        return 1;
    if (!listen.empty()) {
        int port = 0;
        int fd = jumbra::listen_on(listen, port);
        if (fd < 0)
            return 1;
        std::fprintf(stderr, "jumbra: listening on %s%s (port %d)\n", listen.c_str(),
                     jumbra::tls_enabled() ? " over TLS" : "", port);
        std::fflush(stderr);
        return jumbra::serve_forever(fd, cfg);
    }
    if (!proxy)
        return usage();
    return jumbra::serve_game(STDIN_FILENO, STDOUT_FILENO, cfg);
}
