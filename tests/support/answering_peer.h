/* A game server for GUI tests of the window procedures: a real engine over a
 * socket pair, whose peer thread answers every callback the front end makes
 * (options, files, window ids, quit) and records what it was asked.
 *
 *   AnsweringPeer server;                     // engine up, answering
 *   server.set_file("$(HELP)", {"line 1\r\n"});
 *   ...front-end code that calls proxy_cb_...
 *   EXPECT_EQ(server.count(EXT_CID_QUIT_GAME), 1);
 *
 * Header-only; link with dhext. */
#ifndef ANSWERING_PEER_H
#define ANSWERING_PEER_H

#include <map>
#include <string>
#include <vector>

#include "scripted_peer.h"

class AnsweringPeer : public ScriptedPeer {
public:
    explicit AnsweringPeer(int protocol = 2) : ScriptedPeer(protocol)
    {
        on(EXT_CID_DLBH_FOPEN, [this](Peer &p, const Peer::Call &c) {
            auto it = files_.find(str_at(c.body, 0));
            int fh = -1;
            if (it != files_.end()) {
                fh = next_fh_++;
                open_[fh] = {it->second, 0};
            }
            p.reply(c, Enc().i(fh));
        });
        on(EXT_CID_DLBH_FGETS, [this](Peer &p, const Peer::Call &c) {
            /* arguments: len, fh */
            auto it = open_.find(int_at(c.body, 4));
            std::string line;
            if (it != open_.end() && it->second.second < it->second.first.size())
                line = it->second.first[it->second.second++];
            p.reply(c, Enc().str(line.c_str()));
        });
        on(EXT_CID_DLBH_FCLOSE, [this](Peer &p, const Peer::Call &c) {
            open_.erase(int_at(c.body, 0));
            p.reply(c, Enc().i(0));
        });
        on(EXT_CID_PARSE_OPTIONS, [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().i(0)); });
        on(EXT_CID_GET_OPTION, [this](Peer &p, const Peer::Call &c) {
            auto it = options_.find(str_at(c.body, 0));
            p.reply(c, Enc().str(it == options_.end() ? "no" : it->second.c_str()));
        });
        on(EXT_CID_GET_STANDARD_WINID, [this](Peer &p, const Peer::Call &c) {
            auto it = winids_.find(str_at(c.body, 0));
            p.reply(c, Enc().i(it == winids_.end() ? -1 : it->second));
        });
        on(EXT_CID_MAP_MENU_CMD,
           [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().i(int_at(c.body, 0))); });
        start();
    }
    ~AnsweringPeer() override { stop(); }

    void set_option(const std::string &name, const std::string &value)
    {
        auto g = lock();
        options_[name] = value;
    }
    void set_file(const std::string &name, std::vector<std::string> lines)
    {
        auto g = lock();
        files_[name] = std::move(lines);
    }
    void set_winid(const std::string &name, int id)
    {
        auto g = lock();
        winids_[name] = id;
    }

private:
    std::map<std::string, std::string> options_;
    std::map<std::string, std::vector<std::string>> files_;
    std::map<std::string, int> winids_;
    std::map<int, std::pair<std::vector<std::string>, size_t>> open_;
    int next_fh_ = 3;
};

#endif
