/* What the listener keeps between connections: the connections still in
 * their handshake and the games running, and the wrong logins per client
 * address, per account name and in total, so that no client can hold every
 * game or try passwords at speed, from one address or from many. What the
 * games must see of each other (the game places, the logins per account and
 * in total) is in memory the listener shares with every game it forks. */
#ifndef JUMBRA_GATE_H
#define JUMBRA_GATE_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace jumbra {

struct GateLimits {
    int max_games = 64;
    int max_handshakes = 32;            /* connections still in their handshake, from all addresses */
    int max_handshakes_per_address = 4; /* and from one */
    int login_delay_ms = 1000;          /* after the first wrong login; doubles with each further one */
    int max_login_delay_ms = 16000;
    int login_burst = 30;  /* logins across all addresses before they are held to one per login_delay_ms */
    int lockout_after = 6; /* wrong logins before the address is refused for a while */
    int lockout_seconds = 900;
    int forget_seconds = 3600; /* a quiet address or account starts afresh */
};

class Gate {
public:
    /* Maps the memory shared with the games to come: made before the first fork. */
    explicit Gate(GateLimits limits);
    ~Gate();
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
    /* "" to admit a connection from that address, otherwise why it is refused.
     * When every handshake's place is taken, the oldest connection still in
     * its handshake from the address that holds the most is dropped for it,
     * if that address holds at least two more than this one. */
    std::string refusal(const std::string &address, time_t now);
    /* How long a login from that address waits before it is answered. */
    int login_delay_ms(const std::string &address, time_t now);
    /* The place of a connection about to be forked (in its handshake), -1 for none. */
    int take_place();
    void give_back(int place); /* the fork failed */
    /* The connection's socket is kept (to drop it, see refusal) while it is in its handshake. */
    void started(pid_t pid, const std::string &address, int place, int conn);
    /* Lets go of the sockets of connections that are past their handshake. */
    void sweep();
    /* A game's process ended: its login was wrong, or it was played to
     * its end (which clears the address's wrong logins), or neither. */
    enum class End { LoginRefused, Played, Other };
    void ended(pid_t pid, End how, time_t now);
    int games() const;      /* connections past their handshake */
    int handshakes() const; /* connections still in it */
    size_t addresses_remembered() const { return failures_.size(); }

private:
    struct Failures {
        int count = 0;
        time_t last = 0;
    };
    struct Child {
        std::string address;
        int place = -1;
        int conn = -1;           /* ours while it is in its handshake */
        unsigned long order = 0; /* of arrival */
    };
    GateLimits limits_;
    std::map<pid_t, Child> children_;
    std::map<std::string, Failures> failures_;
    unsigned long arrivals_ = 0;
    void forget_old(time_t now);
    int handshakes_from(const std::string &address) const;
    bool drop_one_for(const std::string &address);
};

/* ---- in a game's process, forked by a listener with a Gate; without one
 * these admit everything at once ---- */

/* The place the listener gave this connection. (The sockets the listener
 * keeps of the others are closed in every process it forks.) */
void gate_join(int place);
/* The handshake is done: takes a game place; "" when it did, otherwise why not. */
std::string gate_enter_game();

/* How a login is to be answered: after wait_ms, or at once with "try again later". */
struct LoginTurn {
    int wait_ms = 0;
    bool later = false;
};
/* Before the login for that account is checked: the longest of the
 * address's delay, the account's (doubling with each login not known
 * good) and the one all logins share (a bucket of login_burst, refilled
 * one per login_delay_ms); "later" when that would pass the longest delay. */
LoginTurn gate_login_turn(const std::string &account, int address_delay_ms);
/* The login was checked: a good one clears its account and gives back its share. */
void gate_login_checked(const std::string &account, bool good);
/* One line in the log (which stamps it with the time): what happened, the
 * account tried, the address and, when wait_ms >= 0, how long the answer
 * was held back. */
void gate_log_login(const std::string &what, const std::string &account, const std::string &address,
                    int wait_ms);

} // namespace jumbra

#endif
