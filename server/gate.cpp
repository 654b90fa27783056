/*
 * Limits how many connections may be starting or playing at once, and slows down or locks out
 * repeated failed logins, for a listener that runs each connection in a forked process. The
 * listener keeps per-address failures and its list of children in its own memory, while places,
 * account attempts and the login bucket sit in a shared mapping that the forked processes also
 * change. A connection is checked with refusal, given a place, recorded with started, and settled
 * with ended, which frees the place. In between, its process calls gate_join before
 * gate_enter_game, which turns the handshake into a game. Without the shared mapping most limits
 * fall away, but address failures still count.
 */
#include "gate.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "i18n.h"
#include "log.h"

namespace jumbra {

namespace {

constexpr size_t MAX_ADDRESSES = 10000; /* the tables stay bounded whatever the clients do */
constexpr int MAX_ACCOUNTS = 4096;

// take_place moves a place from free to handshake; from there it becomes either a game or dropped,
// both changed under the lock. Only give_back makes it free again.
enum : int { PLACE_FREE, PLACE_HANDSHAKE, PLACE_GAME, PLACE_DROPPED };

struct Account {
    uint64_t key = 0; /* the name's hash, 0 for an empty entry */
    int attempts = 0; /* logins not known to be good */
    int64_t last_ms = 0;
};

/* The memory the listener shares with its games; the places follow it. */
struct Board {
    pthread_mutex_t lock;
    GateLimits limits;
    // A time on the monotonic clock, not a count. Each login pushes it one login_delay_ms further,
    // so its distance ahead of now is the unpaid backlog.
    int64_t logins_paid_ms; /* the shared bucket: when the logins so far are all paid for */
    Account accounts[MAX_ACCOUNTS];
    // How many ints follow the struct in the same mapping, one state per place.
    int places;
};

Board *board; /* null without a listener */
size_t board_bytes;
int my_place = -1;
std::vector<int> kept; /* the listener's sockets of connections in their handshake */

// Setting conn to -1 makes a second call do nothing, so a descriptor number the system has since
// reused is not closed by mistake.
void let_go(int &conn)
{
    if (conn >= 0) {
        close(conn);
        kept.erase(std::remove(kept.begin(), kept.end(), conn), kept.end());
        conn = -1;
    }
}

/* In every process the listener forks: those sockets are the listener's alone. */
void forget_kept()
{
    // Closing these copies leaves the connections open in the processes that still hold them. If
    // they stayed open here, an unrelated game could keep another client's socket alive.
    for (int conn : kept)
        close(conn);
    kept.clear();
}

int *places_of(Board *b)
{
    return reinterpret_cast<int *>(b + 1);
}

int64_t monotonic_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

/* The board's lock; one whose holder died is taken over as it stands. */
class Held {
public:
    // Needs a board. The lock is not recursive, so count_places and place_state, which take it
    // themselves, must not be called while a Held exists.
    Held()
    {
        if (pthread_mutex_lock(&board->lock) == EOWNERDEAD)
            pthread_mutex_consistent(&board->lock);
    }
    ~Held() { pthread_mutex_unlock(&board->lock); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

// With 20 games and 10 handshakes allowed there are 20 + 2 * 10 = 40 places. Returns null when the
// mapping fails, and the rest of the code then runs without a board.
Board *map_board(const GateLimits &limits)
{
    /* dropped connections keep theirs until their processes have ended */
    const int places = limits.max_games + 2 * limits.max_handshakes;
    const size_t bytes = sizeof(Board) + sizeof(int) * size_t(places);
    void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        std::fprintf(stderr, "jumbra: no memory to share with the games: %s\n", std::strerror(errno));
        return nullptr;
    }
    Board *b = new (m) Board;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The lock is used from several processes, which needs the shared attribute; the robust one
    // makes locking report a dead holder instead of waiting forever.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&b->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    b->limits = limits;
    b->logins_paid_ms = 0;
    b->places = places;
    std::fill(places_of(b), places_of(b) + places, int(PLACE_FREE));
    board_bytes = bytes;
    return b;
}

int count_places(int state)
{
    Held held;
    return int(std::count(places_of(board), places_of(board) + board->places, state));
}

int place_state(int place)
{
    Held held;
    return place >= 0 && place < board->places ? places_of(board)[place] : PLACE_FREE;
}

/* The delay after `count` wrong logins: the first doubled each time, within the longest. */
int doubled_delay(int count, const GateLimits &limits)
{
    if (count <= 0 || limits.login_delay_ms <= 0)
        return 0;
    long delay = limits.login_delay_ms;
    // With a first delay of 500 and a longest of 8000, counts 1, 2 and 5 give 500, 1000 and 8000.
    // Stopping at the longest also keeps a large count from overflowing the delay.
    for (int i = 1; i < count && delay < limits.max_login_delay_ms; ++i)
        delay *= 2;
    return int(std::min<long>(delay, limits.max_login_delay_ms));
}

uint64_t account_key(const std::string &name)
{
    uint64_t h = 1469598103934665603ull; /* FNV-1a */
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    // Zero marks an empty entry, so a hash of 0 becomes 1. Names with equal hashes share an entry.
    return h ? h : 1;
}

/* The account's entry, made when there is none (over the oldest when full);
 * an entry quiet for long is forgotten. */
Account &account_entry(const std::string &name, int64_t now)
{
    // The caller must hold the lock for as long as it uses the returned reference.
    const uint64_t key = account_key(name);
    const int64_t forget_ms = int64_t(board->limits.forget_seconds) * 1000;
    Account *found = nullptr, *spare = nullptr;
    for (Account &a : board->accounts) {
        if (a.key && now - a.last_ms >= forget_ms)
            a = Account{};
        // Stale entries are emptied first, so an expired match counts as a spare. The first empty
        // entry is kept as the spare; without one, it is the entry with the smallest last_ms.
        if (a.key == key)
            found = &a;
        else if (!spare || (spare->key && (!a.key || a.last_ms < spare->last_ms)))
            spare = &a;
    }
    if (found)
        return *found;
    *spare = Account{};
    spare->key = key;
    spare->last_ms = now;
    return *spare;
}

/* The shared bucket's wait for one more login now: logins beyond the burst
 * are held to one per login_delay_ms. */
int64_t bucket_wait(int64_t now, int64_t *paid_after)
{
    const GateLimits &l = board->limits;
    // With an interval of 1000, a burst of 3 and nothing unpaid, three logins at the same moment
    // wait 0; the fourth gets paid_after = now + 4000 and waits 1000. Nothing is stored here: the
    // caller writes paid_after back if it accepts the login.
    const int64_t interval = l.login_delay_ms, tolerance = int64_t(l.login_burst) * interval;
    *paid_after = std::max(board->logins_paid_ms, now) + interval;
    return std::max<int64_t>(0, *paid_after - now - tolerance);
}

} // namespace

Gate::Gate(GateLimits limits) : limits_(limits)
{
    board = map_board(limits);
    kept.reserve(size_t(limits.max_handshakes) * 2); /* none made per connection */
    // Static, so that a second Gate does not register the handler again; fork handlers cannot be
    // unregistered.
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_kept) == 0;
    (void)registered;
}

Gate::~Gate()
{
    if (board) {
        pthread_mutex_destroy(&board->lock);
        munmap(board, board_bytes);
        board = nullptr;
    }
}

void Gate::forget_old(time_t now)
{
    for (auto it = failures_.begin(); it != failures_.end();)
        it = now - it->second.last >= limits_.forget_seconds ? failures_.erase(it) : std::next(it);
    // Expired entries are already gone, so what is dropped here is the address whose last failure
    // is oldest.
    while (failures_.size() > MAX_ADDRESSES) {
        auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto &a, const auto &b) {
            return a.second.last < b.second.last;
        });
        failures_.erase(oldest);
    }
}

