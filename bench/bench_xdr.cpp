/* XDR codec speed on a print_glyph_layered request (one window, 3 layers
 * of 21 rows of 80 glyphs), all on the same bytes:
 * - the client's own codec (proxy_xdr_proxy_print_glyph_layered_req over a
 *   bounded packet of a stream, as the RPC engine hands it over, allocating
 *   the record and freeing it again) against libtirpc's inline path
 *   (XDR_INLINE with IXDR_GET/PUT_INT32 for the glyph words, xdr_array's
 *   allocation for the rows, rpcgen's way) and against the floor, a copy
 *   with byte swap of the same words;
 * - a codec written here over our stream primitives against libtirpc's
 *   xdr_int per value, both into a preallocated record (the older figures). */
#include <benchmark/benchmark.h>

#include <rpc/xdr.h>

#include <byteswap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dhxdr.h"
#include "proxycom.h"

namespace {

// A sample request has 3 * 21 * 80 = 5040 glyphs. These are also the bounds the codecs check
// counts against, so a larger count is refused before it can index past an array.
constexpr int LAYERS = 3, ROWS = 21, COLS = 80;

// Fixed arrays instead of pointers, and members of four bytes throughout, so a record has no
// padding and check() can compare two of them with memcmp. That holds for Layer and Request as
// well.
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
            // Glyphs vary with layer, row and column and stay within 0 to 3699: the last one, l =
            // 2, y = 20, x = 79, is 4967 % 3700 = 1267.
            for (int x = 0; x < COLS; x++)
                row.glyphs[x] = (l * 1000 + y * 97 + x * 13) % 3700;
        }
    }
    return r;
}

