/* The replay peer: stands in for the server. The server's recorded calls
 * are served through the services table as they came; our own calls are
 * answered with the results recorded for them, and the server files the
 * client asks for come from those embedded in the recording, so that the
 * client's cache makes no difference.
 *
 * The recording is read as it is played, never held whole: an index pass
 * (over a file before the replay, over a followed stream as it comes)
 * counts the turns and keeps the embedded files; the replay then reads the
 * records again, holding those of the call of the server's being served
 * (its reply comes at its end) and letting go of those behind it. Each
 * thing held has its bound. */
#include "dhrec.h"
#include "proxycb.h"
#include "proxycom.h"
#include "prxyclnt.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace {

const size_t none = size_t(-1);
const size_t max_nesting = 64;
/* The records of one top-level call of the server's: a turn's calls, and
 * the files downloaded meanwhile, are far less. */
const size_t max_ahead = 16u << 20;
/* The embedded files kept; those beyond are missing from the replay. */
const size_t max_files = 24u << 20;
/* The recorded answers kept for the viewer's own calls, newest first. */
const size_t max_answers = 2u << 20;
/* A followed stream waiting to be inflated: read no further meanwhile. */
const size_t max_unread = 1u << 20;

bool is_turn(unsigned short id)
{
    return id == EXT_FID_DHGETCH || id == EXT_FID_DH_POSKEY;
}

/* ---- the index: what is known of the whole recording ---- */

using File = std::shared_ptr<const std::string>;

struct Index {
    int protocol = 0;
    size_t turns = 0;
    size_t depth = 0; /* calls of the server's open at the point indexed */
    std::map<std::string, File> files;
    size_t file_bytes = 0;

    /* Takes a record (a file's contents are moved out of it); false for
     * calls nested without end. */
    bool see(DhRecord &r)
    {
        if (r.type == DHREC_HELLO && !protocol)
            protocol = r.id;
        else if (r.type == DHREC_FILE)
            keep_file(r.a, std::move(r.b));
        else if (r.type == DHREC_CALL_IN) {
            /* Calls nest a few deep in a session; a file that nests them
             * without end would take the replay's stack with it. */
            if (depth >= max_nesting)
                return false;
            depth++;
            if (is_turn(r.id))
                turns++;
        } else if (r.type == DHREC_REPLY_IN && depth > 0)
            depth--;
        return true;
    }

    /* The last copy of a name is the one served, as long as the files fit. */
    void keep_file(const std::string &name, std::string &&contents)
    {
        auto old = files.find(name);
        if (old != files.end()) {
            file_bytes -= old->second->size();
            files.erase(old);
        }
        if (file_bytes + contents.size() > max_files)
            return;
        file_bytes += contents.size();
        files[name] = std::make_shared<const std::string>(std::move(contents));
    }
};

const char *const nested_too_deep = "記録の呼び出しの入れ子が深すぎます";

/* ---- where the records come from ---- */

class Source {
public:
    virtual ~Source() = default;
    /* The next record: 1; 0 when none has come yet (a followed stream);
     * -1 at the end. */
    virtual int next(DhRecord *r) = 0;
    /* Why the recording ended early, or "". */
    virtual std::string error() const { return ""; }
    virtual size_t held() const { return 0; }
};

int got_of(DhRecStream::Got g)
{
    return g == DhRecStream::RECORD ? 1 : g == DhRecStream::MORE ? 0 : -1;
}

/* A file read again for the replay; its files are in the index already. */
class FileSource : public Source {
public:
    bool open(const char *path, std::string *error)
    {
        file_.stream().drop_file_contents(true);
        return file_.open(path, error);
    }
    int next(DhRecord *r) override { return got_of(file_.next(r)); }
    std::string error() const override { return file_.stream().error(); }
    size_t held() const override { return file_.stream().held(); }

private:
    DhRecFile file_;
};

class MemorySource : public Source {
public:
    explicit MemorySource(const std::vector<DhRecord> &records) : recs_(records) {}
    int next(DhRecord *r) override
    {
        if (at_ >= recs_.size())
            return -1;
        *r = recs_[at_++];
        return 1;
    }

private:
    std::vector<DhRecord> recs_;
    size_t at_ = 0;
};

