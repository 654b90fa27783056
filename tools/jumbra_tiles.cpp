/* Draws Umbra's tile sets and writes their tile maps from the game's own
 * glyph mapping, so the two cannot drift apart.
 *
 *   jumbra_tiles OUTDIR
 *
 * writes umbra16.png/.txt (flat, opaque, 16x16), umbrat.png/.txt (16x16
 * on a key colour for transparency) and umbra3d.png/.txt (24x32 blocks
 * that overlap their neighbours). */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "glyphs.h"

using namespace jumbra;

namespace {

// Builds one list of tiles, each pairing the text of a tile map entry with a function that paints
// it, and renders that list three times, once per set. make_tiles walks the glyph mapping and
// picks a painter by class and name; the painters draw a 16x16 design at an offset on a Canvas.
// write_set gives each tile a canvas of its own, adds depth to blocks in the spread set, copies
// the result into one sheet and saves it with a text file. A tile's number is its position in the
// list, so picture and map agree only while both go through the list in the same order.
struct Rgb {
    unsigned char r, g, b;
};
constexpr Rgb KEY{255, 0, 255}; /* never used in a picture */
constexpr Rgb BLACK{0, 0, 0};

// Takes 0xRRGGBB and drops higher bits. Callers shift a glyph's rgbsym right by 8 first, because
// its low byte is the character: 0xFF804040 becomes 0xFF8040, that is 255, 128, 64.
Rgb rgb(uint32_t c)
{
    return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}
// Factors below 1 darken, above 1 lighten. The cap at 254 keeps a shaded colour from ever
// equalling KEY, which has two channels at 255: 200 at 1.4 would be 280 and becomes 254.
Rgb shade(Rgb c, double f)
{
    auto s = [f](int v) { return uint8_t(std::clamp(int(v * f), 0, 254)); };
    return {s(c.r), s(c.g), s(c.b)};
}

/* One tile being drawn, in a 16x16 design space scaled to the tile. */
class Canvas {
public:
    Canvas(int w, int h, Rgb bg) : w_(w), h_(h), px_(size_t(w * h), bg) {}
    // Pixels outside the canvas are dropped, and rect and line rely on that instead of clipping.
    // The check is against the canvas, not the 16x16 design, so on a 24x32 tile a shape that is
    // too wide would spill over rather than be cut.
    void set(int x, int y, Rgb c)
    {
        if (x >= 0 && y >= 0 && x < w_ && y < h_)
            px_[size_t(y * w_ + x)] = c;
    }
    void rect(int x, int y, int w, int h, Rgb c)
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                set(i, j, c);
    }
    // Tests the centre of each pixel, so a whole-number centre lies between two pixels and the
    // shape comes out symmetric: cx 8 with rx 2 covers columns 6 to 9. The radii must not be zero.
    void ellipse(double cx, double cy, double rx, double ry, Rgb c)
    {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1.0)
                    set(x, y, c);
            }
    }
    // Takes one step per pixel along the longer axis and includes both ends: from (0,0) to (4,2)
    // the rows are 0, 0, 1, 1, 2. When both ends are the same point n is 0, and the test on n
    // avoids dividing by it.
    void line(int x0, int y0, int x1, int y1, Rgb c)
    {
        int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= n; ++i)
            set(x0 + (n ? (x1 - x0) * i / n : 0), y0 + (n ? (y1 - y0) * i / n : 0), c);
    }
    int w() const { return w_; }
    int h() const { return h_; }
    // Does not check its arguments, unlike set; the caller has to stay inside the canvas.
    Rgb at(int x, int y) const { return px_[size_t(y * w_ + x)]; }

private:
    int w_, h_;
    std::vector<Rgb> px_;
};

/* What a tile shows, drawn into a 16x16 area at (ox, oy) of the canvas. */
using Painter = std::function<void(Canvas &, int ox, int oy)>;

// The same tiles serve all three sets, so a painter must work from the offset it is given and not
// assume the size of the canvas.
struct Tile {
    std::string descs; /* tile map text: alternatives split by "/" */
    Painter paint;
    bool ground;           /* fills its cell (floors, walls): no key colour around it */
    bool block;            /* stands up in the 3D set (walls, doors) */
    bool on_floor = false; /* an object: lies on a floor in the opaque set, not on black */
};

/* ---- creatures ---- */

enum Shape { HUMANOID, SMALL_HUMANOID, QUADRUPED, FELINE, INSECT, BLOB, EYE, BIRD, LIZARD, RODENT, BUG };

// The letter is the map symbol of a whole class, so its members share an outline and differ by
// colour. A letter not listed gets BUG, so a new class still has a picture.
Shape shape_of(char letter)
{
    switch (letter) {
    case '@':
        return HUMANOID;
    case 'G':
    case 'h':
    case 'k':
    case 'o':
    case 'i':
        return SMALL_HUMANOID;
    case 'd':
        return QUADRUPED;
    case 'f':
        return FELINE;
    case 'a':
        return INSECT;
    case 'b':
        return BLOB;
    case 'e':
        return EYE;
    case 'c':
        return BIRD;
    case ':':
        return LIZARD;
    case 'r':
        return RODENT;
    default:
        return BUG;
    }
}

