/* The answering loop of the GUI tests' game servers: a real engine over a
 * socket pair whose peer thread reads every callback the front end makes,
 * records it, and answers it from a table of answers by callback id (a call
 * with no answer gets a reply without results, as the plain actions and
 * settings have). Each test server is a ScriptedPeer with its own table:
 *
 *   class MyPeer : public ScriptedPeer {
 *   public:
 *       MyPeer() { on(EXT_CID_GET_OPTION, [](Peer &p, const Peer::Call &c) {...}); start(); }
 *       ~MyPeer() { stop(); }
 *   };
 *
 * Answers run on the peer thread with the peer's mutex held, so the state
 * they read is guarded by the same mutex (lock()). Header-only; link with
 * dhext. */
#ifndef SCRIPTED_PEER_H
#define SCRIPTED_PEER_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dhext_peer.h"
#include "proxycb.h"
#include "prxyclnt.h"

class ScriptedPeer {
public:
    using Answer = std::function<void(Peer &, const Peer::Call &)>;
    struct Received {
        unsigned id;
        std::string text; /* the first string argument, when there is one */
    };

    explicit ScriptedPeer(int protocol = 2) : link_(protocol, services)
    {
        /* Calls carry no serial: count from where the client stands. */
        serial_ = uint16_t(dhext_rpc_get_next_serial() - 1);
    }
    virtual ~ScriptedPeer() { stop(); }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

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
        cleared();
    }

    /* Words and strings of a call's arguments, at a byte offset. */
    static int32_t int_at(const Bytes &b, size_t off)
    {
        if (b.size() < off + 4)
            return 0;
        return int32_t(uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 |
                       b[off + 3]);
    }
    static std::string str_at(const Bytes &b, size_t off)
    {
        uint32_t n = uint32_t(int_at(b, off));
        if (b.size() < off + 4 || n > b.size() - off - 4)
            return "";
        return std::string(b.begin() + off + 4, b.begin() + off + 4 + n);
    }

protected:
    /* Derived peers fill the table, then start; they stop in their own
     * destructor, before the state their answers use is gone. */
    void on(unsigned id, Answer answer) { answers_[id] = std::move(answer); }
    void start()
    {
        link_.run([this](Peer &p) { serve(p); });
    }
    void stop()
    {
        if (stopped_)
            return;
        stopped_ = true;
        stop_ = true;
        link_.join();
    }
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(m_); }
    /* Further state to forget on clear(), with the mutex held. */
    virtual void cleared() {}

private:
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
            std::lock_guard<std::mutex> g(m_);
            received_.push_back({c.id, str_at(c.body, 0)});
            auto it = answers_.find(c.id);
            if (it != answers_.end())
                it->second(p, c);
            else
                p.reply(c);
        }
    }

    PeerLink link_;
    std::atomic<bool> stop_{false};
    bool stopped_ = false;
    mutable std::mutex m_;
    std::vector<Received> received_;
    std::map<unsigned, Answer> answers_;
    uint16_t serial_ = 0;
};

#endif
