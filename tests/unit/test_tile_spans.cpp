// Spans of opaque tile pixels: copying them must put exactly the opaque
// pixels that fall inside the destination, wherever the tile lands, and
// nothing past a destination row's width (rows may have padding).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tile_spans.h"

namespace {

// A tile's run record as the tile loader makes it: the bounding box of the
// opaque pixels, then per row alternating clear and opaque run lengths.
struct Record {
    int ox = 0, oy = 0, nx = 0, ny = 0;
    std::vector<unsigned char> runs;
};

Record record_of(const std::vector<bool> &mask, int uw, int uh)
{
    int top = -1, bottom = -1, left = uw, right = -1;
    for (int v = 0; v < uh; v++)
        for (int u = 0; u < uw; u++)
            if (mask[v * uw + u]) {
                top = top < 0 ? v : top;
                bottom = v;
                left = std::min(left, u);
                right = std::max(right, u);
            }
    Record r;
    if (top < 0)
        return r;
    r = {left, top, right - left + 1, bottom - top + 1, {}};
    for (int v = top; v <= bottom; v++) {
        bool want = false;
        int len = 0;
        for (int u = left; u <= right; u++) {
            if (mask[v * uw + u] != want) {
                r.runs.push_back((unsigned char)len);
                want = !want;
                len = 0;
            }
            len++;
        }
        r.runs.push_back((unsigned char)len);
    }
    return r;
}

struct Case {
    const char *name;
    double opaque; // share of opaque pixels, at random
    int uw, uh;
};

TEST(TileSpans, CopiesExactlyTheOpaquePixelsInsideTheDestinationAtEveryPlace)
{
    const Case cases[] = {
        {"empty", 0.0, 24, 32}, {"solid", 1.0, 24, 32},    {"sparse", 0.2, 24, 32},
        {"dense", 0.8, 24, 32}, {"one column", 0.5, 1, 9}, {"wide", 0.6, 200, 3},
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two tiles side by side in the source image, so that a copy reading
        // past its own tile would show the neighbour's pixels.
        const int per_row = 2, src_stride = per_row * c.uw + 3;
        std::vector<uint32_t> src(size_t(src_stride) * c.uh);
        for (auto &p : src)
            p = rng() | 1;
        TileSpans spans;
        std::vector<std::vector<bool>> masks;
        std::bernoulli_distribution opaque(c.opaque);
        for (int t = 0; t < per_row; t++) {
            std::vector<bool> m(size_t(c.uw) * c.uh);
            for (size_t i = 0; i < m.size(); i++)
                m[i] = opaque(rng);
            Record r = record_of(m, c.uw, c.uh);
            spans.add(r.ox, r.oy, r.nx, r.ny, r.runs.empty() ? nullptr : r.runs.data());
            masks.push_back(m);
        }
        ASSERT_EQ(spans.tiles(), per_row);
        const int w = 37, h = 41, dst_stride = w + 5;
        const int tile = 1;
        for (int y = -c.uh - 1; y <= h + 1; y += 3)
            for (int x = -c.uw - 1; x <= w + 1; x += (c.uw > 50 ? 17 : 2)) {
                std::vector<uint32_t> dst(size_t(dst_stride) * h, 0), want(dst);
                for (int v = 0; v < c.uh; v++)
                    for (int u = 0; u < c.uw; u++)
                        if (masks[tile][v * c.uw + u] && x + u >= 0 && x + u < w && y + v >= 0 && y + v < h)
                            want[size_t(y + v) * dst_stride + x + u] =
                                src[size_t(v) * src_stride + tile * c.uw + u];
                spans.copy(tile, src.data() + tile * c.uw, src_stride, dst.data(), dst_stride, w, h, x, y);
                ASSERT_EQ(dst, want) << "tile at " << x << "," << y;
            }
    }
}

TEST(TileSpans, UnknownTilesAndAClearedSetCopyNothing)
{
    TileSpans spans;
    const unsigned char runs[] = {0, 4};
    spans.add(0, 0, 4, 1, runs);
    uint32_t src[4] = {1, 2, 3, 4}, dst[4] = {};
    spans.copy(-1, src, 4, dst, 4, 4, 1, 0, 0);
    spans.copy(1, src, 4, dst, 4, 4, 1, 0, 0);
    EXPECT_EQ(dst[0] | dst[1] | dst[2] | dst[3], 0u);
    spans.copy(0, src, 4, dst, 4, 4, 1, 0, 0);
    EXPECT_EQ(dst[3], 4u);
    spans.clear();
    EXPECT_EQ(spans.tiles(), 0);
    uint32_t again[4] = {};
    spans.copy(0, src, 4, again, 4, 4, 1, 0, 0);
    EXPECT_EQ(again[0], 0u);
}

} // namespace

// Every length and alignment around the vector width: the pixels asked for
// and none beside them.
TEST(TileSpans, FillSetsExactlyTheRunAskedFor)
{
    for (size_t start = 0; start < 5; start++)
        for (size_t n = 0; n <= 21; n++) {
            std::vector<uint32_t> row(32, 0xDEADBEEF);
            fill_pixels(row.data() + start, 0x00FF8040u, n);
            for (size_t i = 0; i < row.size(); i++) {
                bool inside = i >= start && i < start + n;
                ASSERT_EQ(row[i], inside ? 0x00FF8040u : 0xDEADBEEFu)
                    << "start " << start << " n " << n << " at " << i;
            }
        }
}