int Gate::games() const
{
    return board ? count_places(PLACE_GAME) : int(children_.size());
}

int Gate::handshakes() const
{
    return board ? count_places(PLACE_HANDSHAKE) : 0;
}

// Goes by the listener's own children, since the board does not record addresses.
int Gate::handshakes_from(const std::string &address) const
{
    int n = 0;
    if (board)
        for (const auto &c : children_)
            n += c.second.address == address && place_state(c.second.place) == PLACE_HANDSHAKE;
    return n;
}

// An empty string lets the connection in. Dropping another connection is tried last, so a newcomer
// refused for its address or for a full server costs no one else a place. The end of a lockout
// does not reset the count: while the entry is remembered, one more failed login locks the address
// out again.
std::string Gate::refusal(const std::string &address, time_t now)
{
    forget_old(now);
    auto it = failures_.find(address);
    if (it != failures_.end() && it->second.count >= limits_.lockout_after &&
        now - it->second.last < limits_.lockout_seconds)
        return wire_text("Too many failed logins from your address; try again later");
    if (games() >= limits_.max_games)
        return wire_textf("The server is full (%d games); try again later", limits_.max_games);
    if (handshakes_from(address) >= limits_.max_handshakes_per_address)
        return wire_text("Too many connections from your address are still starting; try again later");
    if ((handshakes() >= limits_.max_handshakes && !drop_one_for(address)) ||
        (board && count_places(PLACE_FREE) == 0)) /* the dropped ones not gone yet */
        return wire_text("Too many connections are starting at once; try again later");
    return "";
}

