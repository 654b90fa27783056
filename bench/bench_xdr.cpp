/* XDR codec speed on a print_glyph_layered-shaped request (one window,
 * 3 layers of 21 rows of 80 glyphs), against libtirpc's xdrmem on the same
 * bytes. Both sides decode into the same preallocated record, so the
 * figures compare the codecs, not the allocator. */
#include <benchmark/benchmark.h>

#include <rpc/xdr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dhxdr.h"

namespace {

constexpr int LAYERS = 3, ROWS = 21, COLS = 80;

struct Row {
    int start;
    unsigned ng;
    int glyphs[COLS];
};
struct Layer {
    int start;
    unsigned nr;
    Row rows[ROWS];
};
struct Request {
    int window;
    unsigned nl;
    Layer layers[LAYERS];
};

Request sample()
{
    Request r{};
    r.window = 3;
    r.nl = LAYERS;
    for (int l = 0; l < LAYERS; l++) {
        r.layers[l].start = 1;
        r.layers[l].nr = ROWS;
        for (int y = 0; y < ROWS; y++) {
            Row &row = r.layers[l].rows[y];
            row.start = 0;
            row.ng = COLS;
            for (int x = 0; x < COLS; x++)
                row.glyphs[x] = (l * 1000 + y * 97 + x * 13) % 3700;
        }
    }
    return r;
}

/* Our codec: counts bounded by the record, glyph rows as vectors. */
bool ours_request(DhExtXdr *x, Request *r)
{
    if (!dhext_xdr_int(x, &r->window) || !dhext_xdr_u_int(x, &r->nl) || r->nl > LAYERS)
        return false;
    for (unsigned l = 0; l < r->nl; l++) {
        Layer &ly = r->layers[l];
        if (!dhext_xdr_int(x, &ly.start) || !dhext_xdr_u_int(x, &ly.nr) || ly.nr > ROWS)
            return false;
        for (unsigned y = 0; y < ly.nr; y++) {
            Row &row = ly.rows[y];
            if (!dhext_xdr_int(x, &row.start) || !dhext_xdr_u_int(x, &row.ng) || row.ng > COLS)
                return false;
            if (!dhext_xdr_vector(x, row.glyphs, row.ng, sizeof(int), dhext_xdr_int))
                return false;
        }
    }
    return true;
}

/* The same with one dhext_xdr_int call per glyph, to watch the per-item path. */
bool ours_request_intloop(DhExtXdr *x, Request *r)
{
    if (!dhext_xdr_int(x, &r->window) || !dhext_xdr_u_int(x, &r->nl) || r->nl > LAYERS)
        return false;
    for (unsigned l = 0; l < r->nl; l++) {
        Layer &ly = r->layers[l];
        if (!dhext_xdr_int(x, &ly.start) || !dhext_xdr_u_int(x, &ly.nr) || ly.nr > ROWS)
            return false;
        for (unsigned y = 0; y < ly.nr; y++) {
            Row &row = ly.rows[y];
            if (!dhext_xdr_int(x, &row.start) || !dhext_xdr_u_int(x, &row.ng) || row.ng > COLS)
                return false;
            for (unsigned g = 0; g < row.ng; g++)
                if (!dhext_xdr_int(x, &row.glyphs[g]))
                    return false;
        }
    }
    return true;
}

/* The reference: the same walk with libtirpc's xdr_int loops. */
bool tirpc_request(XDR *x, Request *r)
{
    if (!xdr_int(x, &r->window) || !xdr_u_int(x, &r->nl) || r->nl > LAYERS)
        return false;
    for (unsigned l = 0; l < r->nl; l++) {
        Layer &ly = r->layers[l];
        if (!xdr_int(x, &ly.start) || !xdr_u_int(x, &ly.nr) || ly.nr > ROWS)
            return false;
        for (unsigned y = 0; y < ly.nr; y++) {
            Row &row = ly.rows[y];
            if (!xdr_int(x, &row.start) || !xdr_u_int(x, &row.ng) || row.ng > COLS)
                return false;
            for (unsigned g = 0; g < row.ng; g++)
                if (!xdr_int(x, &row.glyphs[g]))
                    return false;
        }
    }
    return true;
}

/* Transfer functions over a byte buffer, as a pipe would hand them out. */
struct MemSource {
    const uint8_t *data;
    size_t size, pos;
    static int read(void *h, void *buf, unsigned len)
    {
        auto *s = static_cast<MemSource *>(h);
        size_t n = std::min<size_t>(len, s->size - s->pos);
        std::memcpy(buf, s->data + s->pos, n);
        s->pos += n;
        return int(n);
    }
};
struct MemSink {
    uint8_t *data;
    size_t size, pos;
    static int write(void *h, void *buf, unsigned len)
    {
        auto *s = static_cast<MemSink *>(h);
        size_t n = std::min<size_t>(len, s->size - s->pos);
        std::memcpy(s->data + s->pos, buf, n);
        s->pos += n;
        return n ? int(n) : -1;
    }
};

std::vector<uint8_t> &payload()
{
    static std::vector<uint8_t> bytes = [] {
        Request r = sample();
        std::vector<uint8_t> b(64 * 1024);
        DhExtXdr x;
        dhext_xdrmem_create(&x, b.data(), unsigned(b.size()), DHEXT_XDR_ENCODE);
        if (!ours_request(&x, &r))
            std::abort();
        b.resize(x.x_pos);
        return b;
    }();
    return bytes;
}

void check(bool ok, const Request &got)
{
    static const Request want = sample();
    if (!ok || std::memcmp(&got, &want, sizeof want) != 0) {
        std::fprintf(stderr, "decoded request differs\n");
        std::abort();
    }
}

template <bool (*codec)(DhExtXdr *, Request *)>
void BM_xdr_decode_ours(benchmark::State &state)
{
    const auto &bytes = payload();
    Request r;
    bool ok = false;
    /* One stream for the whole run, as a connection keeps its own. */
    MemSource src{bytes.data(), bytes.size(), 0};
    DhExtIO *io = dhext_io_open(MemSource::read, &src, DHEXT_IO_RDONLY);
    for (auto _ : state) {
        src.pos = 0;
        DhExtXdr x;
        dhext_xdrio_create(&x, io, DHEXT_XDR_DECODE);
        ok = codec(&x, &r);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    dhext_io_close(io);
    check(ok, r);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_xdr_decode_libtirpc(benchmark::State &state)
{
    auto bytes = payload();
    Request r;
    bool ok = false;
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), unsigned(bytes.size()), XDR_DECODE);
        ok = tirpc_request(&x, &r);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        xdr_destroy(&x);
    }
    check(ok, r);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

template <bool (*codec)(DhExtXdr *, Request *)>
void BM_xdr_encode_ours(benchmark::State &state)
{
    Request r = sample();
    std::vector<uint8_t> out(payload().size());
    bool ok = false;
    MemSink sink{out.data(), out.size(), 0};
    DhExtIO *io = dhext_io_open(MemSink::write, &sink, DHEXT_IO_WRONLY);
    for (auto _ : state) {
        sink.pos = 0;
        DhExtXdr x;
        dhext_xdrio_create(&x, io, DHEXT_XDR_ENCODE);
        ok = codec(&x, &r) && dhext_io_flush(io) == 0;
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    dhext_io_close(io);
    if (!ok || out != payload())
        std::abort();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_xdr_encode_libtirpc(benchmark::State &state)
{
    Request r = sample();
    std::vector<uint8_t> out(payload().size());
    bool ok = false;
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char *>(out.data()), unsigned(out.size()), XDR_ENCODE);
        ok = tirpc_request(&x, &r);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        xdr_destroy(&x);
    }
    if (!ok || out != payload())
        std::abort();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

} // namespace

BENCHMARK(BM_xdr_decode_ours<ours_request>)->Name("BM_xdr_decode_ours");
BENCHMARK(BM_xdr_decode_ours<ours_request_intloop>)->Name("BM_xdr_decode_ours_intloop");
BENCHMARK(BM_xdr_decode_libtirpc);
BENCHMARK(BM_xdr_encode_ours<ours_request>)->Name("BM_xdr_encode_ours");
BENCHMARK(BM_xdr_encode_ours<ours_request_intloop>)->Name("BM_xdr_encode_ours_intloop");
BENCHMARK(BM_xdr_encode_libtirpc);

BENCHMARK_MAIN();