// Draws back to front: later shapes cover earlier ones, so eyes and other details come last within
// a case.
void creature(Canvas &c, int ox, int oy, Shape s, Rgb col, bool dead)
{
    Rgb dark = shade(col, 0.6), eye = dead ? Rgb{200, 0, 0} : Rgb{250, 250, 250};
    // These helpers take design coordinates from 0 to 15 and add the tile's offset, which keeps
    // the numbers below independent of where the design lands.
    auto E = [&](double cx, double cy, double rx, double ry, Rgb k) {
        c.ellipse(ox + cx, oy + cy, rx, ry, k);
    };
    auto R = [&](int x, int y, int w, int h, Rgb k) { c.rect(ox + x, oy + y, w, h, k); };
    auto Ln = [&](int x0, int y0, int x1, int y1, Rgb k) { c.line(ox + x0, oy + y0, ox + x1, oy + y1, k); };
    // The outline is the same for every shape, so corpses of different classes can be told apart
    // only by colour.
    if (dead) {
        /* lying down, in a little pool */
        E(8, 12, 7, 2.5, Rgb{120, 10, 10});
        E(7, 10.5, 5, 2.2, shade(col, 0.7));
        E(12, 10, 2, 1.8, shade(col, 0.8));
        c.set(ox + 12, oy + 9, eye);
        c.set(ox + 13, oy + 10, eye);
        return;
    }
    // No default: shape_of returns nothing but the shapes handled here. A new enumerator needs a
    // case, or its creatures stay blank.
    switch (s) {
    case HUMANOID:
        E(8, 3.5, 2.5, 2.5, Rgb{240, 200, 160});
        R(5, 6, 6, 5, col);
        Ln(4, 7, 2, 11, col);
        Ln(11, 7, 13, 11, col);
        R(5, 11, 2, 4, dark);
        R(9, 11, 2, 4, dark);
        c.set(ox + 7, oy + 3, BLACK);
        c.set(ox + 9, oy + 3, BLACK);
        break;
    case SMALL_HUMANOID:
        E(8, 6, 2.2, 2.2, Rgb{220, 180, 140});
        Ln(5, 4, 8, 1, col);
        Ln(8, 1, 11, 4, col);
        // Drawn after the head so that the brim covers the upper part of it.
        R(6, 4, 5, 1, col); /* hat */
        R(5, 8, 6, 4, col);
        R(5, 12, 2, 3, dark);
        R(9, 12, 2, 3, dark);
        c.set(ox + 7, oy + 6, BLACK);
        c.set(ox + 9, oy + 6, BLACK);
        break;
    case QUADRUPED:
        E(7, 9, 5, 2.5, col);
        E(12.5, 6.5, 2.5, 2, col);
        R(3, 11, 1, 4, dark);
        R(5, 11, 1, 4, dark);
        R(9, 11, 1, 4, dark);
        R(11, 11, 1, 4, dark);
        Ln(2, 8, 0, 5, col);
        c.set(ox + 13, oy + 6, BLACK);
        c.set(ox + 14, oy + 4, dark);
        break;
    case FELINE:
        E(7, 10, 4.5, 2.5, col);
        E(12, 7, 2.5, 2.5, col);
        Ln(10, 4, 11, 6, col);
        Ln(14, 4, 13, 6, col);
        R(4, 12, 1, 3, dark);
        R(9, 12, 1, 3, dark);
        Ln(2, 9, 1, 4, col);
        c.set(ox + 11, oy + 7, Rgb{40, 200, 40});
        c.set(ox + 13, oy + 7, Rgb{40, 200, 40});
        break;
    case INSECT:
        E(4, 9, 2, 2, col);
        E(8, 9, 2, 2, col);
        E(12, 9, 2.5, 2.5, col);
        // Two pairs of legs, each leaving the body at one point and spreading to x - 2 and x + 1
        // at the ground.
        for (int x : {4, 8}) {
            Ln(x, 10, x - 2, 14, dark);
            Ln(x, 10, x + 1, 14, dark);
        }
        Ln(13, 7, 15, 4, dark);
        Ln(12, 7, 12, 4, dark);
        c.set(ox + 13, oy + 9, eye);
        break;
    case BLOB:
        E(8, 10, 6, 4.5, col);
        E(8, 8, 3, 2, shade(col, 1.3));
        c.set(ox + 6, oy + 9, BLACK);
        c.set(ox + 10, oy + 9, BLACK);
        break;
    case EYE:
        E(8, 8, 6, 6, Rgb{235, 235, 235});
        // Largest first, since each circle covers the middle of the one before.
        E(8, 8, 3.2, 3.2, col);
        E(8, 8, 1.5, 1.5, BLACK);
        break;
    case BIRD:
        E(7, 9, 4, 3, col);
        E(11, 5, 2, 2, col);
        Ln(13, 5, 15, 6, Rgb{240, 160, 0});
        Ln(5, 12, 5, 15, Rgb{240, 160, 0});
        Ln(8, 12, 8, 15, Rgb{240, 160, 0});
        R(6, 3, 4, 1, Rgb{200, 0, 0});
        c.set(ox + 11, oy + 4, BLACK);
        break;
    case LIZARD:
        E(8, 10, 5, 1.8, col);
        E(13.5, 9.5, 1.8, 1.5, col);
        Ln(3, 10, 0, 12, col);
        Ln(6, 11, 5, 13, dark);
        Ln(10, 11, 11, 13, dark);
        c.set(ox + 14, oy + 9, BLACK);
        break;
    case RODENT:
        E(8, 10, 4, 2.5, col);
        E(12, 9, 2, 1.8, col);
        E(11, 7, 1, 1, shade(col, 1.2));
        Ln(4, 10, 0, 13, Rgb{230, 150, 150});
        c.set(ox + 13, oy + 9, BLACK);
        break;
    case BUG:
        R(4, 6, 8, 6, col);
        for (int y : {7, 10}) {
            Ln(2, y, 4, y, dark);
            Ln(12, y, 14, y, dark);
        }
        c.set(ox + 6, oy + 7, eye);
        c.set(ox + 9, oy + 7, eye);
        break;
    }
}

