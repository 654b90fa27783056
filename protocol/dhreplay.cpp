/* The replay peer: stands in for the server. The server's recorded calls
 * are served through the services table as they came; our own calls are
 * answered with the results recorded for them, and the server files the
 * client asks for come from those embedded in the recording, so that the
 * client's cache makes no difference. */
#include "dhrec.h"
#include "proxycb.h"
#include "proxycom.h"
#include "prxyclnt.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace {

const size_t none = size_t(-1);
const size_t max_nesting = 64;

std::deque<DhRecord> recs;    /* a deque: files point into it while it grows */
std::vector<size_t> reply_of; /* for a call of the server's: the index of our reply, or none */
std::map<std::string, const std::string *> files;
size_t pos;                  /* next record to look at */
std::vector<size_t> serving; /* calls of the server's being served, innermost last */
int protocol;
size_t turns, turn;
uint32_t last_time;
std::string answer_bytes;
void (*skipped_hook)(unsigned short, const std::string &);
int local_id = -1;
std::vector<size_t> open_calls; /* calls of the server's whose reply has not been seen, while loading */
bool following;
int viewer_depth;      /* the viewer's own actions (a dialog) under way */
bool applying_skipped; /* a call the recorded client made on its own is being redone */

/* A recorded call of ours passed over: this replay did not make it. */
void skipped(const DhRecord &r)
{
    if (skipped_hook && r.type == DHREC_CALL_OUT && !(r.flags & 2)) {
        bool outer = applying_skipped;
        applying_skipped = true;
        skipped_hook(r.id, r.a);
        applying_skipped = outer;
    }
}

/* Files opened by the client in replay, by handle. */
struct OpenFile {
    const std::string *data;
    size_t at;
};
std::map<int, OpenFile> open_files;
int next_handle = 0x4000;

bool is_turn(unsigned short id)
{
    return id == EXT_FID_DHGETCH || id == EXT_FID_DH_POSKEY;
}

/* Where the innermost call's records end. */
size_t scope_end()
{
    if (serving.empty())
        return recs.size();
    size_t r = reply_of[serving.back()];
    return r == none ? recs.size() : r;
}

void serve(size_t at);

/* ---- XDR pieces of the file procedures ---- */

void put_int(std::string &s, int32_t v)
{
    uint32_t u = uint32_t(v);
    char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    s.append(b, 4);
}

void put_opaque(std::string &s, const char *p, size_t n)
{
    put_int(s, int32_t(n));
    s.append(p, n);
    s.append((4 - n % 4) % 4, '\0');
}

bool get_int(const std::string &s, size_t *at, int32_t *v)
{
    if (s.size() < *at + 4)
        return false;
    auto *p = reinterpret_cast<const unsigned char *>(s.data()) + *at;
    *v = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    *at += 4;
    return true;
}

bool get_string(const std::string &s, size_t *at, std::string *out)
{
    int32_t n;
    if (!get_int(s, at, &n) || n < 0 || s.size() - *at < size_t(n))
        return false;
    out->assign(s, *at, size_t(n));
    *at += (size_t(n) + 3) / 4 * 4;
    return true;
}

/* The file procedures are served from the embedded files: true when this
 * call was one of them (answer_bytes then holds the results). */
