/* A scripted game server for protocol tests: the client's engine runs over
 * one end of a socket pair, and a script on a thread plays the server at
 * the other end, packet by packet, with the real XDR codec.
 *
 *   PeerLink link(2, services);        // engine set up on the client end
 *   link.run([](Peer &p) {
 *       Peer::Call c = p.expect_call(12);
 *       p.reply(c, Enc().str("yes"));
 *   });
 *   char *v = proxy_cb_get_option("color");
 *   link.join();                       // the script has finished
 *
 * Header-only; link with dhext. */
#ifndef DHEXT_PEER_H
#define DHEXT_PEER_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dhxdr.h"

using Bytes = std::vector<uint8_t>;

/* Builds an XDR body with the codec under test. */
class Enc {
public:
    Enc() : buf_(1 << 18) { dhext_xdrmem_create(&x_, buf_.data(), buf_.size(), DHEXT_XDR_ENCODE); }
    Enc(const Enc &) = delete;

    Enc &i(int32_t v)
    {
        EXPECT_TRUE(dhext_xdr_long(&x_, &v));
        return *this;
    }
    Enc &u(uint32_t v)
    {
        EXPECT_TRUE(dhext_xdr_u_long(&x_, &v));
        return *this;
    }
    Enc &str(const char *s)
    {
        char *p = const_cast<char *>(s);
        EXPECT_TRUE(dhext_xdr_wrapstring(&x_, &p));
        return *this;
    }
    Enc &bytes(const void *data, unsigned len)
    {
        char *p = static_cast<char *>(const_cast<void *>(data));
        EXPECT_TRUE(dhext_xdr_bytes(&x_, &p, &len, ~0u));
        return *this;
    }
    Enc &rec(dhext_xdr_codec codec, void *value)
    {
        EXPECT_TRUE(codec(&x_, value));
        return *this;
    }
    Bytes body() const { return Bytes(buf_.begin(), buf_.begin() + x_.x_pos); }

private:
    Bytes buf_;
    DhExtXdr x_;
};

inline dhext_xdr_bool_t string_codec(DhExtXdr *x, void *p)
{
    return dhext_xdr_wrapstring(x, static_cast<char **>(p));
}

/* Reads the fields of a body in order; any short read fails the test. */
class Dec {
public:
    explicit Dec(const Bytes &b) : b_(b) { dhext_xdrmem_create(&x_, b_.data(), b_.size(), DHEXT_XDR_DECODE); }
    int32_t i()
    {
        int32_t v = 0;
        EXPECT_TRUE(dhext_xdr_long(&x_, &v));
        return v;
    }
    std::string str()
    {
        char *s = nullptr;
        EXPECT_TRUE(dhext_xdr_wrapstring(&x_, &s));
        std::string r = s ? s : "";
        dhext_xdr_free(string_codec, &s);
        return r;
    }
    bool done() const { return x_.x_pos == b_.size(); }

private:
    Bytes b_;
    DhExtXdr x_;
};

class Peer {
public:
    struct Call {
        unsigned id = 0;
        uint16_t serial = 0; /* the client's serial of this call */
        Bytes body;
    };
    struct Packet {
        uint32_t header = 0;
        Bytes body;
        bool ok = false;
    };

    /* first_serial: the serial the client's next call gets. */
    Peer(int fd, int protocol, uint16_t first_serial = 1)
        : fd_(fd), protocol_(protocol), calls_in_(uint16_t(first_serial - 1))
    {}

    int protocol() const { return protocol_; }

    /* The next packet, whatever it is; ok is false at the end of the data. */
    Packet read_packet()
    {
        Packet p;
        uint8_t h[4];
        if (!read_exact(h, 4))
            return p;
        p.header = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        unsigned words = protocol_ == 1 ? (p.header & 0xFFFF) : (p.header & 0x7FFF);
        if ((p.header >> 16) == 0xFFFF && protocol_ == 2)
            words = p.header & 0xFF;
        p.body.resize(words * 4);
        p.ok = read_exact(p.body.data(), p.body.size());
        return p;
    }

    /* The next packet must be a call of id from the client. */
    Call expect_call(unsigned id)
    {
        Packet p = read_packet();
        Call c;
        EXPECT_TRUE(p.ok) << "expected call " << id << ", the client sent nothing more";
        if (!p.ok)
            return c;
        c.id = p.header >> 16;
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(p.header & 0x8000u, 0u) << "a reply came where a call was due";
        c.serial = ++calls_in_;
        c.body = std::move(p.body);
        return c;
    }

    void reply(const Call &c, const Enc &e) { reply(c.serial, e.body()); }
    void reply(const Call &c) { reply(c.serial, Bytes()); }
    void reply(uint16_t serial, const Bytes &body)
    {
        uint32_t words = body.size() / 4;
        uint32_t h = protocol_ == 1 ? words : (uint32_t(serial) << 16 | 0x8000u | words);
        send(h, body);
    }