/* ---- things ---- */

void object(Canvas &c, int ox, int oy, const std::string &cls, const std::string &name, Rgb col)
{
    // Class and item names are compared with the texts of the glyph mapping, so a name changed
    // there silently falls through to the general picture. An empty name, used for the "*"
    // entries, selects that general picture of the class.
    auto R = [&](int x, int y, int w, int h, Rgb k) { c.rect(ox + x, oy + y, w, h, k); };
    auto E = [&](double cx, double cy, double rx, double ry, Rgb k) {
        c.ellipse(ox + cx, oy + cy, rx, ry, k);
    };
    auto Ln = [&](int x0, int y0, int x1, int y1, Rgb k) { c.line(ox + x0, oy + y0, ox + x1, oy + y1, k); };
    Rgb steel{200, 210, 220}, wood{140, 90, 40}, dark = shade(col, 0.6);
    if (cls == "weapons") {
        // Length of the diagonal in pixels. From (3,13) a dagger reaches (9,7) and a long sword
        // (14,2); names not listed get 9 and end at (12,4). The mace below ignores it.
        int len = name == "dagger" ? 6 : name == "long sword" ? 11 : name == "spear" ? 12 : 9;
        if (name == "mace") {
            Ln(3, 13, 9, 7, wood);
            E(10.5, 5.5, 2.8, 2.8, steel);
        } else if (name == "spear") {
            Ln(2, 14, 2 + len, 14 - len, wood);
            Ln(12, 4, 14, 1, steel);
            Ln(13, 4, 14, 2, steel);
        } else {
            Ln(3, 13, 3 + len, 13 - len, steel);
            // A second, darker line one pixel to the right gives the blade thickness. A long sword
            // then ends in column 15, the last one of the design, so 11 is the longest that fits.
            Ln(4, 13, 4 + len, 13 - len, shade(steel, 0.8));
            Ln(2, 10, 6, 14, Rgb{180, 140, 40});
            c.set(ox + 2, oy + 14, wood);
        }
    } else if (cls == "armour") {
        if (name == "orcish helm") {
            E(8, 8, 5, 4.5, col);
            R(3, 9, 11, 1, dark);
            R(5, 10, 6, 2, BLACK);
        } else if (name == "leather gloves") {
            R(4, 6, 4, 7, col);
            R(9, 6, 4, 7, col);
            R(4, 4, 1, 2, col);
            R(9, 4, 1, 2, col);
        } else if (name == "low boots") {
            R(3, 6, 3, 7, col);
            R(3, 12, 5, 2, col);
            R(9, 6, 3, 7, col);
            R(9, 12, 5, 2, col);
        } else if (name == "small shield") {
            E(8, 8, 5.5, 6, col);
            E(8, 8, 3, 3.5, dark);
            E(8, 8, 1, 1, steel);
        } else {
            // Body, two sleeves and a neck opening stand for all armour not named above; ring mail
            // adds a dot at every second pixel.
            R(4, 4, 8, 9, col);
            R(2, 4, 2, 4, col);
            R(12, 4, 2, 4, col);
            R(7, 4, 2, 2, BLACK);
            if (name == "ring mail")
                for (int y = 6; y < 13; y += 2)
                    for (int x = 5; x < 12; x += 2)
                        c.set(ox + x, oy + y, dark);
        }
    } else if (cls == "comestibles") {
        if (name == "apple") {
            E(8, 9, 4.5, 4.5, col);
            Ln(8, 4, 9, 2, wood);
            E(10, 3.5, 1.5, 0.8, Rgb{40, 160, 40});
        } else if (name == "slime mold") {
            E(8, 10, 5, 3.5, col);
            E(6, 9, 1, 1, shade(col, 1.4));
        } else {
            R(3, 6, 10, 7, Rgb{200, 170, 110});
            R(3, 8, 10, 2, Rgb{180, 40, 40});
        }
    } else if (cls == "coins") {
        E(6, 11, 3.5, 2, col);
        E(10, 11, 3.5, 2, col);
        E(8, 8.5, 3.5, 2, shade(col, 1.1));
        c.set(ox + 8, oy + 8, dark);
    } else if (cls == "rings") {
        E(8, 9, 4, 4, col);
        // The hole is painted black because a canvas cannot bring back what was underneath; it
        // stays black on a floor or on the key colour too.
        E(8, 9, 2.2, 2.2, BLACK);
        E(8, 4.5, 1.5, 1.5, Rgb{120, 220, 255});
    } else if (cls == "amulets") {
        Ln(4, 2, 8, 9, Rgb{200, 180, 80});
        Ln(12, 2, 8, 9, Rgb{200, 180, 80});
        E(8, 11, 2.5, 2.5, col);
    } else if (cls == "tools") {
        R(3, 7, 10, 6, col);
        R(3, 7, 10, 1, dark);
        R(7, 5, 2, 2, dark);
    } else if (cls == "potions") {
        E(8, 11, 4, 3.5, col);
        R(7, 4, 2, 4, Rgb{200, 220, 230});
        R(6, 3, 4, 1, wood);
    } else if (cls == "scrolls") {
        R(4, 5, 8, 7, Rgb{240, 235, 210});
        E(4, 8.5, 1.2, 3.5, dark);
        E(12, 8.5, 1.2, 3.5, dark);
        for (int y = 6; y < 11; y += 2)
            Ln(6, y, 10, y, Rgb{90, 90, 90});
    } else if (cls == "spellbooks") {
        R(3, 4, 10, 9, col);
        R(4, 5, 1, 7, Rgb{230, 230, 230});
        E(9, 8, 1.5, 1.5, Rgb{250, 230, 80});
    } else if (cls == "wands") {
        Ln(3, 13, 12, 4, col);
        Ln(4, 13, 13, 4, dark);
        c.set(ox + 13, oy + 3, Rgb{255, 255, 200});
    } else if (cls == "gems and stones") {
        // Four lines make the outline of the diamond, and the ellipse fills its middle.
        Ln(8, 3, 13, 8, col);
        Ln(13, 8, 8, 13, col);
        Ln(8, 13, 3, 8, col);
        Ln(3, 8, 8, 3, col);
        E(8, 8, 3, 3, shade(col, 0.8));
    } else {
        // Reached by a class that none of the branches above names, so every object gets some
        // picture.
        E(8, 9, 6, 5.5, col);
        E(6, 7, 1.5, 1.2, shade(col, 1.2));
    }
}

