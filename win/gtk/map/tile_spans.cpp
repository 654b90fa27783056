// Spans of opaque pixels, decoded once from the tiles' run records. A map
// redraw copies tens of thousands of runs of a few pixels each: decoding the
// records and a library call per run cost more than the pixels themselves.
#include "tile_spans.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// n pixels, n >= 1: four at a time, the last four overlapping the ones
// before when n is not a multiple of four (the same values written twice).
inline void copy_pixels(uint32_t *d, const uint32_t *s, int n)
{
    if (n < 4) {
        for (int i = 0; i < n; i++)
            d[i] = s[i];
        return;
    }
    int i = 0;
    for (; i + 4 <= n; i += 4)
        memcpy(d + i, s + i, 16);
    if (i < n)
        memcpy(d + n - 4, s + n - 4, 16);
}

} // namespace

void fill_pixels(uint32_t *dst, uint32_t value, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(int(value));
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), four);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 4), four);
    }
#endif
    for (; i < count; i++)
        dst[i] = value;
}

void TileSpans::add(int ox, int oy, int nx, int ny, const unsigned char *runs)
{
    int right = 0, bottom = 0;
    uint32_t pixels = 0;
    for (int row = 0; runs && row < ny; row++) {
        int u = ox, end = ox + nx;
        bool opaque = false;
        while (u < end) {
            int len = *runs++;
            if (opaque && len) {
                // Columns and lengths are bytes in the records too; rows and
                // ends are not, so nothing here wraps around.
                spans_.push_back(Span{uint16_t(oy + row), uint8_t(u), uint8_t(len)});
                pixels += uint32_t(len);
                right = std::max(right, u + len);
                bottom = oy + row + 1;
            }
            u += len;
            opaque = !opaque;
        }
    }
    first_.push_back(uint32_t(spans_.size()));
    right_.push_back(uint16_t(right));
    bottom_.push_back(uint16_t(bottom));
    opaque_.push_back(pixels);
}

void TileSpans::clear()
{
    spans_.clear();
    first_.assign(1, 0);
    right_.clear();
    bottom_.clear();
    opaque_.clear();
}

void TileSpans::copy(int tile, const uint32_t *src, ptrdiff_t src_stride, uint32_t *dst, ptrdiff_t dst_stride,
                     int w, int h, int x, int y) const
{
    if (tile < 0 || tile >= tiles())
        return;
    const Span *s = begin(tile), *e = end(tile);
    if (x >= 0 && y >= 0 && x + right_[tile] <= w && y + bottom_[tile] <= h) {
        uint32_t *origin = dst + y * dst_stride + x;
        for (; s < e; s++)
            copy_pixels(origin + s->row * dst_stride + s->column, src + s->row * src_stride + s->column,
                        s->length);
        return;
    }
    for (; s < e; s++) {
        int dy = y + s->row;
        if (dy < 0 || dy >= h)
            continue;
        int a = std::max(int(s->column), -x),
            b = std::min(s->column + s->length, w - x); // tile columns [a, b)
        if (b > a)
            copy_pixels(dst + dy * dst_stride + x + a, src + s->row * src_stride + a, b - a);
    }
}