    void error(const Call &c, uint8_t code)
    {
        Enc e;
        e.u(uint32_t(c.serial) << 16 | c.id).u(code);
        send(0xFFFF0002u, e.body());
    }

    /* Calls one of the client's services and returns the body of its
     * reply (checking, in sub-protocol 2, that it names this call). */
    Bytes call(unsigned id, const Enc &args)
    {
        Bytes body = args.body();
        send(uint32_t(id) << 16 | (body.size() / 4), body);
        uint16_t serial = ++calls_out_;
        Packet p = read_packet();
        EXPECT_TRUE(p.ok);
        if (protocol_ == 1) {
            EXPECT_EQ(p.header >> 16, 0u);
        } else {
            EXPECT_EQ(p.header & 0x8000u, 0x8000u) << "expected the reply to service " << id;
            EXPECT_EQ(p.header >> 16, serial);
        }
        return p.body;
    }

    /* A call of id without waiting for anything back. */
    void send_call(unsigned id, const Enc &args)
    {
        Bytes body = args.body();
        send(uint32_t(id) << 16 | (body.size() / 4), body);
        ++calls_out_;
    }

    /* True when the client has sent nothing more (waits up to ms). */
    bool quiet(int ms = 50)
    {
        pollfd pfd{fd_, POLLIN, 0};
        return poll(&pfd, 1, ms) == 0;
    }

    void send_raw(const Bytes &b) { write_all(b.data(), b.size()); }

private:
    void send(uint32_t header, const Bytes &body)
    {
        uint8_t h[4] = {uint8_t(header >> 24), uint8_t(header >> 16), uint8_t(header >> 8), uint8_t(header)};
        Bytes all(h, h + 4);
        all.insert(all.end(), body.begin(), body.end());
        write_all(all.data(), all.size());
    }

    bool read_exact(void *buf, size_t n)
    {
        auto *p = static_cast<uint8_t *>(buf);
        while (n) {
            ssize_t r = ::read(fd_, p, n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    void write_all(const void *buf, size_t n)
    {
        auto *p = static_cast<const uint8_t *>(buf);
        while (n) {
            ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR)
                continue;
            ASSERT_GT(r, 0) << "peer write failed";
            p += r;
            n -= size_t(r);
        }
    }

    int fd_;
    int protocol_;
    uint16_t calls_in_ = 0;
    uint16_t calls_out_ = 0;
};

/* The client's engine on one end of a socket pair; the script on a thread
 * at the other end. Leaving the script closes the peer's end, so a client
 * left waiting sees the connection drop instead of hanging. */
class PeerLink {
public:
    PeerLink(int protocol, struct dhext_svc *services)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client_fd_ = sv[0];
        peer_fd_ = sv[1];
        rs_ = dhext_io_open(fd_read, &client_fd_, DHEXT_IO_RDONLY);
        ws_ = dhext_io_open(fd_write, &client_fd_, DHEXT_IO_WRONLY);
        EXPECT_EQ(dhext_init(rs_, ws_, services), 0);
        EXPECT_EQ(dhext_set_protocol(protocol), 0);
        /* Marks from an earlier link in this process must not leak in. */
        for (int i = 0; i < dhext_n_flags; i++)
            dhext_flags[i] = 0;
        protocol_ = protocol;
        first_serial_ = dhext_rpc_get_next_serial();
    }

    ~PeerLink()
    {
        join();
        dhext_end();
        dhext_io_close(rs_);
        dhext_io_close(ws_);
        close(client_fd_);
    }

    void run(std::function<void(Peer &)> script)
    {
        thread_ = std::thread([this, script] {
            /* Serials need not start at 1 when several tests share a
             * process; the peer counts from where the client stands. */
            Peer peer(peer_fd_, protocol_, first_serial_);
            script(peer);
            shutdown(peer_fd_, SHUT_RDWR);
            close(peer_fd_);
        });
    }

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    static int fd_read(void *h, void *buf, unsigned len)
    {
        ssize_t r;
        do
            r = ::read(*static_cast<int *>(h), buf, len);
        while (r < 0 && errno == EINTR);
        return int(r);
    }
    static int fd_write(void *h, void *buf, unsigned len)
    {
        ssize_t r;
        do
            r = ::send(*static_cast<int *>(h), buf, len, MSG_NOSIGNAL);
        while (r < 0 && errno == EINTR);
        return int(r);
    }

    int client_fd_ = -1, peer_fd_ = -1;
    int protocol_ = 2;
    unsigned short first_serial_ = 1;
    DhExtIO *rs_ = nullptr, *ws_ = nullptr;
    std::thread thread_;
};

#endif