bool Gate::drop_one_for(const std::string &address)
{
    if (!board)
        return false;
    std::map<std::string, int> held;
    for (const auto &c : children_)
        held[c.second.address] += c.second.conn >= 0 && place_state(c.second.place) == PLACE_HANDSHAKE;
    auto most = std::max_element(held.begin(), held.end(),
                                 [](const auto &a, const auto &b) { return a.second < b.second; });
    // The gap of two keeps addresses from displacing each other in turn: 5 against 3 drops one,
    // leaving 4 and room for the newcomer to make 4, but 5 against 4 is refused. Looking up the
    // newcomer may add a zero entry, which leaves the iterator valid.
    if (most == held.end() || most->second < held[address] + 2)
        return false;
    Child *oldest = nullptr;
    for (auto &c : children_)
        if (c.second.address == most->first && c.second.conn >= 0 &&
            place_state(c.second.place) == PLACE_HANDSHAKE && (!oldest || c.second.order < oldest->order))
            oldest = &c.second;
    if (!oldest)
        return false;
    {
        // The state was read under an earlier lock and the process may have entered its game
        // since, so it is checked again in the same hold that changes it.
        Held lock;
        int &state = places_of(board)[oldest->place];
        if (state != PLACE_HANDSHAKE)
            return false; /* it has just become a game */
        state = PLACE_DROPPED;
    }
    /* its reads end; a login it is waiting to answer is answered to no one */
    shutdown(oldest->conn, SHUT_RDWR);
    // Closing alone would release just the listener's descriptor; the shutdown before it acts on
    // the connection itself and so reaches the process too. The place stays dropped until ended
    // gives it back.
    let_go(oldest->conn);
    std::fprintf(stderr, "jumbra: dropped a connection from %s still in its handshake, for one from %s\n",
                 most->first.c_str(), address.c_str());
    return true;
}

int Gate::login_delay_ms(const std::string &address, time_t now)
{
    forget_old(now);
    auto it = failures_.find(address);
    return it == failures_.end() ? 0 : doubled_delay(it->second.count, limits_);
}

int Gate::take_place()
{
    if (!board)
        return -1;
    Held held;
    int *p = places_of(board);
    for (int i = 0; i < board->places; ++i)
        if (p[i] == PLACE_FREE) {
            p[i] = PLACE_HANDSHAKE;
            return i;
        }
    return -1;
}

// Out-of-range places are ignored, so the -1 from a failed take_place can be passed in.
void Gate::give_back(int place)
{
    if (!board || place < 0 || place >= board->places)
        return;
    Held held;
    places_of(board)[place] = PLACE_FREE;
}

