/* The watch service's side of the conversation, as the viewer reads it:
 * its greeting and list of games, then its answer to the game asked for.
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

class WatchReader {
public:
    /* A service's line is shorter; a listener's list holds fewer games
     * (one per game slot), in fewer bytes. */
    static constexpr size_t max_line = 4096;
    static constexpr size_t max_games = 4096;
    static constexpr size_t max_list_bytes = size_t(1) << 20;

    enum State {
        MORE,     /* the step under way needs more bytes */
        LISTED,   /* the list is whole (games()); ask() is next */
        ANSWERED, /* the service said ok: the recording follows, its first bytes in take_rest() */
        FAILED,   /* error() says why; refused() when in the service's own words */
    };
    /* Bytes that came from the service. */
    State feed(const char *p, size_t n);
    /* After LISTED: the line to send for the game numbered number (digits);
     * the answer is read from then on. */
    std::string ask(const std::string &number);
    State state() const { return state_; }
    const std::vector<WatchGame> &games() const { return games_; }
    const std::string &error() const { return error_; }
    bool refused() const { return refused_; }
    /* After ANSWERED: the bytes that came after the answer. */
    std::string take_rest();
    /* All the bytes it holds. */
    size_t held() const;

private:
    void parse();
    void take_line(const std::string &line);
    void game_line(const std::string &line);
    void fail(const std::string &why, bool refused = false);
    void refuse(const std::string &why);
    enum class Step { greeting, games, listed, asked, answered };
    Step step_ = Step::greeting;
    State state_ = MORE;
    std::string in_; /* bytes not yet taken as lines */
    size_t list_bytes_ = 0;
    std::vector<WatchGame> games_;
    std::string error_;
    bool refused_ = false;
};

#endif