bool serve_file_call(unsigned short id, const std::string &args)
{
    size_t at = 0;
    answer_bytes.clear();
    if (id == EXT_CID_DLBH_FMD5SUM || id == EXT_CID_DLBH_FOPEN) {
        std::string name;
        if (!get_string(args, &at, &name))
            return false;
        auto f = files.find(name);
        if (f == files.end())
            return false;
        if (id == EXT_CID_DLBH_FMD5SUM) {
            gchar *sum = g_compute_checksum_for_data(
                G_CHECKSUM_MD5, reinterpret_cast<const guchar *>(f->second->data()), f->second->size());
            put_int(answer_bytes, 0);
            put_opaque(answer_bytes, sum, std::strlen(sum));
            g_free(sum);
        } else {
            int h = next_handle++;
            open_files[h] = {f->second, 0};
            put_int(answer_bytes, h);
        }
        return true;
    }
    int32_t a = 0, b = 0;
    if (id == EXT_CID_DLBH_FCLOSE) {
        if (!get_int(args, &at, &a) || !open_files.erase(a))
            return false;
        put_int(answer_bytes, 0);
        return true;
    }
    if (id != EXT_CID_DLBH_FREAD && id != EXT_CID_DLBH_FGETS)
        return false;
    if (!get_int(args, &at, &a) || !get_int(args, &at, &b))
        return false;
    auto o = open_files.find(b);
    if (o == open_files.end() || a < 0)
        return false;
    const std::string &d = *o->second.data;
    size_t left = d.size() - o->second.at, n = size_t(a) < left ? size_t(a) : left;
    if (id == EXT_CID_DLBH_FGETS) {
        n = size_t(a) > 0 ? std::min(left, size_t(a) - 1) : 0;
        size_t nl = d.find('\n', o->second.at);
        if (nl != std::string::npos && nl - o->second.at + 1 < n)
            n = nl - o->second.at + 1;
        put_opaque(answer_bytes, d.data() + o->second.at, n);
    } else {
        put_int(answer_bytes, 0);
        put_opaque(answer_bytes, d.data() + o->second.at, n);
    }
    o->second.at += n;
    return true;
}

/* A call the viewer's own actions made (the replay paused between the
 * server's calls, or a dialog opened in the middle of one): answered as the
 * recording last answered the same call, and the replay stays where it is. */
int answer_viewer(unsigned short id, const std::string &in, const void **res, unsigned *rlen)
{
    for (size_t i = std::min(pos, recs.size()); i-- > 0;) {
        const DhRecord &r = recs[i];
        if (r.type == DHREC_CALL_OUT && r.id == id && r.a == in && (r.flags & 1)) {
            *res = r.b.data();
            *rlen = unsigned(r.b.size());
            return 1;
        }
    }
    return 0;
}

/* Our call: its recorded results, serving on the way the server's calls
 * that came while it waited. */
int answer(unsigned short id, const void *args, unsigned alen, const void **res, unsigned *rlen)
{
    std::string in(static_cast<const char *>(args), alen);
    if (id == local_id) {
        answer_bytes.assign(4, '\0');
        *res = answer_bytes.data();
        *rlen = 4;
        return 1;
    }
    if (serve_file_call(id, in)) {
        *res = answer_bytes.data();
        *rlen = unsigned(answer_bytes.size());
        return 1;
    }
    /* Redoing a call of the recorded client's own, the calls it made on the
     * way were recorded before it. */
    if (viewer_depth > 0 || serving.empty() || applying_skipped)
        return answer_viewer(id, in, res, rlen);
    size_t end = scope_end();
    while (pos < end) {
        const DhRecord &r = recs[pos];
        if (r.type == DHREC_CALL_IN) {
            serve(pos);
            continue;
        }
        pos++;
        if (r.type == DHREC_CALL_OUT && r.id == id) {
            *res = r.b.data();
            *rlen = unsigned(r.b.size());
            return r.flags & 1;
        }
        skipped(r);
    }
    return 0;
}

const dhext_tap peer = {nullptr, nullptr, nullptr, answer};

/* One call of the server's, with whatever it holds. */
void serve(size_t at)
{
    if (reply_of[at] == none) {
        // A call cut off by the end of the recording: nothing of it can be
        // answered as it was, so the replay ends before it.
        pos = recs.size();
        return;
    }
    const DhRecord &r = recs[at];
    pos = at + 1;
    last_time = r.time;
    serving.push_back(at);
    if (is_turn(r.id))
        turn++;
    dhext_serve_memory(services, r.id, r.a.data(), unsigned(r.a.size()));
    /* Calls the server made while we were in calls this replay did not
     * make still happen. */
    size_t end = scope_end();
    while (pos < end) {
        if (recs[pos].type == DHREC_CALL_IN)
            serve(pos);
        else
            skipped(recs[pos++]);
    }
    serving.pop_back();
    pos = end < recs.size() ? end + 1 : end;
}

