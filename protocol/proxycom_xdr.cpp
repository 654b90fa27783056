/* XDR codecs of the service records. Each one serves encode, decode, count
 * and free, field by field in wire order, and stops at the first field that
 * fails; whatever was decoded stays in place for the free operation. */
#include "proxycom.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dhxdr_io.h"

namespace {

using bool_t = dhext_xdr_bool_t;

bool_t ok(bool b)
{
    return b ? dhext_xdr_true : dhext_xdr_false;
}

/* A counted array whose count lives in an int field. The count is capped
 * at INT_MAX on the wire so a decoded count never turns negative; the core
 * further bounds it by what the packet still holds. */
bool_t xdr_counted(DhExtXdr *x, void *base, int *count, unsigned elsize, dhext_xdr_codec codec)
{
    unsigned n;
    if (*count < 0) {
        if (x->x_op != DHEXT_XDR_FREE && x->x_op != DHEXT_XDR_DECODE)
            return dhext_xdr_false;
        n = 0;
    } else {
        n = (unsigned)*count;
    }
    bool_t r = dhext_xdr_array(x, (void **)base, &n, INT_MAX, elsize, codec);
    if (x->x_op == DHEXT_XDR_DECODE)
        *count = n <= (unsigned)INT_MAX ? (int)n : 0;
    else if (x->x_op == DHEXT_XDR_FREE)
        *count = 0;
    return r;
}

/* An array element that is a string; a null one is sent as "". */
bool_t xdr_string_elem(DhExtXdr *x, void *value)
{
    char **s = (char **)value;
    if (*s == nullptr && (x->x_op == DHEXT_XDR_ENCODE || x->x_op == DHEXT_XDR_COUNT)) {
        char *empty = const_cast<char *>("");
        return dhext_xdr_wrapstring(x, &empty);
    }
    return dhext_xdr_wrapstring(x, s);
}

bool_t xdr_strings(DhExtXdr *x, char ***v, int *count)
{
    return xdr_counted(x, v, count, sizeof(char *), xdr_string_elem);
}

/* A decoded layered request lives in one block that starts at `layers`:
 * the layer array, then each layer's rows and each row's glyphs in wire
 * order. An allocation per row made the allocator a third of the cost of
 * a map update; now one block is taken and one freed. The block grows when
 * the guess falls short, and whatever was decoded is moved along. */
class LayeredBlock {
public:
    LayeredBlock(proxy_print_glyph_layered_req *r, size_t first) : r_(r), first_(first) {}

    /* n elements of T at the end of the block, zeroed when asked; null when
     * memory runs out. Pointers into the block held across a call go stale. */
    template <class T> T *carve(size_t n, bool zero)
    {
        const size_t at = (used_ + alignof(T) - 1) & ~(alignof(T) - 1);
        const size_t bytes = n * sizeof(T);
        if (bytes > SIZE_MAX / 2 - at || (at + bytes > cap_ && !grow(at + bytes)))
            return nullptr;
        char *p = base() + at;
        used_ = at + bytes;
        if (zero)
            std::memset(p, 0, bytes);
        return reinterpret_cast<T *>(p);
    }

private:
    char *base() { return reinterpret_cast<char *>(r_->layers); }

    bool grow(size_t need)
    {
        const size_t cap = std::max(need, cap_ ? cap_ * 2 : first_);
        const uintptr_t old = reinterpret_cast<uintptr_t>(r_->layers);
        void *p = std::realloc(r_->layers, cap);
        if (!p)
            return false;
        r_->layers = static_cast<proxy_glyph_layer *>(p);
        cap_ = cap;
        if (old && old != reinterpret_cast<uintptr_t>(p))
            rebase(old);
        return true;
    }

    /* The block moved: every array carved so far moved with it. */
    void rebase(uintptr_t old)
    {
        char *now = base();
        auto moved = [&](auto *p) {
            return p ? reinterpret_cast<decltype(p)>(now + (reinterpret_cast<uintptr_t>(p) - old)) : p;
        };
        for (int l = 0; l < r_->nl; l++) {
            proxy_glyph_layer &ly = r_->layers[l];
            ly.rows = moved(ly.rows);
            for (int y = 0; ly.rows && y < ly.nr; y++)
                ly.rows[y].glyphs = moved(ly.rows[y].glyphs);
        }
    }

