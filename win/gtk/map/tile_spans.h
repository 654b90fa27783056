/* The opaque pixels of transparent tiles as spans of one row each, copied
 * as whole 32-bit pixels: the composing of a map redraw. */
#ifndef MAP_TILE_SPANS_H
#define MAP_TILE_SPANS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

/* Sets count pixels to value with plain vector stores: for the rows of a
 * few thousand bytes a map redraw clears, the library's string instruction
 * is slower on some processors. */
void fill_pixels(uint32_t *dst, uint32_t value, size_t count);

class TileSpans {
public:
    struct Span {
        uint16_t row;           // row within the tile
        uint8_t column, length; // first column and length
    };
    /* Adds the next tile from its run record: ny rows from row oy, each
     * alternating clear and opaque run lengths (bytes) that add up to nx,
     * from column ox; null runs for a tile with no opaque pixel. */
    void add(int ox, int oy, int nx, int ny, const unsigned char *runs);
    // Forgets every tile.
    void clear();
    // How many tiles were added.
    int tiles() const { return int(first_.size()) - 1; }
    // The spans of a tile, rows from the top: [begin, end).
    const Span *begin(int tile) const { return spans_.data() + first_[tile]; }
    // One past the last span of a tile.
    const Span *end(int tile) const { return spans_.data() + first_[tile + 1]; }
    /* How many of the tile's pixels are opaque. */
    int opaque_pixels(int tile) const { return tile >= 0 && tile < tiles() ? int(opaque_[tile]) : 0; }
    /* Copies the opaque pixels of tile, whose top left pixel is src (rows
     * src_stride pixels apart), so that its top left lands at (x, y) of dst
     * (w x h pixels, rows dst_stride pixels apart), clipped to dst. */
    void copy(int tile, const uint32_t *src, ptrdiff_t src_stride, uint32_t *dst, ptrdiff_t dst_stride, int w,
              int h, int x, int y) const;

private:
    std::vector<Span> spans_;
    std::vector<uint32_t> first_ = {0};    // tile t's spans: first_[t] .. first_[t + 1]
    std::vector<uint16_t> right_, bottom_; // one past the last opaque column and row
    std::vector<uint32_t> opaque_;
};

#endif
