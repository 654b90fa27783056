/* Recordings of a game session: the file format (writer and reader), the
 * recorder that follows the connection's calls, and the replay peer that
 * answers them from a recording. The format is in docs/recording.md. */
#ifndef DHREC_H
#define DHREC_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dhxdr.h"

/* Record types. */
enum : uint8_t {
    DHREC_HELLO = 1,    /* id: sub-protocol; a: announcement line; b: acknowledgement line */
    DHREC_CALL_IN = 2,  /* a call of the server's: id, a: request body */
    DHREC_REPLY_IN = 3, /* our reply to it: id, a: reply body (empty when asynchronous) */
    DHREC_CALL_OUT = 4, /* a call of ours, after its end: id, flags 1 if it succeeded (2: answered
                           from the cache, not made), a: arguments, b: results */
    DHREC_FILE = 5,     /* a server file the client read: a: name, b: contents */
};

struct DhRecord {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint16_t id = 0;
    uint32_t time = 0; /* milliseconds since the recording began */
    std::string a, b;
};

/* ---- file format ---- */
class DhRecWriter {
public:
    // Closes the file, writing what is pending.
    ~DhRecWriter();
    /* Creates (or truncates) the file, readable by its owner only. */
    bool open(const char *path);
    // Adds a record (compressed in batches); false on a write error or with no file.
    bool write(const DhRecord &r);
    /* Everything written so far reaches the file as complete records. */
    bool sync();
    // Ends the compressed stream and closes the file; false when a step failed.
    bool close();
    // Whether a file is open.
    bool is_open() const { return fd_ >= 0; }

private:
    // Compresses what is pending with zlib's flush mode and writes it out.
    bool deflate_out(int flush);
    int fd_ = -1;
    void *z_ = nullptr;
    std::string pending_;
};

/* Whether a procedure of the server's asks the player (a key, an answer, a
 * choice): where a recording is flushed, so that it holds all the player saw. */
bool dhrec_asks_player(unsigned short id);

/* What one record may hold, by what a session writes: a call's request,
 * a reply, our call's arguments and a handshake line are one packet at most
 * (sub-protocol 1's, 0xffff words, is the larger); a server file, and our
 * call's results answered from a cached one, at most dhrec_max_file bytes
 * (the recorder leaves larger ones out). A record that claims more is
 * damage. A session's records inflate to a few hundred bytes a turn (16
 * MB for 40,000 turns): a recording that inflates beyond dhrec_max_raw,
 * some 600,000 turns, is read up to there. */
constexpr uint32_t dhrec_max_body = 0xffffu * 4;
constexpr uint32_t dhrec_max_file = 8u << 20;
constexpr uint64_t dhrec_max_raw = uint64_t(256) << 20;

/* A recording read as it comes, one record at a time: its bytes, from the
 * header on, are put in as they are read, and inflated only as far as the
 * next record needs. It holds the bytes put in and not yet inflated, one
 * chunk of inflated bytes and the record being put together, whatever the
 * recording holds; records of a type it does not know are passed over
 * without being held. */
class DhRecStream {
public:
    enum Got {
        RECORD, /* the next record is in *r */
        MORE,   /* it needs more bytes */
        END,    /* the recording is over: whole, or cut (error() says why when it broke) */
        FAILED, /* it is no recording of a known version (error() says so) */
    };
    DhRecStream();
    ~DhRecStream();
    DhRecStream(const DhRecStream &) = delete;
    DhRecStream &operator=(const DhRecStream &) = delete;
    /* Bytes of the recording that came next; copied. */
    void put(const char *p, size_t n);
    /* No bytes come after those put. */
    void put_end();
    Got next(DhRecord *r);
    /* FILE records come without their contents (the caller has them). */
    void drop_file_contents(bool on);
    /* Bytes put in and not yet inflated. */
    size_t unread() const;
    /* All the bytes it holds of the recording. */
    size_t held() const;
    /* At the end: whether the recording stopped short of its end. */
    bool cut() const { return cut_; }
    const std::string &error() const { return error_; }

private:
    enum class State { header, records, ended, failed };
    bool start();
    void fail(const std::string &why);
    void finish(const std::string &why);
    bool begin_record();
    bool fill(std::string *field, uint32_t *left, bool keep);
    bool assemble();
    bool inflate_more();
    State state_ = State::header;
    std::string in_; /* compressed bytes; those before in_at_ are inflated */
    size_t in_at_ = 0;
    bool in_end_ = false, z_end_ = false, drop_files_ = false, cut_ = false;
    void *z_ = nullptr;
    std::string out_; /* a chunk of inflated bytes; those before out_at_ are taken */
    size_t out_at_ = 0, out_len_ = 0;
    uint64_t raw_ = 0; /* bytes inflated in all */
    unsigned char frame_[16] = {};
    size_t frame_len_ = 0;
    bool framed_ = false, keep_a_ = false, keep_b_ = false;
    uint32_t left_a_ = 0, left_b_ = 0;
    DhRecord cur_;
    std::string broken_; /* the compressed stream broke after the bytes in out_ */
    std::string error_;
};