/* A followed stream: the index reads each piece as it comes, the replay
 * reads the same bytes as it plays. */
class StreamSource : public Source {
public:
    explicit StreamSource(Index *index) : index_(index) { play_.drop_file_contents(true); }
    /* False (with a reason) once the bytes are no session's recording. */
    bool put(const char *p, size_t n, std::string *why)
    {
        play_.put(p, n);
        indexer_.put(p, n);
        DhRecord r;
        DhRecStream::Got got;
        while ((got = indexer_.next(&r)) == DhRecStream::RECORD)
            if (!index_->see(r)) {
                *why = nested_too_deep;
                return false;
            }
        *why = indexer_.error();
        return got != DhRecStream::FAILED && why->empty();
    }
    void end()
    {
        play_.put_end();
        indexer_.put_end();
    }
    size_t unread() const { return play_.unread(); }
    int next(DhRecord *r) override { return got_of(play_.next(r)); }
    std::string error() const override { return play_.error(); }
    size_t held() const override { return play_.held() + indexer_.held(); }

private:
    Index *index_;
    DhRecStream play_, indexer_;
};

/* ---- the viewer's answers ---- */

/* The last successful result of each call of ours the replay has passed,
 * by procedure and arguments: what a call the viewer's own action makes is
 * answered with. The oldest go first once they fill their bound. */
class Answers {
public:
    void note(const DhRecord &r)
    {
        if (!(r.flags & 1) || r.a.size() + r.b.size() > max_answers / 8)
            return;
        std::string key = key_of(r.id, r.a);
        forget(key);
        bytes_ += key.size() + r.b.size();
        order_[++serial_] = key;
        by_call_[key] = {r.b, serial_};
        while (bytes_ > max_answers && !order_.empty())
            forget(order_.begin()->second);
    }
    const std::string *find(unsigned short id, const std::string &args) const
    {
        auto it = by_call_.find(key_of(id, args));
        return it == by_call_.end() ? nullptr : &it->second.first;
    }
    size_t bytes() const { return bytes_; }
    void clear()
    {
        by_call_.clear();
        order_.clear();
        bytes_ = 0;
    }

private:
    static std::string key_of(unsigned short id, const std::string &args)
    {
        return std::string{char(id >> 8), char(id)} + args;
    }
    void forget(const std::string &key)
    {
        auto it = by_call_.find(key);
        if (it == by_call_.end())
            return;
        bytes_ -= key.size() + it->second.first.size();
        order_.erase(it->second.second);
        by_call_.erase(it);
    }
    std::map<std::string, std::pair<std::string, uint64_t>> by_call_;
    std::map<uint64_t, std::string> order_;
    size_t bytes_ = 0;
    uint64_t serial_ = 0;
};

/* ---- the replay's state ---- */

struct Entry {
    DhRecord r;
    size_t reply = none; /* for a call of the server's: where its reply is */
};

struct Served {
    size_t call, reply;
};

Index recording; /* what is known of the whole recording */
std::unique_ptr<Source> source;
StreamSource *stream; /* the source, when it is a followed stream */
bool source_ended;
bool stopped;            /* the replay can go no further: cut, or a bound broken */
std::string error;       /* why the replay stopped short, or "" */
std::deque<Entry> ahead; /* records from base on: a deque, references stay while it grows */
size_t base, ahead_bytes;
std::vector<size_t> open_calls; /* calls read whose reply has not been read */
Answers answers;

size_t pos;                  /* next record to look at */
std::vector<Served> serving; /* calls of the server's being served, innermost last */
size_t turn;
uint32_t last_time;
std::string answer_bytes;
void (*skipped_hook)(unsigned short, const std::string &);
int local_id = -1;
bool following;
bool engine_started;
int viewer_depth;      /* the viewer's own actions (a dialog) under way */
bool applying_skipped; /* a call the recorded client made on its own is being redone */

/* Files opened by the client in replay, by handle. */
struct OpenFile {
    File data;
    size_t at;
};
std::map<int, OpenFile> open_files;
int next_handle = 0x4000;