/* ---- the dungeon ---- */

void floor_tile(Canvas &c, int ox, int oy, Rgb base, bool dots)
{
    c.rect(ox, oy, 16, 16, base);
    // The dots lie in rows 2, 7 and 12. Because of y % 3 they start at columns 3, 2 and 1, which
    // slants the pattern so that it doesn't look like a grid.
    if (dots)
        for (int y = 2; y < 16; y += 5)
            for (int x = 1 + y % 3; x < 16; x += 5)
                c.set(ox + x, oy + y, shade(base, 1.5));
}

void wall(Canvas &c, int ox, int oy, const std::string &name)
{
    Rgb stone{110, 110, 120}, mortar{60, 60, 66};
    c.rect(ox, oy, 16, 16, stone);
    // Courses of 4 pixels with joints 8 apart, moved by half a brick in every other course:
    // columns 0 and 8, then 4 and 12. Mortar is drawn on the top and left of each brick only, so
    // neighbouring cells join with a single line and the pattern runs on across them.
    for (int y = 0; y < 16; y += 4) {
        c.rect(ox, oy + y, 16, 1, mortar);
        for (int x = (y / 4) % 2 ? 4 : 0; x < 16; x += 8)
            c.rect(ox + x, oy + y, 1, 4, mortar);
    }
    /* corners and tees get a darker post where the walls meet */
    if (name.find("corner") != std::string::npos || name.find("tee") != std::string::npos ||
        name == "cross wall")
        c.rect(ox + 6, oy + 6, 4, 4, Rgb{80, 80, 90});
}

