/* The watch service's side of the conversation, as the viewer reads it:
 * its greeting and list of games (those in progress, then the finished ones
 * it keeps the recording of), then its answer to the game asked for.
 * Bytes are fed as they come, in pieces of any size; what it holds is
 * bounded in line length, games and bytes. It needs no toolkit. */
#ifndef REPLAY_WATCH_LIST_H
#define REPLAY_WATCH_LIST_H

#include <cstddef>
#include <string>
#include <vector>

struct WatchGame {
    std::string number, name, role, level, turns, watchers;
};

/* A finished game: how it ended in the server's words, when in Unix time. */
struct WatchDone {
    std::string id, name, role, level, turns, how, when;
};

class WatchReader {
public:
    /* A service's line is shorter; a listener's list holds fewer games
     * (one per game slot), in fewer bytes. */
    static constexpr size_t max_line = 4096;
    static constexpr size_t max_games = 4096;
    static constexpr size_t max_list_bytes = size_t(1) << 20;
    /* The service lists this many finished games at most; a recording it
     * sends is at most this big (a session of a few hundred thousand turns). */
    static constexpr size_t max_done = 50;
    static constexpr unsigned long long max_recording = 1ull << 30;

    enum State {
        MORE,     /* the step under way needs more bytes */
        LISTED,   /* the list is whole (games()); ask() is next */
        ANSWERED, /* the service said ok: the recording follows, its first bytes in take_rest()
                     (after ask_replay(), size() bytes of it in all) */
        FAILED,   /* error() says why; refused() when in the service's own words */
    };
    /* Bytes that came from the service. */
    State feed(const char *p, size_t n);
    /* After LISTED: the line to send for the game numbered number (digits);
     * the answer is read from then on. */
    std::string ask(const std::string &number);
    /* After LISTED: the line to send for the finished game id (digits). */
    std::string ask_replay(const std::string &id);
    State state() const { return state_; }
    const std::vector<WatchGame> &games() const { return games_; }
    const std::vector<WatchDone> &done() const { return done_; }
    /* After ANSWERED to ask_replay(): the recording's size in bytes. */
    unsigned long long size() const { return size_; }
    const std::string &error() const { return error_; }
    bool refused() const { return refused_; }
    /* After ANSWERED: the bytes that came after the answer (of a finished
     * game's recording, no more than size()). */
    std::string take_rest();
    /* All the bytes it holds. */
    size_t held() const;

private:
    void parse();
    void take_line(const std::string &line);
    void game_line(const std::string &line);
    void done_line(const std::string &line);
    void answer(const std::string &line);
    std::string asked(const std::string &id, bool finished);
    void fail(const std::string &why, bool refused = false);
    void refuse(const std::string &why);
    enum class Step { greeting, games, listed, asked, answered };
    Step step_ = Step::greeting;
    State state_ = MORE;
    std::string in_; /* bytes not yet taken as lines */
    size_t list_bytes_ = 0;
    std::vector<WatchGame> games_;
    std::vector<WatchDone> done_;
    bool finished_ = false; /* a finished game's recording was asked for */
    unsigned long long size_ = 0;
    std::string error_;
    bool refused_ = false;
};

#endif
