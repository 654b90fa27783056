/* Entry code of the fuzz targets for recordings: a recording file read
 * whole and replayed, and a watched game's recording followed as it
 * arrives in pieces. The libFuzzer programs and the unit test that replays
 * their inputs include it. Each function takes any bytes; a property that
 * must hold whatever they are is checked with fuzz::check (targets.h),
 * which aborts so that the fuzzer keeps the input. */
#ifndef GTKDELVER_FUZZ_RECORDING_TARGETS_H
#define GTKDELVER_FUZZ_RECORDING_TARGETS_H

#include "targets.h"

#include "dhrec.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

namespace fuzz {

/* A few chunks of inflated bytes and the bytes put in: what a reader needs
 * besides the record it puts together. */
inline const size_t reader_slack = 256 * 1024;

inline bool within_kind(const DhRecord &r)
{
    const bool results = r.type == DHREC_CALL_OUT || r.type == DHREC_FILE;
    return r.a.size() <= dhrec_max_body && r.b.size() <= (results ? dhrec_max_file : dhrec_max_body) &&
           r.type >= DHREC_HELLO && r.type <= DHREC_FILE;
}

/* A digest of a run of records, to compare two readings of the same bytes. */
struct Digest {
    size_t count = 0, sum = 0;
    void add(const DhRecord &r)
    {
        count++;
        std::string all{char(r.type), char(r.flags), char(r.id >> 8), char(r.id)};
        all += std::to_string(r.time) + ':' + std::to_string(r.a.size()) + ':' + r.a + r.b;
        sum = sum * 31 + std::hash<std::string>()(all);
    }
    bool operator==(const Digest &o) const { return count == o.count && sum == o.sum; }
};

/* Every record of bytes given whole, each checked against its kind's bound
 * and the reader's holding against the record it holds. */
inline Digest read_whole(const std::string &bytes, DhRecStream::Got *end)
{
    DhRecStream s;
    s.put(bytes.data(), bytes.size());
    s.put_end();
    Digest d;
    DhRecord r;
    while ((*end = s.next(&r)) == DhRecStream::RECORD) {
        check(within_kind(r), "a record holds no more than its kind may");
        check(s.held() <= bytes.size() + reader_slack, "the reader holds no more than it was given");
        d.add(r);
    }
    check(*end != DhRecStream::MORE, "a reader given everything comes to an end");
    const bool ours =
        bytes.size() >= 16 && bytes.compare(0, 12, std::string("DHREC\r\n\x1a\0\0\0\x01", 12)) == 0;
    check((*end == DhRecStream::FAILED) == !ours, "a reader fails on a foreign header, and only there");
    check(*end != DhRecStream::FAILED || !s.error().empty(), "a foreign header is refused with its reason");
    return d;
}

/* What the replay peer may hold: the records of one call of the server's
 * (16 MiB) and one more, the embedded files (24 MiB), the viewer's answers
 * (2 MiB) and its readers. */
inline const size_t peer_bound = (16u << 20) + dhrec_max_file + (24u << 20) + (2u << 20) + 4 * reader_slack;

/* Plays what the peer was given, a call at a time, as far as it goes. */
inline void play_through()
{
    for (int steps = 0; steps < 100000 && proxy_replay_step(); steps++)
        check(proxy_replay_held() <= peer_bound, "the replay holds no more than its bounds");
    check(proxy_replay_turn() <= proxy_replay_turns(), "no more turns are played than the recording has");
}

inline std::string temp_recording()
{
    return "/tmp/gtkdelver-fuzz-recording-" + std::to_string(getpid()) + ".dhrec";
}

} // namespace fuzz

/* The input is a recording file. Read whole, each record is within what
 * its kind may hold; replayed from the file through the real services,
 * against the front end that does nothing, the replay plays as far as the
 * recording goes within its bounds. */
inline void fuzz_recording(const uint8_t *data, size_t size)
{
    fuzz::silence();
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    DhRecStream::Got end;
    fuzz::read_whole(bytes, &end);
    const std::string path = fuzz::temp_recording();
    std::ofstream(path, std::ios::binary) << bytes;
    fuzz::stub::install(true);
    std::string why;
    if (proxy_replay_open(path.c_str(), &why))
        fuzz::play_through();
    else
        fuzz::check(end != DhRecStream::FAILED || !why.empty(), "a foreign file is refused with its reason");
    proxy_replay_end();
    proxy_svc_set_ext_procs(nullptr, nullptr);
    std::remove(path.c_str());
}

/* data[0] picks the sizes of the pieces (1 to 64 bytes, changing as a
 * pseudo-random walk from it); the rest is a watched game's stream, fed in
 * those pieces with the replay played between them. Fed in pieces, the
 * records are those of the bytes read whole, and the peer holds within its
 * bounds whatever came. */
inline void fuzz_recording_follow(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    fuzz::silence();
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    DhRecStream::Got end;
    const fuzz::Digest whole = fuzz::read_whole(bytes, &end);

    uint32_t walk = data[0] * 2654435761u + 1;
    auto piece = [&walk] {
        walk = walk * 1103515245u + 12345u;
        return size_t(1 + (walk >> 16) % 64);
    };
    DhRecFollower follower;
    fuzz::Digest pieces;
    bool followed = true;
    fuzz::stub::install(true);
    proxy_replay_follow_stream();
    int fed = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(piece(), bytes.size() - at);
        std::vector<DhRecord> recs;
        std::string error;
        followed = followed && follower.feed(bytes.data() + at, n, &recs, &error);
        for (const DhRecord &r : recs)
            pieces.add(r);
        if (fed >= 0) {
            std::string why;
            fed = proxy_replay_feed(bytes.data() + at, n, &why);
            fuzz::check(fed >= 0 || !why.empty(), "a refused stream says why");
            if (fed > 0)
                fuzz::play_through();
        }
        at += n;
    }
    proxy_replay_feed_end();
    if (fed > 0)
        fuzz::play_through();
    fuzz::check(pieces.count <= whole.count, "pieces give no records the whole does not");
    if (followed)
        fuzz::check(pieces == whole, "fed in pieces, the records are those read whole");
    proxy_replay_end();
    proxy_svc_set_ext_procs(nullptr, nullptr);
}

#endif