int read_nothing(void *, void *, unsigned)
{
    return 0;
}

int write_nowhere(void *, void *, unsigned len)
{
    return int(len);
}

DhExtIO *null_rs, *null_ws;

/* Indexes the records from `from` on; false for one nested without end. */
bool index_from(size_t from)
{
    std::vector<size_t> &stack = open_calls;
    reply_of.resize(recs.size(), none);
    for (size_t i = from; i < recs.size(); i++) {
        const DhRecord &r = recs[i];
        if (r.type == DHREC_HELLO && !protocol)
            protocol = r.id;
        else if (r.type == DHREC_FILE)
            files[r.a] = &r.b;
        else if (r.type == DHREC_CALL_IN) {
            /* Calls nest a few deep in a session; a file that nests them
             * without end would take the replay's stack with it. */
            if (stack.size() >= max_nesting)
                return false;
            stack.push_back(i);
            if (is_turn(r.id))
                turns++;
        } else if (r.type == DHREC_REPLY_IN && !stack.empty()) {
            reply_of[stack.back()] = i;
            stack.pop_back();
        }
    }
    return true;
}

} // namespace

bool proxy_replay_load(const std::vector<DhRecord> &records)
{
    recs.assign(records.begin(), records.end());
    reply_of.clear();
    files.clear();
    open_files.clear();
    open_calls.clear();
    protocol = 0;
    turns = turn = 0;
    pos = 0;
    serving.clear();
    if (!index_from(0))
        return false;
    if (protocol != 1 && protocol != 2)
        return false;
    /* The engine wants streams: these lead nowhere, so nothing we say
     * reaches any server. */
    if (!null_rs) {
        null_rs = dhext_io_open(read_nothing, nullptr, DHEXT_IO_RDONLY);
        null_ws = dhext_io_open(write_nowhere, nullptr, DHEXT_IO_WRONLY);
    }
    dhext_init(null_rs, null_ws, services);
    dhext_set_protocol(protocol);
    proxy_svc_protocol = protocol;
    dhext_set_tap(&peer);
    return true;
}

int proxy_replay_protocol(void)
{
    return protocol;
}

bool proxy_replay_step(void)
{
    while (pos < recs.size() && recs[pos].type != DHREC_CALL_IN)
        skipped(recs[pos++]);
    if (pos >= recs.size() || (following && reply_of[pos] == none))
        return false;
    serve(pos);
    return true;
}

bool proxy_replay_done(void)
{
    size_t p = pos;
    while (p < recs.size() && recs[p].type != DHREC_CALL_IN)
        p++;
    return p >= recs.size() || (following && reply_of[p] == none);
}

bool proxy_replay_append(const std::vector<DhRecord> &records)
{
    size_t from = recs.size();
    recs.insert(recs.end(), records.begin(), records.end());
    return index_from(from);
}

void proxy_replay_follow(bool on)
{
    following = on;
}

uint32_t proxy_replay_gap(void)
{
    size_t p = pos;
    while (p < recs.size() && recs[p].type != DHREC_CALL_IN)
        p++;
    return p < recs.size() && recs[p].time > last_time ? recs[p].time - last_time : 0;
}

size_t proxy_replay_turns(void)
{
    return turns;
}

size_t proxy_replay_turn(void)
{
    return turn;
}

const std::string *proxy_replay_reply(void)
{
    if (serving.empty() || reply_of[serving.back()] == none)
        return nullptr;
    return &recs[reply_of[serving.back()]].a;
}

void proxy_replay_set_skipped_hook(void (*hook)(unsigned short, const std::string &))
{
    skipped_hook = hook;
}

void proxy_replay_answer_locally(unsigned short id)
{
    local_id = id ? id : -1;
}

void proxy_replay_viewer(bool on)
{
    viewer_depth += on ? 1 : viewer_depth > 0 ? -1 : 0;
}

void proxy_replay_end(void)
{
    dhext_set_tap(nullptr);
}