    proxy_print_glyph_layered_req *r_;
    size_t first_, used_ = 0, cap_ = 0;
};

/* A count word as xdr_counted takes it from a source of known length: at
 * most INT_MAX, and no more elements than the source can still hold at one
 * word each, so a hostile count is refused before anything is carved. */
bool take_count(DhExtXdr *x, int *count)
{
    uint32_t n;
    if (!dhext_xdr_u_int(x, &n)) {
        *count = std::max(*count, 0);
        return false;
    }
    *count = n <= unsigned(INT_MAX) ? int(n) : 0;
    return n <= unsigned(INT_MAX) && uint64_t(n) * 4 <= uint64_t(std::max(dhext_xdr_left(x), 0LL));
}

/* Glyph words into their carved place; what a short packet leaves unread
 * reads as zeros. */
bool take_glyphs(DhExtXdr *x, int *glyphs, int n)
{
    const unsigned start = x->x_pos;
    if (dhext_xdr_vector(x, glyphs, unsigned(n), sizeof(int), dhext_xdr_int))
        return true;
    const size_t want = size_t(n) * sizeof(int);
    const size_t done = std::min<size_t>((x->x_pos - start) & ~3u, want);
    std::memset(reinterpret_cast<char *>(glyphs) + done, 0, want - done);
    return false;
}

bool take_layer(DhExtXdr *x, proxy_print_glyph_layered_req *r, LayeredBlock &block, int l)
{
    if (!dhext_xdr_int(x, &r->layers[l].start) || !take_count(x, &r->layers[l].nr))
        return false;
    const int nr = r->layers[l].nr;
    if (!nr)
        return true;
    proxy_glyph_row *rows = block.carve<proxy_glyph_row>(size_t(nr), true);
    if (!rows)
        return false;
    r->layers[l].rows = rows;
    for (int y = 0; y < nr; y++) {
        proxy_glyph_row *row = &r->layers[l].rows[y];
        if (!dhext_xdr_int(x, &row->start) || !take_count(x, &row->ng))
            return false;
        if (!row->ng)
            continue;
        int *glyphs = block.carve<int>(size_t(row->ng), false);
        if (!glyphs)
            return false;
        row = &r->layers[l].rows[y]; /* the carve may have moved the block */
        row->glyphs = glyphs;
        if (!take_glyphs(x, glyphs, row->ng))
            return false;
    }
    return true;
}

/* From memory or a packet: the first guess is the bytes left and an eighth
 * (a row's 8 header bytes take 16 in memory), so a map update of long rows
 * is decoded with one allocation. */
bool decode_layered(DhExtXdr *x, proxy_print_glyph_layered_req *r)
{
    if (!dhext_xdr_int(x, &r->window) || !take_count(x, &r->nl))
        return false;
    if (!r->nl)
        return true;
    const uint64_t left = uint64_t(std::max(dhext_xdr_left(x), 0LL));
    const uint64_t guess = uint64_t(r->nl) * sizeof(proxy_glyph_layer) + left + left / 8 + 64;
    LayeredBlock block(r, size_t(std::min<uint64_t>(guess, 1u << 19)));
    if (!block.carve<proxy_glyph_layer>(size_t(r->nl), true))
        return false;
    for (int l = 0; l < r->nl; l++)
        if (!take_layer(x, r, block, l))
            return false;
    return true;
}

/* Copies a request decoded array by array into one block of r; the loose
 * one keeps its arrays for the caller to free. */
bool pack_layered(const proxy_print_glyph_layered_req &loose, proxy_print_glyph_layered_req *r)
{
    r->window = loose.window;
    r->nl = loose.nl;
    if (!loose.layers)
        return true;
    size_t size = size_t(loose.nl) * sizeof(proxy_glyph_layer);
    for (int l = 0; l < loose.nl; l++) {
        const proxy_glyph_layer &ly = loose.layers[l];
        if (ly.rows)
            size += size_t(ly.nr) * sizeof(proxy_glyph_row);
        for (int y = 0; ly.rows && y < ly.nr; y++)
            if (ly.rows[y].glyphs)
                size += size_t(ly.rows[y].ng) * sizeof(int) + alignof(proxy_glyph_row);
    }
    LayeredBlock block(r, size);
    if (!block.carve<proxy_glyph_layer>(size_t(loose.nl), true))
        return false;
    for (int l = 0; l < loose.nl; l++) {
        const proxy_glyph_layer &from = loose.layers[l];
        r->layers[l].start = from.start;
        r->layers[l].nr = from.nr;
        if (!from.rows)
            continue;
        proxy_glyph_row *rows = block.carve<proxy_glyph_row>(size_t(from.nr), true);
        if (!rows)
            return false;
        r->layers[l].rows = rows;
        for (int y = 0; y < from.nr; y++) {
            rows[y].start = from.rows[y].start;
            rows[y].ng = from.rows[y].ng;
            if (!from.rows[y].glyphs)
                continue;
            int *glyphs = block.carve<int>(size_t(from.rows[y].ng), false);
            if (!glyphs)
                return false;
            rows = r->layers[l].rows;
            rows[y].glyphs = glyphs;
            std::memcpy(glyphs, from.rows[y].glyphs, size_t(from.rows[y].ng) * sizeof(int));
        }
    }
    return true;
}

/* From a source with no end in sight, a count cannot be checked against what
 * is left: the arrays grow with the elements that arrive, as everywhere, and
 * the request is packed into its block afterwards. */
bool decode_layered_unbounded(DhExtXdr *x, proxy_print_glyph_layered_req *r)
{
    proxy_print_glyph_layered_req loose{};
    bool done =
        dhext_xdr_int(x, &loose.window) &&
        xdr_counted(x, &loose.layers, &loose.nl, sizeof(proxy_glyph_layer), proxy_xdr_proxy_glyph_layer);
    if (!pack_layered(loose, r))
        done = false;
    DhExtXdr fx{};
    fx.x_op = DHEXT_XDR_FREE;
    xdr_counted(&fx, &loose.layers, &loose.nl, sizeof(proxy_glyph_layer), proxy_xdr_proxy_glyph_layer);
    return done;
}

/* A count and whether its elements are there, for encoding and counting. */
bool put_count(DhExtXdr *x, int n, const void *elements)
{
    if (n < 0)
        return false;
    unsigned u = unsigned(n);
    return dhext_xdr_u_int(x, &u) && (n == 0 || elements);
}

/* Encodes or counts field by field, as the layer and row codecs would, in
 * one walk. */
bool put_layered(DhExtXdr *x, proxy_print_glyph_layered_req *r)
{
    if (!dhext_xdr_int(x, &r->window) || !put_count(x, r->nl, r->layers))
        return false;
    for (int l = 0; l < r->nl; l++) {
        proxy_glyph_layer &ly = r->layers[l];
        if (!dhext_xdr_int(x, &ly.start) || !put_count(x, ly.nr, ly.rows))
            return false;
        for (int y = 0; y < ly.nr; y++) {
            proxy_glyph_row &row = ly.rows[y];
            if (!dhext_xdr_int(x, &row.start) || !put_count(x, row.ng, row.glyphs) ||
                !dhext_xdr_vector(x, row.glyphs, unsigned(row.ng), sizeof(int), dhext_xdr_int))
                return false;
        }
    }
    return true;
}

} // namespace