/* Our codec: counts bounded by the record, glyph rows as vectors. */
bool ours_request(DhExtXdr *x, Request *r)
{
    // One function serves both directions, as the stream decides whether a field is read or
    // written. Each count is checked right after its transfer and before it limits a loop: nl = 4
    // returns false with no layer touched. A failure further on leaves the record partly filled.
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
            // The row goes in one call. A vector carries no length of its own, so the words match
            // those of a loop over single glyphs, with ng in front.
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
    // Hands out what is left, at most len, and returns 0 at the end: reads of 16384 bytes from the
    // 20696-byte payload give 16384, 4312 and then 0.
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
    // A full sink returns -1 rather than 0, so a codec that writes more than expected gets an
    // error instead of a write without progress. Less room than len gives a short write.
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
    // Encoded once by ours_request and then the reference for the other benchmarks: 8 bytes for
    // window and nl, then per layer 8 + 21 * (8 + 320) = 6896, in all 20696, well inside the 64
    // KiB buffer. x_pos is the number of bytes written. The libtirpc encoders are compared with
    // it, so the format doesn't rest on our codec alone.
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

template <bool (*codec)(DhExtXdr *, Request *)> void BM_xdr_decode_ours(benchmark::State &state)
{
    const auto &bytes = payload();
    Request r;
    bool ok = false;
    /* One stream for the whole run, as a connection keeps its own. */
    MemSource src{bytes.data(), bytes.size(), 0};
    DhExtIO *io = dhext_io_open(MemSource::read, &src, DHEXT_IO_RDONLY);
    for (auto _ : state) {
        // Rewinding the source is enough to start over: a complete decode takes the whole payload,
        // so the stream has nothing of the last pass buffered.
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
    // A copy, because xdrmem_create wants a pointer to non-const bytes, even for decoding.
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

template <bool (*codec)(DhExtXdr *, Request *)> void BM_xdr_encode_ours(benchmark::State &state)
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
        // The flush belongs to the pass: without it bytes could stay in the stream's buffer and
        // reach the sink after sink.pos has been set back for the next one.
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

/* ---- the client's codec on its own record ---- */

/* The decoded record must hold what sample() holds. */
void check_client(bool ok, const proxy_print_glyph_layered_req &got)
{
    // The client's record links its layers and rows by pointers, so it is compared field by field.
    // same is part of both loop conditions and the counts are compared first, which ends the walk
    // before a wrong count or a missing array is followed.
    static const Request want = sample();
    bool same = ok && got.window == want.window && got.nl == int(want.nl);
    for (int l = 0; same && l < got.nl; l++) {
        const proxy_glyph_layer &ly = got.layers[l];
        same = ly.start == want.layers[l].start && ly.nr == int(want.layers[l].nr);
        for (int y = 0; same && y < ly.nr; y++) {
            const proxy_glyph_row &row = ly.rows[y];
            same = row.start == want.layers[l].rows[y].start && row.ng == int(want.layers[l].rows[y].ng) &&
                   std::memcmp(row.glyphs, want.layers[l].rows[y].glyphs, sizeof(int) * row.ng) == 0;
        }
    }
    if (!same) {
        std::fprintf(stderr, "decoded request differs\n");
        std::abort();
    }
}

void BM_xdr_decode_client(benchmark::State &state)
{
    const auto &bytes = payload();
    bool ok = false;
    MemSource src{bytes.data(), bytes.size(), 0};
    DhExtIO *io = dhext_io_open(MemSource::read, &src, DHEXT_IO_RDONLY);
    proxy_print_glyph_layered_req r{};
    auto decode = [&] {
        src.pos = 0;
        /* One packet of the request's length, as the RPC engine bounds it. */
        dhext_io_setautofill_limit(io, unsigned(bytes.size()));
        DhExtXdr x;
        dhext_xdrio_create(&x, io, DHEXT_XDR_DECODE);
        // Null pointers make the decoder allocate; the arrays of the last pass have been freed by
        // then and must not be used again.
        r = proxy_print_glyph_layered_req{};
        return bool(proxy_xdr_proxy_print_glyph_layered_req(&x, &r));
    };
    for (auto _ : state) {
        ok = decode();
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        dhext_xdr_free(proxy_xdr_proxy_print_glyph_layered_req, &r);
    }
    // The loop has freed its last record, so one more decode outside the timing supplies the one
    // to check. If the last pass failed, decode() is not called and check_client() aborts on ok
    // before it looks at r.
    ok = ok && decode();
    dhext_io_close(io);
    check_client(ok, r);
    dhext_xdr_free(proxy_xdr_proxy_print_glyph_layered_req, &r);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

/* The same request as the client's record, for encoding. */
struct ClientRecord {
    // The three vectors own the memory that req points into, layers to rows to glyphs. They get
    // their full size before an address is taken; resizing one later, or copying the struct, would
    // leave pointers into the wrong storage.
    std::vector<int> glyphs;
    std::vector<proxy_glyph_row> rows;
    std::vector<proxy_glyph_layer> layers;
    proxy_print_glyph_layered_req req{};
    ClientRecord()
    {
        Request r = sample();
        glyphs.resize(LAYERS * ROWS * COLS);
        rows.resize(LAYERS * ROWS);
        layers.resize(LAYERS);
        for (int l = 0; l < LAYERS; l++) {
            for (int y = 0; y < ROWS; y++) {
                // Rows of all layers lie one after another: l = 2, y = 20 is row 62, with its
                // glyphs at 4960 to 5039, the end of the array.
                int *g = &glyphs[(l * ROWS + y) * COLS];
                std::memcpy(g, r.layers[l].rows[y].glyphs, sizeof(int) * COLS);
                rows[l * ROWS + y] = {r.layers[l].rows[y].start, COLS, g};
            }
            layers[l] = {r.layers[l].start, ROWS, &rows[l * ROWS]};
        }
        req = {r.window, LAYERS, layers.data()};
    }
};

void BM_xdr_encode_client(benchmark::State &state)
{
    ClientRecord rec;
    std::vector<uint8_t> out(payload().size());
    bool ok = false;
    MemSink sink{out.data(), out.size(), 0};
    DhExtIO *io = dhext_io_open(MemSink::write, &sink, DHEXT_IO_WRONLY);
    for (auto _ : state) {
        sink.pos = 0;
        DhExtXdr x;
        dhext_xdrio_create(&x, io, DHEXT_XDR_ENCODE);
        ok = proxy_xdr_proxy_print_glyph_layered_req(&x, &rec.req) && dhext_io_flush(io) == 0;
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    dhext_io_close(io);
    if (!ok || out != payload())
        std::abort();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

/* ---- libtirpc's inline path on the same record ---- */

bool_t inline_words(XDR *x, int **glyphs, int *ng)
{
    // n starts from the record's count, which encoding sends and decoding overwrites. As unsigned,
    // a negative count becomes huge and is refused. When freeing, xdr_u_int does nothing and
    // returns true.
    u_int n = *ng;
    if (!xdr_u_int(x, &n) || n > COLS)
        return FALSE;
    if (x->x_op == XDR_FREE) {
        std::free(*glyphs);
        *glyphs = nullptr;
        return TRUE;
    }
    if (x->x_op == XDR_DECODE) {
        *ng = int(n);
        // An array that is already there is filled, so the caller must have cleared the pointer or
        // provided room for n words. calloc gets at least 1, since for 0 it may return null, which
        // would look like a failure.
        if (!*glyphs && !(*glyphs = static_cast<int *>(std::calloc(n ? n : 1, sizeof(int)))))
            return FALSE;
    }
    // Asks for the next n * 4 bytes as one piece, 320 for a full row. The stream position moves
    // past them at once, so they must all be read or written here.
    int32_t *buf = XDR_INLINE(x, int(n * 4));
    if (!buf) /* not in one piece: one word at a time */
        return xdr_vector(x, reinterpret_cast<char *>(*glyphs), n, sizeof(int), (xdrproc_t)xdr_int);
    int *g = *glyphs;
    // The IXDR macros advance buf themselves, so just g is indexed. The direction is tested once
    // per row instead of once per glyph.
    if (x->x_op == XDR_DECODE)
        for (u_int i = 0; i < n; i++)
            g[i] = IXDR_GET_INT32(buf);
    else
        for (u_int i = 0; i < n; i++)
            IXDR_PUT_INT32(buf, g[i]);
    return TRUE;
}

bool_t tirpc_row(XDR *x, proxy_glyph_row *r)
{
    return xdr_int(x, &r->start) && inline_words(x, &r->glyphs, &r->ng);
}

bool_t tirpc_layer(XDR *x, proxy_glyph_layer *r)
{
    // xdr_array wants an unsigned count, the record has an int, so n goes in and comes back. It
    // must start from nr: for encoding and freeing it says how many rows there are. When decoding
    // into a null pointer, xdr_array allocates zeroed rows, which is what lets inline_words() see
    // null glyphs and allocate too.
    u_int n = r->nr;
    bool_t ok = xdr_int(x, &r->start) && xdr_array(x, reinterpret_cast<char **>(&r->rows), &n, ROWS,
                                                   sizeof(proxy_glyph_row), (xdrproc_t)tirpc_row);
    r->nr = int(n);
    return ok;
}

bool_t tirpc_req(XDR *x, proxy_print_glyph_layered_req *r)
{
    // The same for the outer array; freeing goes from here down through tirpc_layer and tirpc_row,
    // so inner arrays are released before the ones that hold their pointers.
    u_int n = r->nl;
    bool_t ok = xdr_int(x, &r->window) && xdr_array(x, reinterpret_cast<char **>(&r->layers), &n, LAYERS,
                                                    sizeof(proxy_glyph_layer), (xdrproc_t)tirpc_layer);
    r->nl = int(n);
    return ok;
}

void BM_xdr_decode_libtirpc_inline(benchmark::State &state)
{
    auto bytes = payload();
    bool ok = false;
    proxy_print_glyph_layered_req r{};
    auto decode = [&] {
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), unsigned(bytes.size()), XDR_DECODE);
        r = proxy_print_glyph_layered_req{};
        bool done = tirpc_req(&x, &r);
        xdr_destroy(&x);
        return done;
    };
    for (auto _ : state) {
        ok = decode();
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        xdr_free((xdrproc_t)tirpc_req, reinterpret_cast<char *>(&r));
    }
    ok = ok && decode();
    check_client(ok, r);
    xdr_free((xdrproc_t)tirpc_req, reinterpret_cast<char *>(&r));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_xdr_encode_libtirpc_inline(benchmark::State &state)
{
    ClientRecord rec;
    std::vector<uint8_t> out(payload().size());
    bool ok = false;
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char *>(out.data()), unsigned(out.size()), XDR_ENCODE);
        ok = tirpc_req(&x, &rec.req);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        xdr_destroy(&x);
    }
    if (!ok || out != payload())
        std::abort();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

/* ---- the floor: every word copied with its bytes swapped ---- */

void BM_xdr_decode_memcpy(benchmark::State &state)
{
    const auto &bytes = payload();
    // 20696 / 4 = 5174 words, counts and start values included, not just the glyphs.
    const size_t words = bytes.size() / 4;
    std::vector<uint32_t> dst(words);
    for (auto _ : state) {
        const uint8_t *src = bytes.data();
        uint32_t *d = dst.data();
        for (size_t i = 0; i < words; i++) {
            uint32_t w;
            // memcpy reads the word without asking for alignment; XDR words are big-endian, so a
            // little-endian host has to swap them.
            std::memcpy(&w, src + 4 * i, 4);
            d[i] = bswap_32(w);
        }
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    if (dst[0] != 3u) /* the window number leads */
        std::abort();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

} // namespace

BENCHMARK(BM_xdr_decode_client);
BENCHMARK(BM_xdr_decode_libtirpc_inline);
BENCHMARK(BM_xdr_decode_memcpy);
BENCHMARK(BM_xdr_encode_client);
BENCHMARK(BM_xdr_encode_libtirpc_inline);
// Named by hand, as the default name would carry the template argument.
BENCHMARK(BM_xdr_decode_ours<ours_request>)->Name("BM_xdr_decode_ours");
BENCHMARK(BM_xdr_decode_ours<ours_request_intloop>)->Name("BM_xdr_decode_ours_intloop");
BENCHMARK(BM_xdr_decode_libtirpc);
BENCHMARK(BM_xdr_encode_ours<ours_request>)->Name("BM_xdr_encode_ours");
BENCHMARK(BM_xdr_encode_ours<ours_request_intloop>)->Name("BM_xdr_encode_ours_intloop");
BENCHMARK(BM_xdr_encode_libtirpc);

BENCHMARK_MAIN();