void feature(Canvas &c, int ox, int oy, const std::string &name, Rgb col)
{
    auto R = [&](int x, int y, int w, int h, Rgb k) { c.rect(ox + x, oy + y, w, h, k); };
    auto E = [&](double cx, double cy, double rx, double ry, Rgb k) {
        c.ellipse(ox + cx, oy + cy, rx, ry, k);
    };
    auto Ln = [&](int x0, int y0, int x1, int y1, Rgb k) { c.line(ox + x0, oy + y0, ox + x1, oy + y1, k); };
    Rgb floor{70, 70, 76}, wood{150, 95, 45};
    // The first matching branch wins, and many of them look for part of a name, so their order
    // matters. The wall test leaves out names that also mention a door or a drawbridge, which are
    // meant for the branches further down.
    if (name == "stone" || name == "unexplored area" || name == "air") {
        R(0, 0, 16, 16, name == "air" ? Rgb{150, 200, 240} : BLACK);
    } else if (name.find("wall") != std::string::npos && name.find("door") == std::string::npos &&
               name.find("drawbridge") == std::string::npos) {
        wall(c, ox, oy, name);
    } else if (name.find("corner") != std::string::npos) {
        wall(c, ox, oy, name);
    } else if (name == "floor of a room" || name == "dark part of a room" || name == "doorway") {
        floor_tile(c, ox, oy, name == "dark part of a room" ? Rgb{35, 35, 40} : floor, true);
        if (name == "doorway")
            R(0, 0, 16, 2, wood), R(0, 14, 16, 2, wood);
    } else if (name.find("corridor") != std::string::npos) {
        /* trodden earth with loose pebbles: no courses or joints, so it never reads as a wall */
        Rgb earth = name == "lit corridor" ? Rgb{96, 84, 66} : Rgb{58, 51, 42};
        R(0, 0, 16, 16, earth);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // A hash of the position instead of random numbers, so every run gives the same
                // pebbles. Both products stay within int for x and y up to 15, and the sign no
                // longer matters once they are unsigned. At (0,0) the hash is 0, divisible by 11,
                // so that pixel is a light one.
                unsigned h = unsigned(x * 73856093) ^ unsigned(y * 19349663);
                if (h % 11 == 0)
                    c.set(ox + x, oy + y, shade(earth, 1.35));
                else if (h % 13 == 0)
                    c.set(ox + x, oy + y, shade(earth, 0.7));
            }
    } else if (name.find("closed door") != std::string::npos ||
               name.find("raised drawbridge") != std::string::npos) {
        R(0, 0, 16, 16, Rgb{60, 40, 20});
        R(2, 1, 12, 15, wood);
        // Joints between the planks, at columns 5, 9 and 13.
        for (int x = 5; x < 14; x += 4)
            R(x, 1, 1, 15, shade(wood, 0.7));
        E(11, 9, 1, 1, Rgb{230, 200, 60});
    } else if (name.find("open door") != std::string::npos ||
               name.find("lowered drawbridge") != std::string::npos) {
        floor_tile(c, ox, oy, floor, false);
        R(0, 0, 3, 16, wood);
        Ln(3, 1, 7, 4, shade(wood, 0.8));
        Ln(3, 15, 7, 12, shade(wood, 0.8));
        R(6, 4, 1, 9, wood);
    } else if (name.find("staircase") != std::string::npos || name.find("ladder") != std::string::npos) {
        floor_tile(c, ox, oy, floor, false);
        // Any "up" in the name counts; all other names in this branch are drawn going down.
        bool up = name.find("up") != std::string::npos;
        Rgb step = name.find("ladder") != std::string::npos ? wood : Rgb{190, 190, 200};
        // Each step is 2 pixels further right and narrower at both ends of the count: widths 12,
        // 10, 8, 6. Going up they lie at rows 12, 9, 6, 3, going down at 3, 6, 9, 12.
        for (int i = 0; i < 4; ++i)
            R(2 + i * 2, up ? 12 - i * 3 : 3 + i * 3, 12 - i * 2, 2, step);
        // An arrow in three lines with its tip at (13,2) for up and (13,6) for down. The two barbs
        // start at row 4 either way, so only their end moves.
        Ln(13, up ? 6 : 2, 13, up ? 2 : 6, Rgb{250, 250, 120});
        Ln(11, up ? 4 : 4, 13, up ? 2 : 6, Rgb{250, 250, 120});
        Ln(15, up ? 4 : 4, 13, up ? 2 : 6, Rgb{250, 250, 120});
    } else if (name == "fountain" || name == "sink") {
        floor_tile(c, ox, oy, floor, false);
        E(8, 10, 6, 4, Rgb{150, 150, 160});
        E(8, 10, 4.5, 2.8, col);
        Ln(8, 9, 8, 3, Rgb{160, 200, 255});
        c.set(ox + 7, oy + 3, Rgb{160, 200, 255});
        c.set(ox + 9, oy + 3, Rgb{160, 200, 255});
    } else if (name == "water" || name == "deep water" || name == "molten lava" || name == "ice") {
        R(0, 0, 16, 16, col);
        // Wave lines near rows 3, 8 and 13, stepping down a pixel for every other group of three
        // columns.
        for (int y = 3; y < 16; y += 5)
            for (int x = 0; x < 16; ++x)
                c.set(ox + x, oy + y + ((x / 3) % 2), shade(col, 1.4));
    } else if (name == "altar" || name == "throne" || name == "grave") {
        floor_tile(c, ox, oy, floor, false);
        if (name == "altar")
            R(2, 7, 12, 5, Rgb{200, 200, 200}), R(3, 12, 2, 3, Rgb{150, 150, 150}),
                R(11, 12, 2, 3, Rgb{150, 150, 150});
        else if (name == "throne")
            R(4, 2, 8, 12, Rgb{200, 170, 30}), R(5, 7, 6, 3, Rgb{160, 20, 20});
        else
            R(5, 3, 6, 11, Rgb{170, 170, 170}), R(7, 5, 2, 6, Rgb{90, 90, 90}),
                R(5, 7, 6, 2, Rgb{90, 90, 90});
    } else if (name == "tree") {
        R(0, 0, 16, 16, Rgb{20, 60, 20});
        E(8, 6, 6, 5, Rgb{40, 140, 40});
        R(7, 10, 2, 5, Rgb{100, 60, 20});
    } else if (name == "iron bars") {
        R(0, 0, 16, 16, BLACK);
        for (int x = 1; x < 16; x += 3)
            R(x, 0, 1, 16, col);
        R(0, 4, 16, 1, col);
        R(0, 11, 16, 1, col);
    } else {
        // Features without a picture of their own get a disc in their glyph's colour, so each
        // still has a tile.
        R(0, 0, 16, 16, Rgb{60, 60, 70});
        E(8, 8, 5, 5, col);
    }
}

