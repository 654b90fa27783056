// Makes a long recording out of a short one for the replay benchmark: the
// records of the recorded turns (from the first command on) are repeated
// until the recording holds the asked number of turns.
// Usage: lengthen_recording IN OUT TURNS
// With --read FILE it is the replay figures' reference instead: it reads the
// file once and inflates all of it, as any reader of the format must, and
// prints the time that took.
#include "dhrec.h"
#include "dhrec_format.h"
#include "proxycom.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

/* Reads the file in the reader's 64 KiB pieces and inflates every byte of
 * its compressed stream; the bytes inflated, or -1 when it is no whole
 * recording (the figure would then be a short read's). */
long long read_and_inflate(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return -1;
    static unsigned char in[64 * 1024], out[64 * 1024];
    size_t skip = dhrec_format::header_size;
    z_stream z{};
    inflateInit(&z);
    long long total = 0;
    int rc = Z_OK;
    size_t n;
    while (rc != Z_STREAM_END && (n = std::fread(in, 1, sizeof in, f)) > 0) {
        size_t from = skip < n ? skip : n;
        skip -= from;
        z.next_in = in + from;
        z.avail_in = uInt(n - from);
        while (z.avail_in > 0 && rc != Z_STREAM_END) {
            z.next_out = out;
            z.avail_out = sizeof out;
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                break;
            total += static_cast<long long>(sizeof out - z.avail_out);
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            break;
    }
    inflateEnd(&z);
    std::fclose(f);
    return rc == Z_STREAM_END ? total : -1;
}

int time_read(const char *path)
{
    double t0 = now_ms();
    long long bytes = read_and_inflate(path);
    double ms = now_ms() - t0;
    if (bytes <= 0) {
        std::fprintf(stderr, "%s: not a whole recording\n", path);
        return 1;
    }
    std::printf("read_inflate_ms: %.3f\ninflated_bytes: %lld\n", ms, bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "--read"))
        return time_read(argv[2]);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN OUT TURNS\n", argv[0]);
        return 2;
    }
    std::vector<DhRecord> recs;
    std::string err;
    if (!dhrec_read_file(argv[1], &recs, &err)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], err.c_str());
        return 1;
    }
    auto is_turn = [](const DhRecord &r) {
        return r.type == DHREC_CALL_IN && (r.id == EXT_FID_DHGETCH || r.id == EXT_FID_DH_POSKEY);
    };
    size_t first = 0, turns = 0;
    for (size_t i = 0; i < recs.size(); i++)
        if (is_turn(recs[i]) && !turns++)
            first = i;
    if (turns < 2) {
        std::fprintf(stderr, "%s: too few turns\n", argv[1]);
        return 1;
    }
    size_t want = std::strtoul(argv[3], nullptr, 10);
    DhRecWriter w;
    if (!w.open(argv[2]))
        return 1;
    for (size_t i = 0; i < first; i++)
        w.write(recs[i]);
    // The turns between the first command and the last one, over and over.
    size_t done = 0;
    uint32_t shift = 0, span = recs.back().time - recs[first].time + 1;
    while (done < want) {
        for (size_t i = first; i < recs.size() && done < want; i++) {
            DhRecord r = recs[i];
            r.time += shift;
            if (is_turn(r))
                done++;
            w.write(r);
            if (is_turn(r))
                w.sync();
        }
        shift += span;
    }
    return w.close() ? 0 : 1;
}