size_t cost(const DhRecord &r)
{
    return sizeof(Entry) + 32 + r.a.capacity() + r.b.capacity();
}

void stop(const std::string &why)
{
    stopped = true;
    if (error.empty())
        error = why;
}

Entry &at(size_t i)
{
    return ahead[i - base];
}

/* One more record read into the records ahead; false when none comes now
 * (the stream waits, the recording ended, or a bound is reached). */
bool pull()
{
    if (stopped || source_ended)
        return false;
    if (ahead_bytes > max_ahead) {
        stop("記録の一つの呼び出しが" + std::to_string(max_ahead >> 20) + "MiBを超えています");
        return false;
    }
    DhRecord r;
    int got = source->next(&r);
    if (got <= 0) {
        if (got < 0) {
            source_ended = true;
            if (error.empty())
                error = source->error();
        }
        return false;
    }
    size_t i = base + ahead.size();
    if (r.type == DHREC_CALL_IN) {
        if (open_calls.size() >= max_nesting) {
            stop(nested_too_deep);
            return false;
        }
        open_calls.push_back(i);
    } else if (r.type == DHREC_REPLY_IN && !open_calls.empty()) {
        if (open_calls.back() >= base)
            at(open_calls.back()).reply = i;
        open_calls.pop_back();
    }
    ahead_bytes += cost(r);
    ahead.push_back({std::move(r)});
    return true;
}

bool have(size_t i)
{
    while (!stopped && i >= base + ahead.size())
        if (!pull())
            return false;
    return !stopped;
}

/* Where the reply of the call at i is, reading on for it; none when it
 * is not there (yet). */
size_t reply_of(size_t i)
{
    while (at(i).reply == none && pull()) {
    }
    return at(i).reply;
}

/* What lies behind the replay goes, but for the top-level call being served. */
void trim()
{
    size_t keep = serving.empty() ? pos : serving.front().call;
    while (base < keep && !ahead.empty()) {
        ahead_bytes -= cost(ahead.front().r);
        ahead.pop_front();
        base++;
    }
}

/* The record at pos, which the replay now passes. */
const DhRecord &take()
{
    const DhRecord &r = at(pos++).r;
    if (r.type == DHREC_CALL_OUT)
        answers.note(r);
    return r;
}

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

/* Between the server's calls: the records before the next one are passed;
 * false when none is there (yet). */
bool advance()
{
    trim();
    while (have(pos) && at(pos).r.type != DHREC_CALL_IN) {
        skipped(take());
        trim();
    }
    return have(pos);
}

void serve(size_t i);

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
        auto f = recording.files.find(name);
        if (f == recording.files.end())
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
    const std::string *found = answers.find(id, in);
    if (!found)
        return 0;
    *res = found->data();
    *rlen = unsigned(found->size());
    return 1;
}