void trap(Canvas &c, int ox, int oy)
{
    floor_tile(c, ox, oy, Rgb{70, 70, 76}, false);
    // Three spikes sharing their feet: the left foot is at 2, 6 and 10, the tip 2 pixels and the
    // right foot 4 pixels further on.
    for (int i = 0; i < 3; ++i)
        c.line(ox + 2 + i * 4, oy + 13, ox + 4 + i * 4, oy + 6, Rgb{200, 200, 210}),
            c.line(ox + 4 + i * 4, oy + 6, ox + 6 + i * 4, oy + 13, Rgb{200, 200, 210});
}

void burst(Canvas &c, int ox, int oy, Rgb col)
{
    // Eight rays, 45 degrees apart. The conversion to int cuts towards zero, so the diagonal ones
    // reach 4 pixels each way (7 * 0.707 is 4.9) and all sides stay symmetric.
    for (int k = 0; k < 8; ++k) {
        double a = k * M_PI / 4;
        c.line(ox + 8, oy + 8, ox + 8 + int(7 * std::cos(a)), oy + 8 + int(7 * std::sin(a)), col);
    }
    c.ellipse(ox + 8, oy + 8, 3.5, 3.5, shade(col, 1.3));
}

/* ---- the tile list ---- */

std::string esc(const std::string &s)
{
    // Comma, slash and double quote have a meaning in the tile map: they part fields, part
    // alternatives and enclose the whole text. The backslash is escaped as well, since it marks
    // the others. Apply this to single names before joining them, never to a finished description.
    std::string out;
    for (char ch : s) {
        if (ch == ',' || ch == '/' || ch == '\\' || ch == '"')
            out += '\\';
        out += ch;
    }
    return out;
}

