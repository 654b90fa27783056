/* A hostile game server for the end-to-end tests. The client starts it as a
 * local game ("hostile_server --proxy"); it starts the real jumbra behind it
 * and relays the whole dialogue, so the client sees a working game, then at
 * the first call that would wait for the player it slips in the packets of
 * one scenario: bad window numbers, glyphs and coordinates out of range,
 * lying counts, huge or broken strings, stray replies and error packets, a
 * cut connection. Serials are renumbered both ways, so neither end notices
 * the calls we added.
 *
 * Environment:
 *   HOSTILE_SCENARIO  the scenario (see the table at the end)
 *   HOSTILE_JUMBRA    the jumbra binary
 *   HOSTILE_REPORT    file that gets a line per step of note ("strike at ID",
 *                     "reply LABEL HEX" for each answer we collected, "cut",
 *                     "end ...")
 *
 * A scenario ends with a live check (a window created, its number reported)
 * and exit_dhwindows, so a client that survived exits with 0. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dhxdr.h"
#include "proxycb.h"
#include "proxycom.h"

namespace {

/* Window types and attributes as the client numbers them. */
enum { DHW_MESSAGE = 1, DHW_STATUS = 2, DHW_MAP = 3, DHW_MENU = 4, DHW_TEXT = 5 };
enum { ATR_BOLD = 1 };
/* Stands for the window the last live check created, filled in when sent. */
constexpr int32_t NEW_WINDOW = 0x7EADBEEF;
int32_t last_window = 4;

using Bytes = std::vector<uint8_t>;

FILE *report_file;

void report(const std::string &line)
{
    if (report_file) {
        fprintf(report_file, "%s\n", line.c_str());
        fflush(report_file);
    }
}

/* An XDR body built with the real codec; counts may lie on purpose. */
class Enc {
public:
    Enc() : buf_(1 << 20) { dhext_xdrmem_create(&x_, buf_.data(), buf_.size(), DHEXT_XDR_ENCODE); }
    Enc &i(int32_t v)
    {
        dhext_xdr_long(&x_, &v);
        return *this;
    }
    Enc &u(uint32_t v)
    {
        dhext_xdr_u_long(&x_, &v);
        return *this;
    }
    Enc &str(const std::string &s)
    {
        char *p = const_cast<char *>(s.c_str());
        unsigned n = unsigned(s.size());
        dhext_xdr_bytes(&x_, &p, &n, ~0u); // bytes, so embedded NULs go out too
        return *this;
    }
    Bytes body() const { return Bytes(buf_.begin(), buf_.begin() + x_.x_pos); }

private:
    Bytes buf_;
    DhExtXdr x_;
};

void put32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string hex(const Bytes &b)
{
    std::string s;
    char t[3];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s.empty() ? "-" : s;
}

/* ---- what a scenario does ---- */

struct Step {
    enum Kind { CALL, RAW, CUT } kind = CALL;
    unsigned id = 0;
    Bytes body;
    int extra_words = 0; // header claims this many words more (or fewer) than the body
    bool reply = false;  // the client answers it: wait for the answer
    std::string label;
    Bytes raw; // RAW and CUT: bytes sent as they are
};

struct Scenario {
    const char *name;
    const char *protocols; // what the announcement offers the client
    std::function<void(std::vector<Step> &)> steps;
    bool on_callback = false;       // stray reply and error packets while the client waits for a callback
    bool escape_digests = false;    // also names the game and version as ways out of the cache
    const char *standard = nullptr; // announced instead of jumbra's
    Bytes (*rewrite)(unsigned callback, const Bytes &body) = nullptr; // jumbra's answers, changed
    bool cut_in_reply = false; // the connection cut inside the answer the client waits for
    void (*flood)() = nullptr; // sends its own packets before the steps
};

Step call(unsigned id, const Enc &e, bool reply, std::string label = "")
{
    Step s;
    s.id = id;
    s.body = e.body();
    s.reply = reply;
    s.label = label.empty() ? "id" + std::to_string(id) : label;
    return s;
}

Step raw(const Bytes &b)
{
    Step s;
    s.kind = Step::RAW;
    s.raw = b;
    return s;
}

/* ---- the relay ---- */

struct Pending {
    uint16_t cserial; // the serial the client gave the call
    bool injected;
    uint16_t jserial; // jumbra's serial of it
    unsigned id;
    std::string label;
};

int protocol = 2;
int to_client = 1, from_client = 0, to_jumbra = -1, from_jumbra = -1;
pid_t jumbra_pid = -1;
Bytes buf_client, buf_jumbra;
bool client_eof, jumbra_eof;
uint16_t client_in;  // calls the client has received
uint16_t jumbra_out; // calls jumbra has sent
uint16_t client_out; // callbacks the client has sent
std::vector<Pending> pending;
std::map<uint16_t, unsigned> callback_ids;   // client serial -> callback ID
std::map<uint16_t, uint16_t> jumbra_serials; // client serial -> jumbra's, for every relayed call
uint32_t svc_async[2] = {0x4FF3BEF0u, 0x00007678u};
std::vector<uint32_t> cb_async;
const Scenario *sc;
bool callback_hook_done;

