/* Recordings a damaged file or a hostile watch service hands the reader,
 * made as bytes: small files that inflate to far more than any session,
 * records that claim more than the format lets them hold, streams cut in
 * the middle of a record. Shared by the tests and the helper programs
 * that serve them to the real client. */
#ifndef TESTS_SUPPORT_HOSTILE_RECORDINGS_H
#define TESTS_SUPPORT_HOSTILE_RECORDINGS_H

#include "proxycom.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace hostile {

inline void put32(std::string &s, uint32_t v)
{
    s += char(v >> 24);
    s += char(v >> 16);
    s += char(v >> 8);
    s += char(v);
}

/* A record's frame with the lengths it claims, whatever follows it. */
inline std::string frame(uint8_t type, uint16_t id, uint32_t la, uint32_t lb, uint32_t time = 0)
{
    std::string s{char(type), 0, char(id >> 8), char(id)};
    put32(s, time);
    put32(s, la);
    put32(s, lb);
    return s;
}

inline std::string record(uint8_t type, uint16_t id, const std::string &a = "", const std::string &b = "",
                          uint32_t time = 0)
{
    return frame(type, id, uint32_t(a.size()), uint32_t(b.size()), time) + a + b;
}

inline std::string header()
{
    return std::string("DHREC\r\n\x1a\0\0\0\x01\0\0\0\0", 16);
}

/* The recording file: the header, then raw compressed as one zlib stream.
 * Large raw parts are given as a count of repeats of a piece, so that a
 * file that inflates to gigabytes is made without holding them. */
class Writer {
public:
    Writer() : out_(header()) { deflateInit(&z_, 9); }
    ~Writer() { deflateEnd(&z_); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    Writer &add(const std::string &raw, uint64_t times = 1)
    {
        // The pieces go in batches of about a megabyte.
        const uint64_t per_block = raw.empty() ? 1 : std::max<uint64_t>(1, (1u << 20) / raw.size());
        std::string block;
        for (uint64_t i = 0; i < std::min(per_block, times); i++)
            block += raw;
        while (times > 0) {
            const uint64_t n = std::min(per_block, times);
            block.resize(size_t(n) * raw.size());
            compress(block, Z_NO_FLUSH);
            times -= n;
        }
        return *this;
    }
    /* The bytes so far as a writer that syncs leaves them (a stream not ended). */
    std::string synced()
    {
        compress("", Z_SYNC_FLUSH);
        return out_;
    }
    std::string finished()
    {
        compress("", Z_FINISH);
        return out_;
    }
    /* What was made since the last take, synced: for a stream without end. */
    std::string take()
    {
        compress("", Z_SYNC_FLUSH);
        std::string out;
        out.swap(out_);
        return out;
    }

private:
    void compress(const std::string &in, int flush)
    {
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        z_.avail_in = uInt(in.size());
        unsigned char buf[64 * 1024];
        do {
            z_.next_out = buf;
            z_.avail_out = sizeof buf;
            deflate(&z_, flush);
            out_.append(reinterpret_cast<char *>(buf), sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0 || z_.avail_in > 0);
    }
    z_stream z_{};
    std::string out_;
};

inline std::string hello(int protocol = 2)
{
    return record(1, uint16_t(protocol),
                  "DhExt game \"Umbra\" standard \"1.0\" version \"0.3\" protocols \"2\"",
                  "Ack windowtype gtk protocol 2");
}

/* A turn the replay can play: the server asks for a key, the player gave 'j'. */
inline std::string turn()
{
    return record(2, EXT_FID_DHGETCH) + record(3, EXT_FID_DHGETCH, std::string("\0\0\0j", 4));
}

/* The session's start and a turn, then n empty records of ours (replies
 * to no call): 16 bytes each inflated, next to nothing compressed. */
inline std::string empty_records(uint64_t n)
{
    Writer w;
    w.add(hello()).add(turn()).add(record(3, EXT_FID_DHGETCH), n);
    return w.finished();
}

/* Nothing but zero bytes, raw of them: no session at all. */
inline std::string zeros(uint64_t raw)
{
    Writer w;
    w.add(std::string(1 << 16, '\0'), raw >> 16);
    return w.finished();
}

/* The session's start, then a call of the server's that claims 4 GiB. */
inline std::string huge_claim()
{
    Writer w;
    w.add(hello()).add(turn()).add(frame(2, 5, 0xfffffff0u, 0) + std::string(1000, 'x'));
    return w.finished();
}

/* The session's start and a turn, then a file of the most a record may
 * hold, cut off half-way as a killed recorder leaves it. */
inline std::string cut_in_a_record(uint32_t claimed)
{
    Writer w;
    w.add(hello()).add(turn()).add(frame(5, 0, 4, claimed) + "name").add(std::string(claimed / 2, 'f'));
    return w.synced();
}

} // namespace hostile

#endif