std::vector<Tile> make_tiles()
{
    std::vector<Tile> tiles;
    // The numbers 0, 6 and 7 used on this list below must follow the order in which glyph_mapping
    // returns its parts. Each submapping used for a colour must have at least one glyph, and the
    // glyph descriptions tested for a digit must not be empty, because front and back are called
    // without a check.
    const auto &maps = glyph_mapping();
    const Mapping &mon = maps[0];
    const char *views[] = {"living", "pet", "detected", "ridden"};
    // Joins four descriptions with slashes, "monster,living,..." to "monster,ridden,...", so that
    // one picture serves all four views. It escapes the class itself but takes `what` as it is,
    // because that may be the wildcard "*"; a name has to be escaped by the caller.
    auto alts = [&](const std::string &cls, const std::string &what) {
        std::string s;
        for (const char *v : views)
            s += (s.empty() ? "" : "/") + std::string("monster,") + v + "," + esc(cls) + "," + what;
        return s;
    };
    /* every kind we play with has a picture; the rest of a class share one */
    for (size_t ci = 0; ci < mon.submappings.size(); ++ci) {
        const SubMapping &sm = mon.submappings[ci];
        char letter = char(sm.symdef.rgbsym & 0xff);
        Shape shape = shape_of(letter);
        for (const SymDef &g : sm.glyphs) {
            // A description ending in a digit gets no tile of its own and is left to the "*" entry
            // of its class.
            if (std::isdigit(static_cast<unsigned char>(g.description.back())))
                continue;
            Rgb col = rgb(g.rgbsym >> 8);
            // The painter keeps copies of shape and colour, because it runs in write_set, long
            // after the variables of this loop are gone.
            tiles.push_back({alts(sm.symdef.description, esc(g.description)),
                             [=](Canvas &c, int x, int y) { creature(c, x, y, shape, col, false); }, false,
                             false});
        }
        // The shared picture takes the colour of the last glyph of the class, a little darker than
        // that glyph's own.
        Rgb col = shade(rgb(sm.glyphs.back().rgbsym >> 8), 0.85);
        tiles.push_back({alts(sm.symdef.description, "*"),
                         [=](Canvas &c, int x, int y) { creature(c, x, y, shape, col, false); }, false,
                         false});
    }
    tiles.push_back({"invisible,remembered,unseen monster",
                     [](Canvas &c, int x, int y) {
                         c.ellipse(x + 8, y + 8, 5, 6, Rgb{120, 120, 130});
                         c.ellipse(x + 8, y + 8, 3, 4, Rgb{70, 70, 80});
                     },
                     false, false});
    // One corpse per class, in the colour of its first glyph. The shape is handed over only
    // because creature requires it; the dead picture doesn't use it.
    for (const SubMapping &sm : mon.submappings) {
        Shape shape = shape_of(char(sm.symdef.rgbsym & 0xff));
        Rgb col = rgb(sm.glyphs.front().rgbsym >> 8);
        tiles.push_back({"monster,corpse," + esc(sm.symdef.description) + ",*",
                         [=](Canvas &c, int x, int y) { creature(c, x, y, shape, col, true); }, false,
                         false});
    }
    const Mapping &obj = maps[6];
    for (const SubMapping &sm : obj.submappings) {
        std::string cls = sm.symdef.description;
        for (const SymDef &g : sm.glyphs) {
            if (std::isdigit(static_cast<unsigned char>(g.description.back())))
                continue;
            Rgb col = rgb(g.rgbsym >> 8);
            std::string name = g.description;
            // Here the painter holds its own copies of the class and item name, which object
            // compares when it draws. The last value marks the tile as lying on a floor.
            tiles.push_back({"object," + esc(cls) + "," + esc(name),
                             [=](Canvas &c, int x, int y) { object(c, x, y, cls, name, col); }, false, false,
                             true});
        }
        Rgb col = rgb(sm.glyphs.back().rgbsym >> 8);
        tiles.push_back({"object," + esc(cls) + ",*",
                         [=](Canvas &c, int x, int y) { object(c, x, y, cls, "", col); }, false, false,
                         true});
    }
    const Mapping &dun = maps[7];
    for (const SymDef &g : dun.submappings[0].glyphs) {
        std::string name = g.description;
        Rgb col = rgb(g.rgbsym >> 8);
        // The first part repeats the test by which feature draws a wall, so the two need to be
        // changed together; closed doors and trees are added. Whatever is a block must paint its
        // whole 16x16 area, see write_set.
        bool block = (name.find("wall") != std::string::npos && name.find("door") == std::string::npos &&
                      name.find("drawbridge") == std::string::npos) ||
                     name.find("corner") != std::string::npos ||
                     name.find("closed door") != std::string::npos || name == "tree";
        tiles.push_back({"dungeon,map feature," + esc(name),
                         [=](Canvas &c, int x, int y) { feature(c, x, y, name, col); }, true, block});
    }
    tiles.push_back({"dungeon,trap,*", [](Canvas &c, int x, int y) { trap(c, x, y); }, true, false});
    tiles.push_back({"dungeon,effect,*",
                     [](Canvas &c, int x, int y) {
                         c.line(x + 2, y + 14, x + 13, y + 1, Rgb{255, 255, 160});
                         c.line(x + 3, y + 14, x + 14, y + 1, Rgb{255, 200, 60});
                     },
                     false, false});
    tiles.push_back(
        {"dungeon,unexplored,*", [](Canvas &c, int x, int y) { c.rect(x, y, 16, 16, BLACK); }, true, false});
    // Starts behind the four groups given tiles above: features, traps, effects and unexplored. A
    // group put in before them in the mapping would shift this number.
    for (size_t s = 4; s < dun.submappings.size(); ++s) {
        const SubMapping &sm = dun.submappings[s];
        Rgb col = rgb(sm.symdef.rgbsym >> 8);
        if (sm.symdef.description == "warning")
            tiles.push_back({"dungeon,warning,*",
                             [](Canvas &c, int x, int y) {
                                 c.ellipse(x + 8, y + 8, 5, 5, Rgb{220, 40, 40});
                                 c.rect(x + 7, y + 4, 2, 5, Rgb{255, 255, 255});
                                 c.rect(x + 7, y + 10, 2, 2, Rgb{255, 255, 255});
                             },
                             false, false});
        else if (sm.symdef.description == "engulfing")
            tiles.push_back({"dungeon,engulfing,*",
                             [=](Canvas &c, int x, int y) {
                                 // Fills the cell before the disc is drawn, so nothing of the
                                 // background shows at the corners.
                                 c.rect(x, y, 16, 16, shade(col, 0.6));
                                 c.ellipse(x + 8, y + 8, 6, 6, col);
                             },
                             true, false});
        else
            tiles.push_back({"dungeon," + esc(sm.symdef.description) + ",*",
                             [=](Canvas &c, int x, int y) { burst(c, x, y, col); }, false, false});
    }
    return tiles;
}

/* ---- writing a set ---- */

struct SetKind {
    // The file name without its ending, used for both the picture and the map.
    const char *base;
    int w, h;
    // `transparent` makes KEY the background instead of black and leaves out the floor under
    // objects; `spread` raises blocks above their cell.
    bool transparent, spread;
    const char *title;
};