bool write_all(int fd, const Bytes &b)
{
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool async_bit(const uint32_t *masks, size_t n, unsigned id)
{
    if (id == 0)
        return false;
    size_t w = (id - 1) / 32;
    return w < n && (masks[w] >> ((id - 1) % 32) & 1);
}

/* Words of the body a header announces. */
unsigned body_words(uint32_t h)
{
    if (protocol == 1)
        return h & 0xFFFF;
    if (h >> 16 == 0xFFFF && !(h & 0x8000))
        return h & 0xFF;
    return h & 0x7FFF;
}

bool is_reply(uint32_t h)
{
    return protocol == 1 ? (h >> 16) == 0 : (h & 0x8000) != 0;
}
bool is_error(uint32_t h)
{
    return protocol == 2 && h >> 16 == 0xFFFF && !(h & 0x8000);
}

/* Takes one whole packet off the front of a buffer. */
bool take_packet(Bytes &buf, uint32_t *h, Bytes *body)
{
    if (buf.size() < 4)
        return false;
    *h = get32(buf.data());
    size_t len = 4 + size_t(body_words(*h)) * 4;
    if (buf.size() < len)
        return false;
    body->assign(buf.begin() + 4, buf.begin() + long(len));
    buf.erase(buf.begin(), buf.begin() + long(len));
    return true;
}

Bytes packet(uint32_t h, const Bytes &body)
{
    Bytes b;
    put32(b, h);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

void send_to_client(const Bytes &b)
{
    if (to_client < 0)
        return;
    if (!write_all(to_client, b))
        report("end client gone while we wrote");
}

/* While the client waits for a callback's answer: a reply nobody asked for,
 * then error packets naming the waiting call, then the real answer. */
void callback_hook(uint16_t serial, unsigned id)
{
    if (!(sc->on_callback || sc->cut_in_reply) || callback_hook_done || protocol != 2)
        return;
    callback_hook_done = true;
    if (sc->cut_in_reply) {
        Bytes b = packet(uint32_t(serial) << 16 | 0x8000u | 10, Bytes(6, 0));
        send_to_client(b);
        close(to_client);
        to_client = -1;
        report("cut");
        return;
    }
    report("hook callback " + std::to_string(id) + " serial " + std::to_string(serial));
    Enc junk;
    junk.u(0x000E0000u).u(0x000E0000u).u(0x000E0000u); // call headers if the body were taken as packets
    send_to_client(packet(uint32_t(uint16_t(serial + 1000)) << 16 | 0x8000u | 3, junk.body()));
    for (uint32_t code : {4u, 0x77u}) {
        Enc e;
        e.u(uint32_t(serial) << 16 | id).u(code);
        send_to_client(packet(0xFFFF0002u, e.body()));
    }
}

/* Points every digest of a server file outside the cache directory. */
Bytes rewrite_reply(unsigned callback, const Bytes &body)
{
    if (sc->rewrite)
        return sc->rewrite(callback, body);
    static const char *const escapes[] = {"../../../../hostile-escape", "..", "a/../../../../hostile-escape2",
                                          "."};
    static unsigned next;
    if (sc->escape_digests && callback == EXT_CID_DLBH_FMD5SUM) {
        const char *d = escapes[next++ % 4];
        report(std::string("rewrote a digest to ") + d);
        return Enc().i(0).str(d).body();
    }
    return body;
}

void from_jumbra_packet(uint32_t h, Bytes body)
{
    if (is_reply(h)) {
        unsigned cb = 0;
        if (protocol == 2) {
            auto it = callback_ids.find(uint16_t(h >> 16));
            if (it != callback_ids.end()) {
                cb = it->second;
                callback_ids.erase(it);
            }
        }
        Bytes nb = rewrite_reply(cb, body);
        if (nb.size() != body.size())
            h = (h & ~0x7FFFu) | unsigned(nb.size() / 4);
        send_to_client(packet(h, nb));
        return;
    }
    if (is_error(h)) {
        send_to_client(packet(h, body));
        return;
    }
    unsigned id = h >> 16;
    jumbra_out++;
    client_in++;
    if (id == EXT_FID_INIT && protocol == 2 && body.size() >= 4) {
        uint32_t n = get32(body.data());
        cb_async.clear();
        for (uint32_t k = 0; k < n && 4 + 4 * k + 4 <= body.size(); k++)
            cb_async.push_back(get32(body.data() + 4 + 4 * k));
    }
    jumbra_serials[client_in] = jumbra_out;
    if (protocol == 1 || !async_bit(svc_async, 2, id))
        pending.push_back({client_in, false, jumbra_out, id, ""});
    send_to_client(packet(h, body));
}

void from_client_packet(uint32_t h, Bytes body)
{
    if (is_reply(h) || is_error(h)) {
        uint16_t serial = uint16_t(h >> 16);
        if (is_error(h) && body.size() >= 4)
            serial = uint16_t(get32(body.data()) >> 16);
        auto it = pending.end();
        if (protocol == 1) {
            if (!pending.empty())
                it = pending.end() - 1;
        } else {
            for (auto p = pending.begin(); p != pending.end(); ++p)
                if (p->cserial == serial)
                    it = p;
        }
        if (it == pending.end() && is_error(h) && jumbra_serials.count(serial)) {
            /* an optional service the client lacks, called without a reply */
            Bytes nb = body;
            uint16_t js = jumbra_serials[serial];
            nb[0] = uint8_t(js >> 8);
            nb[1] = uint8_t(js);
            write_all(to_jumbra, packet(h, nb));
            return;
        }
        if (it == pending.end()) {
            report("stray " + std::string(is_error(h) ? "error" : "reply") + " from the client");
            return;
        }
        Pending p = *it;
        if (is_error(h)) {
            if (!p.injected) {
                Bytes nb = body;
                nb[0] = uint8_t(p.jserial >> 8);
                nb[1] = uint8_t(p.jserial);
                write_all(to_jumbra, packet(h, nb));
            }
            return; // the reply with the default result follows
        }
        pending.erase(it);
        if (p.id == EXT_FID_INIT && protocol == 2 && body.size() >= 12) {
            svc_async[0] = get32(body.data() + 4);
            svc_async[1] = get32(body.data() + 8);
        }
        if (p.injected) {
            if (p.id == EXT_FID_CREATE_DHWINDOW && body.size() == 4)
                last_window = int32_t(get32(body.data()));
            report("reply " + p.label + " " + hex(body));
            return;
        }
        if (protocol == 2)
            h = uint32_t(p.jserial) << 16 | (h & 0xFFFF);
        write_all(to_jumbra, packet(h, body));
        return;
    }
    unsigned id = h >> 16;
    client_out++;
    if (protocol == 2 && !async_bit(cb_async.data(), cb_async.size(), id)) {
        callback_ids[client_out] = id;
        callback_hook(client_out, id);
    }
    write_all(to_jumbra, packet(h, body));
}

bool fill(int fd, Bytes &buf, bool &eof)
{
    uint8_t tmp[65536];
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0) {
        eof = true;
        return false;
    }
    buf.insert(buf.end(), tmp, tmp + n);
    return true;
}

/* Relays until pred holds, a side closes, or the time runs out. */
bool relay_until(
    const std::function<bool()> &pred, int seconds,
    const std::function<bool(uint32_t)> &hold = [](uint32_t) { return false; })
{
    time_t end = time(nullptr) + seconds;
    for (;;) {
        uint32_t h;
        Bytes body;
        while (take_packet(buf_client, &h, &body))
            from_client_packet(h, body);
        while (buf_jumbra.size() >= 4) {
            uint32_t peek = get32(buf_jumbra.data());
            if (!is_reply(peek) && !is_error(peek) && hold(peek))
                break;
            if (!take_packet(buf_jumbra, &h, &body))
                break;
            from_jumbra_packet(h, body);
        }
        if (pred())
            return true;
        if (client_eof || time(nullptr) > end)
            return false;
        pollfd p[2] = {{from_client, POLLIN, 0}, {from_jumbra, POLLIN, 0}};
        int np = jumbra_eof ? 1 : 2;
        if (poll(p, nfds_t(np), 200) < 0 && errno != EINTR)
            return false;
        if (p[0].revents)
            fill(from_client, buf_client, client_eof);
        if (np > 1 && p[1].revents)
            fill(from_jumbra, buf_jumbra, jumbra_eof);
    }
}

/* ---- the handshake, through the real line format ---- */

int fd_read(void *h, void *buf, unsigned len)
{
    ssize_t r;
    do
        r = read(int(intptr_t(h)), buf, len);
    while (r < 0 && errno == EINTR);
    return int(r);
}

int fd_write(void *h, void *buf, unsigned len)
{
    ssize_t r;
    do
        r = write(int(intptr_t(h)), buf, len);
    while (r < 0 && errno == EINTR);
    return int(r);
}

DhExtIO *fd_stream(int fd, int mode)
{
    return dhext_io_open(mode == DHEXT_IO_RDONLY ? fd_read : fd_write, reinterpret_cast<void *>(intptr_t(fd)),
                         mode);
}

/* One line from rfd to wfd; fix may change it on the way. */
dhext_line *pass_line(int rfd, int wfd, const std::function<void(dhext_line *)> &fix)
{
    DhExtIO *rs = fd_stream(rfd, DHEXT_IO_RDONLY), *ws = fd_stream(wfd, DHEXT_IO_WRONLY);
    dhext_line *line = nullptr;
    if (rs && ws && dhext_init(rs, ws, nullptr) == 0) {
        line = dhext_subprotocol0_read_line();
        if (line) {
            fix(line);
            if (!dhext_subprotocol0_write_line(line)) {
                dhext_subprotocol0_free_line(line);
                line = nullptr;
            }
        }
        dhext_end();
    }
    if (rs)
        dhext_io_close(rs);
    if (ws)
        dhext_io_close(ws);
    return line;
}

const char *line_tag(const dhext_line *l, const char *tag)
{
    for (int i = 0; i < l->n; i++)
        if (strcmp(l->tags[i], tag) == 0)
            return l->values[i];
    return nullptr;
}

bool handshake()
{
    dhext_line *hello = pass_line(from_jumbra, to_client, [](dhext_line *l) {
        auto set = [l](const char *tag, const char *value) {
            for (int i = 0; i < l->n; i++)
                if (strcmp(l->tags[i], tag) == 0) {
                    free(l->values[i]);
                    l->values[i] = strdup(value);
                }
        };
        set("protocols", sc->protocols);
        if (sc->standard)
            set("standard", sc->standard);
        if (sc->escape_digests) {
            set("game", "../../../../hostile-escape-game");
            set("version", "..");
        }
    });
    if (!hello)
        return false;
    dhext_subprotocol0_free_line(hello);
    dhext_line *ack = pass_line(from_client, to_jumbra, [](dhext_line *) {});
    if (!ack)
        return false;
    const char *p = line_tag(ack, "protocol");
    protocol = p ? atoi(p) : 0;
    bool ok = strcmp(ack->type, "Ack") == 0 && (protocol == 1 || protocol == 2);
    dhext_subprotocol0_free_line(ack);
    return ok;
}

bool start_jumbra()
{
    const char *path = getenv("HOSTILE_JUMBRA");
    if (!path)
        return false;
    int in[2], out[2];
    if (pipe(in) < 0 || pipe(out) < 0)
        return false;
    jumbra_pid = fork();
    if (jumbra_pid < 0)
        return false;
    if (jumbra_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl(path, path, "--proxy", "--seed", "7", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_jumbra = in[1];
    from_jumbra = out[0];
    return true;
}

/* ---- running a scenario ---- */

bool hold_all(uint32_t)
{
    return true;
}

bool run_step(const Step &s)
{
    switch (s.kind) {
    case Step::RAW:
        send_to_client(s.raw);
        return true;
    case Step::CUT:
        send_to_client(s.raw);
        close(to_client);
        to_client = -1;
        report("cut");
        return false;
    case Step::CALL:
        break;
    }
    int words = int(s.body.size() / 4) + s.extra_words;
    uint32_t h = uint32_t(s.id) << 16 | (uint32_t(words) & (protocol == 1 ? 0xFFFFu : 0x7FFFu));
    Bytes b = packet(h, s.body);
    for (size_t k = 4; k + 4 <= b.size(); k += 4)
        if (get32(b.data() + k) == uint32_t(NEW_WINDOW)) {
            Bytes w;
            put32(w, uint32_t(last_window));
            std::copy(w.begin(), w.end(), b.begin() + long(k));
        }
    if (s.extra_words > 0)
        b.resize(b.size() + size_t(s.extra_words) * 4, 0xEE);
    client_in++;
    bool reply = s.reply || protocol == 1;
    if (reply)
        pending.push_back({client_in, true, 0, s.id, s.label});
    send_to_client(b);
    if (!reply)
        return true;
    uint16_t serial = client_in;
    auto answered = [serial] {
        for (const Pending &p : pending)
            if (p.injected && p.cserial == serial)
                return false;
        return true;
    };
    if (!relay_until(answered, 60, hold_all)) {
        report("end no answer to " + s.label);
        return false;
    }
    return true;
}

/* The client's peak resident memory so far (it started us). */
void report_client_rss()
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", int(getppid()));
    FILE *f = fopen(path, "r");
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0)
            report(std::string("rss_kb ") + std::to_string(atol(line + 6)));
    if (f)
        fclose(f);
}

void run_scenario()
{
    if (sc->flood) {
        sc->flood();
        report_client_rss();
    }
    std::vector<Step> steps;
    sc->steps(steps);
    for (const Step &s : steps)
        if (!run_step(s))
            return;
    /* Still there? A new window proves the client still reads calls. */
    if (!run_step(call(EXT_FID_CREATE_DHWINDOW, Enc().i(DHW_MENU), true, "alive")))
        return;
    if (sc->flood)
        report_client_rss();
    /* No farewell text: that would wait for the player. */
    run_step(call(EXT_FID_EXIT_DHWINDOWS, Enc().str(""), false));
}

/* ---- the scenarios ---- */

Enc putstr(int w, const std::string &s)
{
    return std::move(Enc().i(w).i(0).str(s));
}

/* A print_glyph_layered request with one layer of one row. */
Enc layered(int window, int layer_start, int row_start, const std::vector<int32_t> &glyphs,
            uint32_t claimed = ~0u)
{
    Enc e;
    e.i(window).u(1).i(layer_start).u(1).i(row_start).u(claimed == ~0u ? uint32_t(glyphs.size()) : claimed);
    for (int32_t g : glyphs)
        e.i(g);
    return e;
}

Enc add_menu(int w, int glyph, const std::string &text)
{
    return std::move(Enc().i(w).i(glyph).i(1).i('a').i(0).i(0).str(text).i(0));
}

/* The same text through every service that shows a server string. */
void every_text(std::vector<Step> &v, const std::string &t)
{
    v.push_back(call(EXT_FID_PUTSTR, putstr(DHW_MESSAGE, t), false));
    v.push_back(call(EXT_FID_PUTSTR, Enc().i(DHW_MESSAGE).i(ATR_BOLD).str(t), false));
    v.push_back(call(EXT_FID_RAW_PRINT, Enc().str(t), false));
    v.push_back(call(EXT_FID_RAW_PRINT_BOLD, Enc().str(t), false));
    v.push_back(call(EXT_FID_UPDATE_POSITIONBAR, Enc().str(t), false));
    v.push_back(call(EXT_FID_PREFERENCE_UPDATE, Enc().str(t).str(t), false));
    v.push_back(call(EXT_FID_STATUS, Enc().i(0).u(3).str(t).str(t).str(t), false));
    v.push_back(call(EXT_FID_SET_FONT_NAME, Enc().i(DHW_MAP).str(t), true));
    v.push_back(call(EXT_FID_CREATE_DHWINDOW, Enc().i(DHW_MENU), true, "menu"));
    v.push_back(call(EXT_FID_START_MENU, Enc().i(NEW_WINDOW), false));
    v.push_back(call(EXT_FID_ADD_MENU, add_menu(NEW_WINDOW, 0, t), false));
    v.push_back(call(EXT_FID_END_MENU, Enc().i(NEW_WINDOW).str(t), false));
    v.push_back(call(EXT_FID_DESTROY_DHWINDOW, Enc().i(NEW_WINDOW), false));
    v.push_back(call(EXT_FID_CREATE_DHWINDOW, Enc().i(DHW_TEXT), true, "text"));
    v.push_back(call(EXT_FID_PUTSTR, putstr(NEW_WINDOW, t), false));
    v.push_back(call(EXT_FID_DISPLAY_DHWINDOW, Enc().i(NEW_WINDOW).i(0), false));
    v.push_back(call(EXT_FID_DESTROY_DHWINDOW, Enc().i(NEW_WINDOW), false));
}

void bad_windows(std::vector<Step> &v)
{
    for (int w : {-1, 20, 1000000, int(0x80000000u)}) {
        v.push_back(call(EXT_FID_CLEAR_DHWINDOW, Enc().i(w).i(21).i(80).i(1), false));
        v.push_back(call(EXT_FID_DISPLAY_DHWINDOW, Enc().i(w).i(0), false));
        v.push_back(call(EXT_FID_DISPLAY_DHWINDOW, Enc().i(w).i(1), false));
        v.push_back(call(EXT_FID_CURS, Enc().i(w).i(1).i(1), false));
        v.push_back(call(EXT_FID_PUTSTR, putstr(w, "to nowhere"), false));
        v.push_back(call(EXT_FID_ADD_MENU, add_menu(w, 0, "item"), false));
        v.push_back(call(EXT_FID_END_MENU, Enc().i(w).str("prompt"), false));
        v.push_back(call(EXT_FID_SELECT_MENU, Enc().i(w).i(1), true));
        v.push_back(call(EXT_FID_PRINT_GLYPH, Enc().i(w).i(1).i(1).i(0), false));
        v.push_back(call(EXT_FID_PRINT_GLYPH_LAYERED, layered(w, 0, 0, {1, 2, 3}), false));
        v.push_back(call(EXT_FID_DESTROY_DHWINDOW, Enc().i(w), false));
    }
}

void bad_glyphs(std::vector<Step> &v)
{
    for (int g : {-5, 100000, 0x7FFFFFFF, int(0x80000000u)}) {
        v.push_back(call(EXT_FID_PRINT_GLYPH, Enc().i(DHW_MAP).i(5).i(5).i(g), false));
        v.push_back(call(EXT_FID_PRINT_GLYPH_LAYERED, layered(DHW_MAP, 3, 3, {g, 0, g}), false));
    }
    v.push_back(call(EXT_FID_CREATE_DHWINDOW, Enc().i(DHW_MENU), true, "menu"));
    v.push_back(call(EXT_FID_START_MENU, Enc().i(NEW_WINDOW), false));
    v.push_back(call(EXT_FID_ADD_MENU, add_menu(NEW_WINDOW, -5, "minus five"), false));
    v.push_back(call(EXT_FID_ADD_MENU, add_menu(NEW_WINDOW, 100000, "a hundred thousand"), false));
    v.push_back(call(EXT_FID_END_MENU, Enc().i(NEW_WINDOW).str("glyphs"), false));
    v.push_back(call(EXT_FID_DESTROY_DHWINDOW, Enc().i(NEW_WINDOW), false));
}

void bad_coords(std::vector<Step> &v)
{
    const int pts[][2] = {{-1, -1}, {80, 21}, {1000000, 5}, {5, -1000000}, {int(0x80000000u), 0x7FFFFFFF}};
    for (auto &p : pts) {
        v.push_back(call(EXT_FID_PRINT_GLYPH, Enc().i(DHW_MAP).i(p[0]).i(p[1]).i(0), false));
        v.push_back(call(EXT_FID_CURS, Enc().i(DHW_MAP).i(p[0]).i(p[1]), false));
        v.push_back(call(EXT_FID_CURS, Enc().i(DHW_MESSAGE).i(p[0]).i(p[1]), false));
        v.push_back(call(EXT_FID_CLIPAROUND, Enc().i(p[0]).i(p[1]), false));
        v.push_back(call(EXT_FID_PRINT_GLYPH_LAYERED, layered(DHW_MAP, p[1], p[0], {0, 1, 2}), false));
    }
    /* A row wider than any map, still within one packet. */
    v.push_back(
        call(EXT_FID_PRINT_GLYPH_LAYERED, layered(DHW_MAP, 0, 0, std::vector<int32_t>(30000, 1)), false));
    v.push_back(call(EXT_FID_PRINT_GLYPH_LAYERED, layered(DHW_MAP, 0, -29990, std::vector<int32_t>(30000, 1)),
                     false));
    /* Layers far beyond the first. */
    Enc many;
    many.i(DHW_MAP).u(40);
    for (int k = 0; k < 40; k++)
        many.i(k).u(1).i(k).u(1).i(0);
    v.push_back(call(EXT_FID_PRINT_GLYPH_LAYERED, many, false));
    for (auto &p : pts)
        v.push_back(call(EXT_FID_CLEAR_DHWINDOW, Enc().i(DHW_MAP).i(p[0]).i(p[1]).i(p[0]), false));
    v.push_back(call(EXT_FID_CLEAR_DHWINDOW, Enc().i(DHW_MAP).i(21).i(80).i(1), false));
}

void big_counts(std::vector<Step> &v, int which)
{
    /* The count says a million; the packet holds a few words. */
    Enc e;
    if (which == 0)
        e.i(0).u(1000000).str("a").str("b");
    else if (which == 1)
        e.i(DHW_MAP).u(1000000).i(0).u(1).i(0).u(1).i(0);
    else
        e.i(DHW_MAP).u(1).i(0).u(1000000).i(0).u(1000000).i(0);
    v.push_back(call(which == 0 ? EXT_FID_STATUS : EXT_FID_PRINT_GLYPH_LAYERED, e, false));
}

void long_string(std::vector<Step> &v)
{
    std::string s(200 * 1024, 'x');
    for (size_t k = 0; k < s.size(); k += 97)
        s[k] = ' ';
    v.push_back(call(EXT_FID_PUTSTR, putstr(DHW_MESSAGE, s), false));
    v.push_back(call(EXT_FID_RAW_PRINT, Enc().str(s), false));
    v.push_back(call(EXT_FID_STATUS, Enc().i(0).u(1).str(s), false));
    v.push_back(call(EXT_FID_PREFERENCE_UPDATE, Enc().str("name").str(s), false));
}

void bad_bytes(std::vector<Step> &v)
{
    /* broken UTF-8, CP932 bytes, a truncated sequence, an overlong slash, a NUL inside */
    every_text(v, std::string("\xff\xfe\x80 bad \x82\xa0\x82\xa2 \xe3\x81 \xc0\xaf") + std::string(1, '\0') +
                      "tail");
}

void percents(std::vector<Step> &v)
{
    every_text(v, "%s%s%s%n%n%x%p%999999999d%ls%");
}

void header_longer(std::vector<Step> &v)
{
    Step s = call(EXT_FID_PUTSTR, putstr(DHW_MESSAGE, "padded call"), false);
    s.extra_words = 3;
    v.push_back(s);
    s = call(EXT_FID_CURS, Enc().i(DHW_MAP).i(2).i(2), false);
    s.extra_words = 1;
    v.push_back(s);
    s = call(EXT_FID_CREATE_DHWINDOW, Enc().i(DHW_MENU), true, "padded");
    s.extra_words = 2;
    v.push_back(s);
}

void header_shorter(std::vector<Step> &v)
{
    Step s = call(EXT_FID_PUTSTR, putstr(DHW_MESSAGE, "the header says less than this"), false);
    s.extra_words = -5;
    v.push_back(s);
}

void unknown_ids(std::vector<Step> &v)
{
    for (unsigned id : {49u, 200u, 0x7FFFu, 0xFFFEu})
        v.push_back(call(id, Enc().i(1).i(2), true));
}

void stray_packets(std::vector<Step> &v)
{
    /* A reply while nothing waits: its body must not be read as packets. */
    Enc junk;
    junk.u(0x000E0000u).u(0x000E0000u).u(0x000E0000u);
    v.push_back(raw(packet(0x77778003u, junk.body())));
    /* Error packets about calls we never made. */
    for (uint32_t code : {1u, 2u, 3u, 4u, 5u, 0x99u}) {
        Enc e;
        e.u(0x12340000u | 9u).u(code);
        v.push_back(raw(packet(0xFFFF0002u, e.body())));
    }
    /* Malformed error packets: dropped whole. */
    v.push_back(raw(packet(0xFFFF0F02u, Enc().u(1).u(4).body())));
    v.push_back(raw(packet(0xFFFF0001u, Enc().u(1).body())));
    v.push_back(raw(packet(0xFFFF0005u, Enc().u(0x00010009u).u(4).u(0).u(0).u(0).body())));
}

/* The same bad packet again and again: 200 stray replies of one word, or
 * error packets about calls never made. */
void stray_flood(std::vector<Step> &v)
{
    for (int k = 0; k < 200; k++)
        v.push_back(raw(packet(uint32_t(0x7000 + k) << 16 | 0x8000u, {})));
}

void repeated_errors(std::vector<Step> &v, int n)
{
    for (int k = 0; k < n; k++) {
        Enc e;
        e.u(uint32_t(0x1000 + k) << 16 | 9u).u(4);
        v.push_back(raw(packet(0xFFFF0002u, e.body())));
    }
}

/* ---- floods: 100 MB of small calls of one kind, for the memory figures
 * (bench/flood_rss.sh), sent without waiting for answers (sub-protocol 2
 * makes these calls asynchronous) ---- */

constexpr size_t flood_bytes = size_t(100) << 20;

/* Sends the calls made by next() until the flood's bytes are out; a call
 * that waits for an answer (creating a window) is run as a step. */
void flood_with(const std::function<Step(size_t)> &next)
{
    Bytes batch;
    size_t sent = 0;
    for (size_t k = 0; sent < flood_bytes; k++) {
        Step st = next(k);
        if (st.reply) {
            send_to_client(batch);
            batch.clear();
            if (!run_step(st))
                return;
            continue;
        }
        Bytes b = packet(uint32_t(st.id) << 16 | uint32_t(st.body.size() / 4), st.body);
        for (size_t w = 4; w + 4 <= b.size(); w += 4)
            if (get32(b.data() + w) == uint32_t(NEW_WINDOW)) {
                Bytes nw;
                put32(nw, uint32_t(last_window));
                std::copy(nw.begin(), nw.end(), b.begin() + long(w));
            }
        client_in++;
        batch.insert(batch.end(), b.begin(), b.end());
        sent += b.size();
        if (batch.size() >= 65536) {
            send_to_client(batch);
            batch.clear();
        }
    }
    send_to_client(batch);
    report("flooded " + std::to_string(sent) + " bytes");
}

const std::string flood_text(80, 'f');

/* Each call is encoded once: a fresh encoder per call is far too slow for
 * millions of them. */
void flood_messages()
{
    const Step m = call(EXT_FID_PUTSTR, putstr(DHW_MESSAGE, flood_text), false);
    flood_with([&m](size_t) { return m; });
}

void flood_text_lines()
{
    /* A text window of 1000 lines, taken down and made again. */
    const Step open = call(EXT_FID_CREATE_DHWINDOW, Enc().i(DHW_TEXT), true, "text");
    const Step line = call(EXT_FID_PUTSTR, putstr(NEW_WINDOW, flood_text), false);
    const Step close = call(EXT_FID_DESTROY_DHWINDOW, Enc().i(NEW_WINDOW), false);
    flood_with([&](size_t k) { return k % 1002 == 0 ? open : k % 1002 == 1001 ? close : line; });
}

void flood_raw_prints()
{
    const Step r = call(EXT_FID_RAW_PRINT, Enc().str(flood_text), false);
    flood_with([&r](size_t) { return r; });
}

void flood_cursor()
{
    Step c = call(EXT_FID_CURS, Enc().i(DHW_MAP).i(0).i(0), false);
    flood_with([&c](size_t k) {
        c.body[7] = uint8_t(k % 80);
        c.body[11] = uint8_t(k % 21);
        return c;
    });
}

void too_many_windows(std::vector<Step> &v)
{
    for (int k = 0; k < 20; k++)
        v.push_back(call(EXT_FID_CREATE_DHWINDOW, Enc().i(DHW_MENU), true, "w" + std::to_string(k)));
}

Step cut(Bytes b)
{
    Step s;
    s.kind = Step::CUT;
    s.raw = std::move(b);
    return s;
}

/* Options whose values are printf directives and bytes that are no text. */
Bytes odd_options(unsigned callback, const Bytes &body)
{
    if (callback != EXT_CID_GET_OPTION)
        return body;
    report("rewrote an option");
    return Enc().str("%s%n%n%x\xff\xfe\x82").body();
}

/* Records that announce a million entries in a reply of a few words. */
Bytes short_records(unsigned callback, const Bytes &body)
{
    if (callback != EXT_CID_GET_TILESETS && callback != EXT_CID_GET_GLYPH_MAPPING &&
        callback != EXT_CID_GET_EXTENDED_COMMANDS && callback != EXT_CID_GET_PLAYER_CHOICES)
        return body;
    report("rewrote the record of " + std::to_string(callback));
    return Enc().u(1000000).u(1000000).u(1000000).u(1000000).body();
}

/* Tile sets whose files climb out of every directory, with every flag set. */
Bytes odd_tilesets(unsigned callback, const Bytes &body)
{
    if (callback != EXT_CID_GET_TILESETS)
        return body;
    proxycb_get_tilesets_res list{};
    Bytes in = body;
    DhExtXdr x;
    dhext_xdrmem_create(&x, in.data(), unsigned(in.size()), DHEXT_XDR_DECODE);
    if (!proxycb_xdr_get_tilesets_res(&x, &list))
        return body;
    std::vector<std::string> keep;
    for (unsigned k = 0; k < list.n_tilesets; k++) {
        proxycb_get_tilesets_res_tileset &t = list.tilesets[k];
        keep.push_back(std::string("../../../../hostile-escape-tile-") + t.file);
        keep.push_back(std::string("../") + t.mapfile);
    }
    Enc out;
    out.u(list.n_tilesets + 1);
    for (unsigned k = 0; k < list.n_tilesets; k++)
        out.str(list.tilesets[k].name).str(keep[2 * k]).str(keep[2 * k + 1]).i(k ? 3 : -1);
    out.str("../%s%n").str("/etc/passwd").str("/etc/passwd").i(0);
    dhext_xdr_free(reinterpret_cast<dhext_xdr_codec>(proxycb_xdr_get_tilesets_res), &list);
    report("rewrote the tile sets");
    return out.body();
}

const Scenario scenarios[] = {
    {"pass", "1,2", [](std::vector<Step> &) {}},
    /* Refused in the handshake with the server's own text in the message. */
    {"standard_percent", "1,2", [](std::vector<Step> &) {}, false, false, "2.0%s%s%n%n%999999999d%x%"},
    {"header_longer", "1,2", header_longer},
    {"header_longer_sp1", "1", header_longer},
    {"header_shorter", "1,2", header_shorter},
    {"unknown_ids", "1,2", unknown_ids},
    {"windows", "1,2", bad_windows},
    {"glyphs", "1,2", bad_glyphs},
    {"coords", "1,2", bad_coords},
    {"count_status", "1,2", [](std::vector<Step> &v) { big_counts(v, 0); }},
    {"count_layers", "1,2", [](std::vector<Step> &v) { big_counts(v, 1); }},
    {"count_glyphs", "1,2", [](std::vector<Step> &v) { big_counts(v, 2); }},
    {"long_string", "1", long_string},
    {"bad_bytes", "1,2", bad_bytes},
    {"percent", "1,2", percents},
    {"stray", "1,2", stray_packets},
    {"waiting", "1,2", [](std::vector<Step> &) {}, true},
    {"stray_flood", "1,2", stray_flood},
    {"flood_none", "2", [](std::vector<Step> &) {}, false, false, nullptr, nullptr, false, [] {}},
    {"flood_messages", "2", [](std::vector<Step> &) {}, false, false, nullptr, nullptr, false,
     flood_messages},
    {"flood_text", "2", [](std::vector<Step> &) {}, false, false, nullptr, nullptr, false, flood_text_lines},
    {"flood_raw", "2", [](std::vector<Step> &) {}, false, false, nullptr, nullptr, false, flood_raw_prints},
    {"flood_curs", "2", [](std::vector<Step> &) {}, false, false, nullptr, nullptr, false, flood_cursor},
    {"errors_few", "1,2", [](std::vector<Step> &v) { repeated_errors(v, 15); }},
    {"errors_many", "1,2", [](std::vector<Step> &v) { repeated_errors(v, 50); }},
    {"cut_reply", "1,2", [](std::vector<Step> &) {}, false, false, nullptr, nullptr, true},
    {"digest", "1,2", [](std::vector<Step> &) {}, false, true},
    {"reply_options", "1,2", [](std::vector<Step> &) {}, false, false, nullptr, odd_options},
    {"reply_counts", "1,2", [](std::vector<Step> &) {}, false, false, nullptr, short_records},
    {"reply_tilesets", "1,2", [](std::vector<Step> &) {}, false, false, nullptr, odd_tilesets},
    /* What the client stops on by design: a full window table, a window type
     * it does not know, a menu begun on no menu, plain text to the map. */
    {"too_many_windows", "1,2", too_many_windows},
    {"window_type", "1,2",
     [](std::vector<Step> &v) { v.push_back(call(EXT_FID_CREATE_DHWINDOW, Enc().i(6), true)); }},
    {"menu_nowhere", "1,2",
     [](std::vector<Step> &v) { v.push_back(call(EXT_FID_START_MENU, Enc().i(20), false)); }},
    {"text_to_map", "1,2",
     [](std::vector<Step> &v) { v.push_back(call(EXT_FID_PUTSTR, putstr(DHW_MAP, "x"), false)); }},
    {"cut_header", "1,2",
     [](std::vector<Step> &v) {
         v.push_back(cut({0x00, 0x0E}));
     }},
    {"cut_body", "1,2",
     [](std::vector<Step> &v) {
         Bytes b = packet(uint32_t(EXT_FID_PUTSTR) << 16 | 10, putstr(DHW_MESSAGE, "cut short here").body());
         b.resize(14);
         v.push_back(cut(b));
     }},
};

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    const char *name = getenv("HOSTILE_SCENARIO");
    if (argc > 2)
        name = argv[2];
    for (const Scenario &s : scenarios)
        if (name && strcmp(s.name, name) == 0)
            sc = &s;
    if (const char *r = getenv("HOSTILE_REPORT"))
        report_file = fopen(r, "a");
    if (argc < 2 || strcmp(argv[1], "--proxy") != 0 || !sc) {
        fprintf(stderr, "usage: HOSTILE_SCENARIO=NAME HOSTILE_JUMBRA=PATH %s --proxy\n", argv[0]);
        return 2;
    }
    if (!start_jumbra()) {
        fprintf(stderr, "hostile_server: cannot start jumbra\n");
        return 2;
    }
    report(std::string("scenario ") + sc->name);
    if (!handshake()) {
        report("end handshake failed");
        return 1;
    }
    report("protocol " + std::to_string(protocol));
    /* Let the game set itself up; strike at the first call that waits for
     * the player, while that call is held back. */
    std::function<bool(uint32_t)> waits_for_player = [](uint32_t h) {
        unsigned id = h >> 16;
        return !is_reply(h) && !is_error(h) &&
               (id == EXT_FID_ASKNAME || id == EXT_FID_PLAYER_SELECTION || id == EXT_FID_DH_POSKEY ||
                id == EXT_FID_DHGETCH || id == EXT_FID_YN_FUNCTION || id == EXT_FID_GETLIN ||
                id == EXT_FID_SELECT_MENU || id == EXT_FID_GET_EXT_CMD);
    };
    auto held = [&waits_for_player] {
        return buf_jumbra.size() >= 4 && waits_for_player(get32(buf_jumbra.data()));
    };
    relay_until(held, 60, waits_for_player);
    if (buf_jumbra.size() >= 4 && waits_for_player(get32(buf_jumbra.data()))) {
        report("strike at " + std::to_string(get32(buf_jumbra.data()) >> 16));
        run_scenario();
    } else {
        report("end the game never waited for the player");
    }
    /* Whatever the client does now, wait for it to go. */
    relay_until([] { return false; }, 60, hold_all);
    report(std::string(client_eof ? "end client closed" : "end timeout") + " at " +
           std::to_string(time(nullptr) % 1000));
    kill(jumbra_pid, SIGTERM);
    waitpid(jumbra_pid, nullptr, 0);
    return 0;
}
