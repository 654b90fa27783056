/* What the listener keeps between connections: the games running and the
 * wrong logins per client address, so that no client can hold every game
 * or try passwords at speed. */
#ifndef JUMBRA_GATE_H
#define JUMBRA_GATE_H

#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>

namespace jumbra {

struct GateLimits {
    int max_games = 64;
    int login_delay_ms = 1000; /* after the first wrong login; doubles with each further one */
    int max_login_delay_ms = 16000;
    int lockout_after = 6; /* wrong logins before the address is refused for a while */
    int lockout_seconds = 900;
    int forget_seconds = 3600; /* a quiet address starts afresh */
};

class Gate {
public:
    explicit Gate(GateLimits limits) : limits_(limits) {}
    /* "" to admit a connection from that address, otherwise why it is refused. */
    std::string refusal(const std::string &address, time_t now);
    /* How long a login from that address waits before it is answered. */
    int login_delay_ms(const std::string &address, time_t now);
    void started(pid_t pid, const std::string &address);
    /* A game's process ended: its login was wrong, or it was played to
     * its end (which clears the address's wrong logins), or neither. */
    enum class End { LoginRefused, Played, Other };
    void ended(pid_t pid, End how, time_t now);
    int games() const { return int(games_.size()); }
    size_t addresses_remembered() const { return failures_.size(); }

private:
    struct Failures {
        int count = 0;
        time_t last = 0;
    };
    GateLimits limits_;
    std::map<pid_t, std::string> games_;
    std::map<std::string, Failures> failures_;
    void forget_old(time_t now);
};

} // namespace jumbra

#endif