// Returns false at the first failure. The picture is written before the map, so a failure with the
// map leaves a new picture without a matching text.
bool write_set(const std::string &dir, const SetKind &k, const std::vector<Tile> &tiles)
{
    int n = int(tiles.size());
    int per_row = 1;
    // The smallest square that holds all tiles: 10 tiles give 4 per row, and rounding up, (4 + 10
    // - 1) / 4, gives 3 rows. Places left over at the end keep the background.
    while (per_row * per_row < n)
        ++per_row;
    int rows = (per_row + n - 1) / per_row;
    Rgb bg = k.transparent ? KEY : BLACK;
    Canvas img(per_row * k.w, rows * k.h, bg);
    for (int t = 0; t < n; ++t) {
        // A canvas of its own cuts off anything a painter draws too far out, so it can't reach the
        // neighbouring tile in the sheet.
        Canvas tile(k.w, k.h, bg);
        /* spread tiles stand on the lower left 16x16; blocks rise above it */
        int ox = 0, oy = k.h - 16;
        if (k.spread && tiles[t].block) {
            // The design is painted once, flat, and then serves as the texture of all three faces.
            // It has to cover the whole square: background left showing would be shaded like the
            // rest, and a shaded KEY is no longer the key colour.
            Canvas top(16, 16, bg);
            tiles[t].paint(top, 0, 0);
            /* A block rises only over the lowest part of the cell behind it,
             * so that what stands there (stairs, the hero, things) stays in
             * view above a wall in front of it. */
            int rise = std::min(k.h - 16, 6), side = std::min(k.w - 16, 6), base = k.h - 16 - rise;
            // For 24x32, rise and side are both 6 and base is 10: the top takes rows 10 to 15 and
            // this front face rows 16 to 31.
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    tile.set(ox + x, oy + y, shade(top.at(x, y), 0.75)); /* front face */
            // Squeezes 16 rows into `rise`, here rows 0, 2, 5, 8, 10 and 13 of the design. The
            // furthest row is moved right by 6 pixels and the nearest by 1, which makes the top
            // lean back. If rise were 0 the loop would not run, so nothing is divided by zero.
            for (int y = 0; y < rise; ++y)                               /* top */
                for (int x = 0; x < 16; ++x)
                    tile.set(ox + x + side * (rise - y) / rise, base + y,
                             shade(top.at(x, y * 16 / rise), 1.1));
            // Repeats the last column of the design, each copy one pixel further right and, with 6
            // by 6, one pixel higher, so that the upper edge follows the slant of the top.
            for (int d = 0; d < side; ++d)
                for (int y = 0; y < 16; ++y) /* right face */
                    tile.set(ox + 16 + d, oy + y - (d + 1) * rise / side, shade(top.at(15, y), 0.55));
        } else {
            // Only in the opaque set; with a key colour the gaps must stay KEY so that what lies
            // beneath can show through.
            if (tiles[t].on_floor && !k.transparent)
                floor_tile(tile, ox, oy, Rgb{70, 70, 76}, true);
            tiles[t].paint(tile, ox, oy);
        }
        // Numbers run along the rows: with 4 per row, tile 5 is the second in the second row.
        int tx = (t % per_row) * k.w, ty = (t / per_row) * k.h;
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x)
                img.set(tx + x, ty + y, tile.at(x, y));
    }
    // No alpha channel: three bytes per pixel, and transparency rests on the key colour alone.
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, img.w(), img.h());
    // Rows may be padded, so each one is found by the stride and not by width times 3.
    int stride = gdk_pixbuf_get_rowstride(pb);
    guchar *pixels = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < img.h(); ++y)
        for (int x = 0; x < img.w(); ++x) {
            Rgb p = img.at(x, y);
            guchar *q = pixels + y * stride + x * 3;
            q[0] = p.r;
            q[1] = p.g;
            q[2] = p.b;
        }
    GError *err = nullptr;
    std::string png = dir + "/" + k.base + ".png";
    // The last nullptr ends the list of save options.
    bool ok = gdk_pixbuf_save(pb, png.c_str(), "png", &err, nullptr);
    g_object_unref(pb);
    if (!ok) {
        std::fprintf(stderr, "jumbra_tiles: %s: %s\n", png.c_str(), err ? err->message : "cannot write");
        if (err)
            g_error_free(err);
        return false;
    }
    std::string map = dir + "/" + k.base + ".txt";
    FILE *f = std::fopen(map.c_str(), "w");
    if (!f)
        return false;
    // The numbers below are positions in `tiles`, the same ones the sheet was laid out by.
    std::fprintf(f, "# %s: %d tiles of %dx%d, %d per row\n", k.title, n, k.w, k.h, per_row);
    for (int t = 0; t < n; ++t)
        std::fprintf(f, "tile %d \"%s\"\n", t, tiles[t].descs.c_str());
    // Output is buffered, so an error such as a full disk may show only on closing.
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Exit status 2 is for wrong use, 1 for a set that could not be written. The directory must
    // exist already, as nothing here creates it.
    if (argc != 2) {
        std::fprintf(stderr, "usage: jumbra_tiles OUTDIR\n");
        return 2;
    }
    // One list for all sets, so a given tile has the same number in each of them.
    std::vector<Tile> tiles = make_tiles();
    const SetKind sets[] = {{"umbra16", 16, 16, false, false, "Umbra 16x16"},
                            {"umbrat", 16, 16, true, false, "Umbra transparent"},
                            {"umbra3d", 24, 32, true, true, "Umbra 3D"}};
    // Stops at the first set that fails; those already written stay.
    for (const SetKind &k : sets)
        if (!write_set(argv[1], k, tiles))
            return 1;
    return 0;
}
