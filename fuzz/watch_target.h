/* Entry code of the fuzz target for the watch service's list: what a
 * service sends, fed to the reader the client uses. The libFuzzer program
 * and the unit test that replays its inputs include it; it needs
 * win/gtk/replay/watch_list.cpp, which needs no toolkit. */
#ifndef GTKDELVER_FUZZ_WATCH_TARGET_H
#define GTKDELVER_FUZZ_WATCH_TARGET_H

#include "targets.h"
#include "watch_list.h"

#include <functional>
#include <string>
#include <vector>

namespace fuzz {

/* What a watch reader made of the service's bytes: fed in pieces (sizes
 * from piece(); 0 gives them whole), asking once listed for the first
 * finished game's recording, or else for game 1. */
struct Watched {
    WatchReader::State state;
    std::vector<WatchGame> games;
    std::string error, rest;
    size_t done;
};

inline Watched watch(const std::string &bytes, const std::function<size_t()> &piece)
{
    WatchReader reader;
    size_t at = 0;
    bool finished = false;
    while (at < bytes.size() && reader.state() != WatchReader::FAILED &&
           reader.state() != WatchReader::ANSWERED) {
        const size_t n = piece ? std::min(piece(), bytes.size() - at) : bytes.size() - at;
        reader.feed(bytes.data() + at, n);
        at += n;
        check(reader.held() <= 4 * WatchReader::max_list_bytes + WatchReader::max_line + n,
              "the watch reader holds within its bounds");
        check(reader.games().size() <= WatchReader::max_games, "no more games than the bound");
        check(reader.done().size() <= WatchReader::max_done, "no more finished games than the bound");
        if (reader.state() == WatchReader::LISTED) {
            finished = !reader.done().empty();
            const std::string id = finished ? reader.done().front().id : "1";
            check((finished ? reader.ask_replay(id) : reader.ask(id)) ==
                      (finished ? "replay " : "watch ") + id + "\n",
                  "the choice is one line");
            check(reader.state() != WatchReader::LISTED, "asked, the reader reads the answer");
        }
    }
    for (const WatchDone &d : reader.done())
        for (const std::string *f : {&d.id, &d.name, &d.role, &d.level, &d.turns, &d.how, &d.when})
            check(f->find_first_of("\t\n") == std::string::npos,
                  "a finished game's fields hold no separators");
    check(reader.size() <= WatchReader::max_recording, "no recording over the bound");
    for (const WatchGame &g : reader.games())
        for (const std::string *f : {&g.number, &g.name, &g.role, &g.level, &g.turns, &g.watchers})
            check(f->find_first_of("\t\n") == std::string::npos, "a game's fields hold no separators");
    check((reader.state() == WatchReader::FAILED) == !reader.error().empty(), "a failure says why");
    Watched w{reader.state(), reader.games(), reader.error(), "", reader.done().size()};
    if (reader.state() == WatchReader::ANSWERED) {
        const std::string taken = reader.take_rest();
        check(!finished || taken.size() <= reader.size(), "no more of a recording than its size");
        w.rest = taken + bytes.substr(at);
        if (finished && w.rest.size() > reader.size())
            w.rest.resize(size_t(reader.size())); /* the client reads no further */
    }
    return w;
}

} // namespace fuzz

/* data[0] picks the sizes of the pieces; the rest is what a watch service
 * sends: fed in pieces or whole, the reader comes to the same list, the
 * same answer and the same bytes after it. */
inline void fuzz_watch_list(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    uint32_t walk = data[0] * 2654435761u + 1;
    const fuzz::Watched whole = fuzz::watch(bytes, nullptr);
    const fuzz::Watched pieces = fuzz::watch(bytes, [&walk] {
        walk = walk * 1103515245u + 12345u;
        return size_t(1 + (walk >> 16) % 64);
    });
    fuzz::check(whole.state == pieces.state && whole.error == pieces.error, "pieces or whole, the same end");
    fuzz::check(whole.games.size() == pieces.games.size() && whole.done == pieces.done,
                "pieces or whole, the same games");
    for (size_t i = 0; i < whole.games.size(); i++)
        fuzz::check(whole.games[i].number == pieces.games[i].number &&
                        whole.games[i].name == pieces.games[i].name,
                    "pieces or whole, the same games");
    fuzz::check(whole.rest == pieces.rest, "the recording after the answer is what came after it");
}

#endif
