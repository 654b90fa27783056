/* Recordings of a game session: the file format (writer and reader), the
 * recorder that follows the connection's calls, and the replay peer that
 * answers them from a recording. The format is in docs/recording.md. */
#ifndef DHREC_H
#define DHREC_H

#include <cstdint>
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
    ~DhRecWriter();
    /* Creates (or truncates) the file, readable by its owner only. */
    bool open(const char *path);
    bool write(const DhRecord &r);
    /* Everything written so far reaches the file as complete records. */
    bool sync();
    bool close();
    bool is_open() const { return fd_ >= 0; }

private:
    bool deflate_out(int flush);
    int fd_ = -1;
    void *z_ = nullptr;
    std::string pending_;
};

/* Whether a procedure of the server's asks the player (a key, an answer, a
 * choice): where a recording is flushed, so that it holds all the player saw. */
bool dhrec_asks_player(unsigned short id);

/* Reads every complete record of a recording; a file cut anywhere gives the
 * records before the cut. False (with a reason) when it is no recording. */
bool dhrec_read_file(const char *path, std::vector<DhRecord> *out, std::string *error, bool *cut = nullptr);
bool dhrec_read_bytes(const std::string &bytes, std::vector<DhRecord> *out, std::string *error,
                      bool *cut = nullptr);

/* A recording that grows while it is read (a game being watched): bytes
 * fed as they come, complete records taken as soon as they are whole. */
class DhRecFollower {
public:
    ~DhRecFollower();
    /* False (with a reason) once the bytes are no recording. */
    bool feed(const char *p, size_t n, std::vector<DhRecord> *out, std::string *error);

private:
    std::string head_, raw_;
    void *z_ = nullptr;
    bool failed_ = false;
};

/* ---- recorder ---- */
/* Starts recording the connection's calls into path; false when the file
 * cannot be made. */
bool proxy_rec_start(const char *path);
void proxy_rec_stop(void);
bool proxy_rec_active(void);
/* A server file the client read (from its cache or downloaded), now at path. */
void proxy_rec_note_file(const char *name, const char *path);
/* A call of ours (without arguments) the client answered from its cache:
 * recorded as if made, with path's contents as the results, so that a
 * replay with an empty cache can answer it. */
void proxy_rec_note_cached_result(unsigned short id, const char *path);

/* ---- replay peer ---- */
bool proxy_replay_load(const std::vector<DhRecord> &records);
/* The sub-protocol of the recorded session. */
int proxy_replay_protocol(void);
/* The next top-level call of the server is served; false at the end. */
bool proxy_replay_step(void);
bool proxy_replay_done(void);
/* Milliseconds of recorded time between the last call served and the next. */
uint32_t proxy_replay_gap(void);
/* Turns: calls that read a command from the player. */
size_t proxy_replay_turns(void);
size_t proxy_replay_turn(void);
/* The recorded reply of the innermost call being served, or null. */
const std::string *proxy_replay_reply(void);
/* Told of each recorded call of ours this replay did not make (the client
 * made it on its own, from a dialog say), with its arguments. */
void proxy_replay_set_skipped_hook(void (*hook)(unsigned short id, const std::string &args));
/* While applying such a call, our calls of that procedure succeed at once. */
void proxy_replay_answer_locally(unsigned short id);
/* Records that came after those loaded (a game being watched). With
 * following on, a call of the server's whose reply has not come yet
 * waits: proxy_replay_step gives false and the replay goes on once it came. */
bool proxy_replay_append(const std::vector<DhRecord> &records);
void proxy_replay_follow(bool on);
/* Our calls between the server's calls, or while the viewer's own action is
 * on (nested: on and off in pairs), are the viewer's: answered as the
 * recording last answered the same call, never moving the replay on. */
void proxy_replay_viewer(bool on);
/* Ends the replay peer: our calls are no longer answered. */
void proxy_replay_end(void);

#endif