/* Whether the recorded client made call id between here and end. */
bool made_ahead(unsigned short id, size_t end)
{
    for (size_t i = pos; i < end && have(i); i++)
        if (at(i).r.type == DHREC_CALL_OUT && at(i).r.id == id)
            return true;
    return false;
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
    size_t end = serving.back().reply;
    /* A call the recorded client did not make here (it had the answer in
     * its cache, say, where the viewer has none) is answered as the
     * recording answered it before, the records ahead left for the calls
     * that were made. */
    if (!made_ahead(id, end) && answer_viewer(id, in, res, rlen))
        return 1;
    while (pos < end && have(pos)) {
        if (at(pos).r.type == DHREC_CALL_IN) {
            serve(pos);
            continue;
        }
        const DhRecord &r = take();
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
void serve(size_t i)
{
    size_t reply = reply_of(i);
    if (reply == none) {
        // A call cut off by the end of the recording: nothing of it can be
        // answered as it was, so the replay ends before it.
        stop("");
        return;
    }
    const DhRecord &r = at(i).r;
    pos = i + 1;
    last_time = r.time;
    serving.push_back({i, reply});
    if (is_turn(r.id))
        turn++;
    dhext_serve_memory(services, r.id, r.a.data(), unsigned(r.a.size()));
    /* Calls the server made while we were in calls this replay did not
     * make still happen. */
    while (pos < reply && have(pos)) {
        if (at(pos).r.type == DHREC_CALL_IN)
            serve(pos);
        else
            skipped(take());
    }
    serving.pop_back();
    if (!stopped)
        pos = reply + 1;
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

void reset()
{
    dhext_set_tap(nullptr);
    recording = Index{};
    source.reset();
    stream = nullptr;
    source_ended = stopped = false;
    error.clear();
    ahead.clear();
    base = ahead_bytes = 0;
    open_calls.clear();
    answers.clear();
    open_files.clear();
    pos = turn = 0;
    last_time = 0;
    serving.clear();
    following = engine_started = false;
}

/* The engine serves the recorded calls; false when the recording holds
 * no session. */
bool start_engine()
{
    if (recording.protocol != 1 && recording.protocol != 2)
        return false;
    /* The engine wants streams: these lead nowhere, so nothing we say
     * reaches any server. */
    if (!null_rs) {
        null_rs = dhext_io_open(read_nothing, nullptr, DHEXT_IO_RDONLY);
        null_ws = dhext_io_open(write_nowhere, nullptr, DHEXT_IO_WRONLY);
    }
    dhext_init(null_rs, null_ws, services);
    dhext_set_protocol(recording.protocol);
    proxy_svc_protocol = recording.protocol;
    dhext_set_tap(&peer);
    engine_started = true;
    return true;
}

} // namespace

bool proxy_replay_open(const char *path, std::string *why)
{
    reset();
    DhRecFile first;
    if (!first.open(path, why))
        return false;
    DhRecord r;
    DhRecStream::Got got;
    while ((got = first.next(&r)) == DhRecStream::RECORD)
        if (!recording.see(r)) {
            *why = nested_too_deep;
            return false;
        }
    if (got == DhRecStream::FAILED) {
        *why = first.stream().error();
        return false;
    }
    auto file = std::make_unique<FileSource>();
    if (!file->open(path, why))
        return false;
    source = std::move(file);
    if (!start_engine()) {
        *why = first.stream().error();
        return false;
    }
    return true;
}

bool proxy_replay_load(const std::vector<DhRecord> &records)
{
    reset();
    for (DhRecord r : records)
        if (!recording.see(r))
            return false;
    source = std::make_unique<MemorySource>(records);
    return start_engine();
}

void proxy_replay_follow_stream(void)
{
    reset();
    auto s = std::make_unique<StreamSource>(&recording);
    stream = s.get();
    source = std::move(s);
    following = true;
}

int proxy_replay_feed(const char *p, size_t n, std::string *why)
{
    if (!stream) {
        *why = "no stream is followed";
        return -1;
    }
    if (!stream->put(p, n, why))
        return -1;
    if (engine_started)
        return 1;
    if (!recording.protocol)
        return 0;
    if (!start_engine()) {
        *why = "no session in it";
        return -1;
    }
    return 1;
}

void proxy_replay_feed_end(void)
{
    if (stream)
        stream->end();
    following = false;
}

bool proxy_replay_wants_bytes(void)
{
    return stream && stream->unread() < max_unread;
}

size_t proxy_replay_held(void)
{
    return ahead_bytes + recording.file_bytes + answers.bytes() + (source ? source->held() : 0);
}

const std::string &proxy_replay_error(void)
{
    return error;
}

int proxy_replay_protocol(void)
{
    return recording.protocol;
}

bool proxy_replay_step(void)
{
    if (!serving.empty() || !advance())
        return false;
    if (following && reply_of(pos) == none)
        return false;
    serve(pos);
    return true;
}

bool proxy_replay_done(void)
{
    if (!serving.empty())
        return false;
    if (!advance())
        return true;
    return following && reply_of(pos) == none;
}

uint32_t proxy_replay_gap(void)
{
    if (!serving.empty() || !advance())
        return 0;
    uint32_t t = at(pos).r.time;
    return t > last_time ? t - last_time : 0;
}

size_t proxy_replay_turns(void)
{
    return recording.turns;
}

size_t proxy_replay_turn(void)
{
    return turn;
}

const std::string *proxy_replay_reply(void)
{
    if (serving.empty())
        return nullptr;
    return &at(serving.back().reply).r.a;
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