dhext_xdr_bool_t proxycb_xdr_proxycb_subprot2_init(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxycb_subprot2_init *)rec;
    return xdr_counted(xdrs, &r->masks, &r->n_masks, sizeof(uint32_t), dhext_xdr_u_long);
}

dhext_xdr_bool_t proxy_xdr_proxy_init_dhwindow_req(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_init_dhwindow_req *)rec;
    return xdr_strings(xdrs, &r->argv, &r->argc);
}

dhext_xdr_bool_t proxy_xdr_proxy_init_dhwindow_res(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_init_dhwindow_res *)rec;
    return ok(dhext_xdr_bool(xdrs, &r->inited) && xdr_strings(xdrs, &r->argv, &r->argc) &&
              xdr_strings(xdrs, &r->capv, &r->capc));
}

dhext_xdr_bool_t proxy_xdr_proxy_mi(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_mi *)rec;
    return ok(dhext_xdr_int(xdrs, &r->item) && dhext_xdr_long(xdrs, &r->count));
}

dhext_xdr_bool_t proxy_xdr_proxy_select_menu_res(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_select_menu_res *)rec;
    return ok(dhext_xdr_int(xdrs, &r->retval) &&
              xdr_counted(xdrs, &r->selected, &r->n, sizeof(proxy_mi), proxy_xdr_proxy_mi));
}

dhext_xdr_bool_t proxy_xdr_proxy_status_req(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_status_req *)rec;
    return ok(dhext_xdr_int(xdrs, &r->reconfig) && xdr_strings(xdrs, &r->values, &r->nv));
}

dhext_xdr_bool_t proxy_xdr_proxy_glyph_row(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_glyph_row *)rec;
    return ok(dhext_xdr_int(xdrs, &r->start) &&
              xdr_counted(xdrs, &r->glyphs, &r->ng, sizeof(int), dhext_xdr_int));
}

dhext_xdr_bool_t proxy_xdr_proxy_glyph_layer(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_glyph_layer *)rec;
    return ok(dhext_xdr_int(xdrs, &r->start) &&
              xdr_counted(xdrs, &r->rows, &r->nr, sizeof(proxy_glyph_row), proxy_xdr_proxy_glyph_row));
}

dhext_xdr_bool_t proxy_xdr_proxy_print_glyph_layered_req(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_print_glyph_layered_req *)rec;
    switch (xdrs->x_op) {
    case DHEXT_XDR_DECODE:
        /* Into an empty record only: arrays of the caller's would not be
         * part of the block the free operation releases. */
        if (r->layers)
            return dhext_xdr_false;
        return ok(dhext_xdr_left(xdrs) >= 0 ? decode_layered(xdrs, r) : decode_layered_unbounded(xdrs, r));
    case DHEXT_XDR_FREE:
        std::free(r->layers);
        r->layers = nullptr;
        r->nl = 0;
        return dhext_xdr_true;
    default:
        return ok(put_layered(xdrs, r));
    }
}
