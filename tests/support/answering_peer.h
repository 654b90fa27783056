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

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dhext_peer.h"
#include "proxycb.h"
#include "prxyclnt.h"

class AnsweringPeer {
public:
    struct Received {
        unsigned id;
        std::string text; /* the first string argument, when there is one */
    };

    explicit AnsweringPeer(int protocol = 2) : link_(protocol, services)
    {
        /* Calls carry no serial: count from where the client stands. */
        serial_ = uint16_t(dhext_rpc_get_next_serial() - 1);
        link_.run([this](Peer &p) { serve(p); });
    }
    ~AnsweringPeer()
    {
        stop_ = true;
        link_.join();
    }

    void set_option(const std::string &name, const std::string &value)
    {
        std::lock_guard<std::mutex> g(m_);
        options_[name] = value;
    }
    void set_file(const std::string &name, std::vector<std::string> lines)
    {
        std::lock_guard<std::mutex> g(m_);
        files_[name] = std::move(lines);
    }
    void set_winid(const std::string &name, int id)
    {
        std::lock_guard<std::mutex> g(m_);
        winids_[name] = id;
    }
    int count(unsigned id) const
    {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const Received &r : received_)
            n += r.id == id;
        return n;
    }
    std::vector<Received> received() const
    {
        std::lock_guard<std::mutex> g(m_);
        return received_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_);
        received_.clear();
    }

private:
    static std::string first_string(const Bytes &body)
    {
        if (body.size() < 4)
            return "";
        uint32_t n = uint32_t(body[0]) << 24 | uint32_t(body[1]) << 16 | uint32_t(body[2]) << 8 | body[3];
        if (n > body.size() - 4)
            return "";
        return std::string(body.begin() + 4, body.begin() + 4 + n);
    }
    static int32_t first_int(const Bytes &body)
    {
        if (body.size() < 4)
            return 0;
        return int32_t(uint32_t(body[0]) << 24 | uint32_t(body[1]) << 16 | uint32_t(body[2]) << 8 | body[3]);
    }

    void answer(Peer &p, const Peer::Call &c)
    {
        std::lock_guard<std::mutex> g(m_);
        switch (c.id) {
        case EXT_CID_DLBH_FOPEN: {
            auto it = files_.find(first_string(c.body));
            int fh = -1;
            if (it != files_.end()) {
                fh = next_fh_++;
                open_[fh] = {it->second, 0};
            }
            p.reply(c, Enc().i(fh));
            break;
        }
        case EXT_CID_DLBH_FGETS: {
            /* arguments: len, fh */
            Bytes rest(c.body.begin() + 4, c.body.end());
            auto it = open_.find(first_int(rest));
            std::string line;
            if (it != open_.end() && it->second.second < it->second.first.size())
                line = it->second.first[it->second.second++];
            p.reply(c, Enc().str(line.c_str()));
            break;
        }
        case EXT_CID_DLBH_FCLOSE:
            open_.erase(first_int(c.body));
            p.reply(c, Enc().i(0));
            break;
        case EXT_CID_PARSE_OPTIONS:
            p.reply(c, Enc().i(0));
            break;
        case EXT_CID_GET_OPTION: {
            auto it = options_.find(first_string(c.body));
            p.reply(c, Enc().str(it == options_.end() ? "no" : it->second.c_str()));
            break;
        }
        case EXT_CID_GET_STANDARD_WINID: {
            auto it = winids_.find(first_string(c.body));
            p.reply(c, Enc().i(it == winids_.end() ? -1 : it->second));
            break;
        }
        case EXT_CID_MAP_MENU_CMD:
            p.reply(c, Enc().i(first_int(c.body)));
            break;
        default: /* the plain actions and settings have no results */
            p.reply(c);
            break;
        }
    }

    void serve(Peer &p)
    {
        while (!stop_) {
            if (p.quiet(20))
                continue;
            Peer::Packet pk = p.read_packet();
            if (!pk.ok)
                return;
            Peer::Call c;
            c.id = pk.header >> 16;
            c.serial = ++serial_;
            c.body = pk.body;
            {
                std::lock_guard<std::mutex> g(m_);
                received_.push_back({c.id, first_string(c.body)});
            }
            answer(p, c);
        }
    }

    PeerLink link_;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::vector<Received> received_;
    std::map<std::string, std::string> options_;
    std::map<std::string, std::vector<std::string>> files_;
    std::map<std::string, int> winids_;
    std::map<int, std::pair<std::vector<std::string>, size_t>> open_;
    int next_fh_ = 3;
    uint16_t serial_ = 0;
};

#endif