void Gate::started(pid_t pid, const std::string &address, int place, int conn)
{
    if (!board)
        let_go(conn); /* nothing to drop it for */
    else if (conn >= 0)
        kept.push_back(conn);
    // The growing arrival number is what drop_one_for compares to find the oldest handshake.
    children_[pid] = {address, place, conn, ++arrivals_};
}

// Once a connection has left its handshake the listener no longer needs its copy of the socket,
// and holding it would keep the connection open after the game closes its own.
void Gate::sweep()
{
    for (auto &c : children_)
        if (c.second.conn >= 0 && place_state(c.second.place) != PLACE_HANDSHAKE)
            let_go(c.second.conn);
}

void Gate::ended(pid_t pid, End how, time_t now)
{
    auto it = children_.find(pid);
    if (it == children_.end())
        return;
    // A played game clears the address's failures and a refused login adds one; other endings
    // leave them as they are.
    if (how == End::Played)
        failures_.erase(it->second.address);
    if (how == End::LoginRefused) {
        Failures &f = failures_[it->second.address];
        ++f.count;
        f.last = now;
        forget_old(now);
    }
    give_back(it->second.place);
    let_go(it->second.conn);
    children_.erase(it);
}

/* ---- a game's side ---- */

void gate_join(int place)
{
    my_place = place;
}

std::string gate_enter_game()
{
    if (!board || my_place < 0 || my_place >= board->places)
        return "";
    // Counting the games and taking the place happen in one hold, so two processes cannot both
    // take the last game. The count is made inline because count_places would lock again.
    Held held;
    int *p = places_of(board);
    if (p[my_place] != PLACE_HANDSHAKE)
        return wire_text("Too many connections are starting at once; try again later");
    if (int(std::count(p, p + board->places, int(PLACE_GAME))) >= board->limits.max_games)
        return wire_textf("The server is full (%d games); try again later", board->limits.max_games);
    p[my_place] = PLACE_GAME;
    return "";
}

LoginTurn gate_login_turn(const std::string &account, int address_delay_ms)
{
    LoginTurn turn;
    turn.wait_ms = address_delay_ms;
    if (!board || board->limits.login_delay_ms <= 0)
        return turn;
    Held held;
    const int64_t now = monotonic_ms();
    int64_t paid_after = 0;
    const int64_t shared = bucket_wait(now, &paid_after);
    // A login turned away here changes neither the bucket nor the account's attempts.
    if (shared > board->limits.max_login_delay_ms) {
        turn.later = true;
        return turn;
    }
    board->logins_paid_ms = paid_after;
    Account &a = account_entry(account, now);
    // The longest of the three waits applies, not their sum: 0 for the address, 1000 for the
    // account and 300 from the bucket give 1000.
    turn.wait_ms = std::max({turn.wait_ms, doubled_delay(a.attempts, board->limits), int(shared)});
    // Charged before the password's result is known, so logins tried in parallel on one account
    // already slow each other down. gate_login_checked takes the charge back for a good one.
    ++a.attempts;
    a.last_ms = now;
    return turn;
}

void gate_login_checked(const std::string &account, bool good)
{
    if (!board || !good || board->limits.login_delay_ms <= 0)
        return;
    Held held;
    account_entry(account, monotonic_ms()) = Account{};
    // Refunds the one interval this login was charged. The value may fall behind now, but
    // bucket_wait starts from the later of the two, so no credit builds up beyond the burst.
    board->logins_paid_ms -= board->limits.login_delay_ms;
}

void gate_log_login(const std::string &what, const std::string &account, const std::string &address,
                    int wait_ms)
{
    // A negative wait_ms leaves the delay out of the line.
    const std::string after = wait_ms >= 0 ? ", answered after " + std::to_string(wait_ms) + " ms" : "";
    std::fprintf(stderr, "jumbra: %s for %s from %s%s\n", what.c_str(), log_quoted(account).c_str(),
                 address.c_str(), after.c_str());
}

} // namespace jumbra