/* A recording file read through a DhRecStream, 64 KiB at a time. */
class DhRecFile {
public:
    ~DhRecFile();
    /* False (with the system's reason) when the file cannot be opened. */
    bool open(const char *path, std::string *error);
    DhRecStream::Got next(DhRecord *r);
    const DhRecStream &stream() const { return stream_; }
    DhRecStream &stream() { return stream_; }

private:
    FILE *f_ = nullptr;
    DhRecStream stream_;
};

/* Reads every complete record of a recording into memory (for tools and
 * tests; a replay streams it); a file cut anywhere gives the records before
 * the cut. False (with a reason) when it is no recording. */
bool dhrec_read_file(const char *path, std::vector<DhRecord> *out, std::string *error, bool *cut = nullptr);
// The same for a recording's bytes in memory.
bool dhrec_read_bytes(const std::string &bytes, std::vector<DhRecord> *out, std::string *error,
                      bool *cut = nullptr);

/* A recording that grows while it is read (a game being watched): bytes
 * fed as they come, complete records taken as soon as they are whole (for
 * tools and tests; the client follows a game through the replay peer). */
class DhRecFollower {
public:
    // Releases the decompression state.
    ~DhRecFollower();
    /* False (with a reason) once the bytes are no recording. */
    bool feed(const char *p, size_t n, std::vector<DhRecord> *out, std::string *error);

private:
    DhRecStream stream_;
};

/* ---- recorder ---- */
/* Starts recording the connection's calls into path; false when the file
 * cannot be made. */
bool proxy_rec_start(const char *path);
// Stops recording and closes the file.
void proxy_rec_stop(void);
// Whether a recording is being made.
bool proxy_rec_active(void);
/* A server file the client read (from its cache or downloaded), now at path. */
void proxy_rec_note_file(const char *name, const char *path);
/* A call of ours (without arguments) the client answered from its cache:
 * recorded as if made, with path's contents as the results, so that a
 * replay with an empty cache can answer it. */
void proxy_rec_note_cached_result(unsigned short id, const char *path);

/* ---- replay peer ---- */
/* The recording in path becomes the peer the connection talks to: read
 * through once for its turns and embedded files, then played as it is
 * read again, never held whole. False (with a reason) when it holds no
 * session. */
bool proxy_replay_open(const char *path, std::string *error);
// The same from records in memory; false when they hold no session.
bool proxy_replay_load(const std::vector<DhRecord> &records);
/* A recording that arrives on a stream (a game being watched) becomes the
 * peer: its bytes are fed as they come, and a call of the server's whose
 * reply has not come yet waits (proxy_replay_step gives false) until it
 * came or the stream ended. */
void proxy_replay_follow_stream(void);
/* The followed stream's next bytes: 1 once the session's start came, 0
 * before; -1 (with a reason) when they are no session's recording or break
 * one of its bounds. */
int proxy_replay_feed(const char *p, size_t n, std::string *error);
/* No more bytes come: calls without their reply end the replay. */
void proxy_replay_feed_end(void);
/* Whether the followed stream should be read on: false while much of what
 * came is still to be played. */
bool proxy_replay_wants_bytes(void);
/* The bytes the peer holds of the recording (records ahead, embedded
 * files, answers kept for the viewer, the reader's buffers). */
size_t proxy_replay_held(void);
/* Why the replay stopped short of the recording's end (it is damaged, or
 * broke a bound), or "". */
const std::string &proxy_replay_error(void);
/* The sub-protocol of the recorded session. */
int proxy_replay_protocol(void);
/* The next top-level call of the server is served; false at the end. */
bool proxy_replay_step(void);
// Whether no call of the server's is left to serve (or, following, has its reply yet).
bool proxy_replay_done(void);
/* Milliseconds of recorded time between the last call served and the next. */
uint32_t proxy_replay_gap(void);
/* Turns: calls that read a command from the player. */
size_t proxy_replay_turns(void);
// The turns served so far.
size_t proxy_replay_turn(void);
/* The recorded reply of the innermost call being served, or null. */
const std::string *proxy_replay_reply(void);
/* Told of each recorded call of ours this replay did not make (the client
 * made it on its own, from a dialog say), with its arguments. */
void proxy_replay_set_skipped_hook(void (*hook)(unsigned short id, const std::string &args));
/* While applying such a call, our calls of that procedure succeed at once. */
void proxy_replay_answer_locally(unsigned short id);
/* Our calls between the server's calls, or while the viewer's own action is
 * on (nested: on and off in pairs), are the viewer's: answered as the
 * recording last answered the same call, never moving the replay on. */
void proxy_replay_viewer(bool on);
/* Ends the replay peer: our calls are no longer answered. */
void proxy_replay_end(void);

#endif
