/* The recording file's fixed parts, shared by its writer and its reader
 * (the layout is in docs/recording.md). */
#ifndef PROTOCOL_DHREC_FORMAT_H
#define PROTOCOL_DHREC_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dhrec_format {

inline constexpr char magic[8] = {'D', 'H', 'R', 'E', 'C', '\r', '\n', '\x1a'};
inline constexpr uint32_t version = 1;
/* Magic, version, flags; not compressed. */
inline constexpr size_t header_size = 16;
/* A record's fixed part: type, flags, id, time, then the two lengths. */
inline constexpr size_t frame_size = 1 + 1 + 2 + 4 + 4 + 4;

inline void put32(std::string &s, uint32_t v)
{
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}

inline uint32_t get32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace dhrec_format

#endif
