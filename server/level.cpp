/* Level generation: rooms in a three by three grid of regions, joined in
 * turn by corridors found with a breadth-first search through rock, so that
 * every room can be reached from the stairs. */
#include <algorithm>
#include <array>
#include <deque>

#include "game.h"

namespace jumbra {

// Each call steps the 64-bit state by a fixed odd constant, mixes a copy and returns 32 of its
// middle bits. The state alone decides what follows, so storing it in a save and setting it again
// continues the same sequence.
uint32_t Rng::next()
{
    /* splitmix64: small, fast and the same everywhere */
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
}

// A count of zero or less gives 0 and draws nothing from the generator.
int Rng::dice(int n, int sides)
{
    int total = 0;
    for (int i = 0; i < n; ++i)
        total += rnd(sides);
    return total;
}

// Coordinates outside the map count as blocked, so a caller may ask about the neighbours of an
// edge cell. The bounds test has to come before the cell is read.
bool passable(const Level &lev, int x, int y)
{
    if (x < 0 || y < 0 || x >= COLS || y >= ROWS)
        return false;
    const Cell &c = lev.at(x, y);
    switch (c.typ) {
    case T_ROOM:
    case T_CORR:
    case T_UPSTAIR:
    case T_DNSTAIR:
    case T_FOUNTAIN:
        return true;
    case T_DOOR:
        return c.door != D_CLOSED;
    default:
        return false;
    }
}

namespace {

// Writes the floor and a ring of wall one cell outside it, so the room must keep at least one cell
// from each map edge. Walls carry the room's index and light as well. Corners are tested first
// because a corner also satisfies the plain top, bottom, left and right tests.
void carve_room(Level &lev, const Room &r, int index)
{
    for (int y = r.ly - 1; y <= r.hy + 1; ++y)
        for (int x = r.lx - 1; x <= r.hx + 1; ++x) {
            Cell &c = lev.at(x, y);
            bool top = y == r.ly - 1, bottom = y == r.hy + 1, left = x == r.lx - 1, right = x == r.hx + 1;
            if (top && left)
                c.typ = T_TLCORN;
            else if (top && right)
                c.typ = T_TRCORN;
            else if (bottom && left)
                c.typ = T_BLCORN;
            else if (bottom && right)
                c.typ = T_BRCORN;
            else if (top || bottom)
                c.typ = T_HWALL;
            else if (left || right)
                c.typ = T_VWALL;
            else
                c.typ = T_ROOM;
            c.lit = r.lit;
            c.room = int8_t(index);
        }
}

/* A door on the wall of `a` that faces `b`, and the rock cell just outside. */
void door_spot(Rng &rng, const Room &a, const Room &b, int &dx, int &dy, int &ox, int &oy)
{
    // Sideways placement wins over up and down. With a's floor in columns 4 to 8 and b starting at
    // column 30, the door goes in column 9 and the corridor starts in column 10. The row is drawn
    // from a's floor rows, so a door never lands on a corner.
    if (b.lx > a.hx + 1) {
        dx = a.hx + 1;
        dy = a.ly + rng.rn2(a.hy - a.ly + 1);
        ox = dx + 1;
        oy = dy;
    } else if (b.hx < a.lx - 1) {
        dx = a.lx - 1;
        dy = a.ly + rng.rn2(a.hy - a.ly + 1);
        ox = dx - 1;
        oy = dy;
    } else if (b.ly > a.hy + 1) {
        dy = a.hy + 1;
        dx = a.lx + rng.rn2(a.hx - a.lx + 1);
        ox = dx;
        oy = dy + 1;
    } else {
        dy = a.ly - 1;
        dx = a.lx + rng.rn2(a.hx - a.lx + 1);
        ox = dx;
        oy = dy - 1;
    }
}

// Digs a shortest path between two cells, with no diagonal steps. It passes through rock and
// existing corridors but not walls, doors or floors. When no path exists it returns false and
// leaves the map unchanged.
bool dig_corridor(Level &lev, int sx, int sy, int tx, int ty)
{
    auto open = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= COLS || y >= ROWS)
            return false;
        Terrain t = lev.at(x, y).typ;
        return t == T_STONE || t == T_CORR;
    };
    if (!open(sx, sy) || !open(tx, ty))
        return false;
    // Holds the cell each cell was reached from, and -1 marks one not yet visited. The start
    // points to itself, which ends the walk back from the target.
    std::vector<int> from(ROWS * COLS, -1);
    std::deque<int> queue{sy * COLS + sx};
    from[sy * COLS + sx] = sy * COLS + sx;
    static const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    while (!queue.empty()) {
        int cur = queue.front();
        queue.pop_front();
        int cx = cur % COLS, cy = cur / COLS;
        if (cx == tx && cy == ty) {
            for (int p = cur;; p = from[p]) {
                lev.at(p % COLS, p / COLS).typ = T_CORR;
                if (from[p] == p)
                    break;
            }
            return true;
        }
        for (auto &d : dirs) {
            int nx = cx + d[0], ny = cy + d[1];
            if (open(nx, ny) && from[ny * COLS + nx] < 0) {
                from[ny * COLS + nx] = cur;
                queue.push_back(ny * COLS + nx);
            }
        }
    }
    return false;
}

void join(Rng &rng, Level &lev, int ia, int ib)
{
    const Room &a = lev.rooms[ia], &b = lev.rooms[ib];
    int adx, ady, aox, aoy, bdx, bdy, box, boy;
    door_spot(rng, a, b, adx, ady, aox, aoy);
    door_spot(rng, b, a, bdx, bdy, box, boy);
    // Doors are made after the corridor succeeds, so a failed attempt leaves no door opening onto
    // rock.
    if (!dig_corridor(lev, aox, aoy, box, boy))
        return;
    for (auto [x, y] : {std::array<int, 2>{adx, ady}, std::array<int, 2>{bdx, bdy}}) {
        Cell &c = lev.at(x, y);
        // A door shared with an earlier corridor keeps the state it was given then.
        if (c.typ == T_DOOR)
            continue;
        c.typ = T_DOOR;
        int r = rng.rn2(8);
        // Of the eight equal draws, 0 to 2 give an empty doorway, 3 a broken door, 4 and 5 an open
        // one, 6 and 7 a closed one.
        c.door = r < 3 ? D_NODOOR : r < 4 ? D_BROKEN : r < 6 ? D_OPEN : D_CLOSED;
    }
}

// Gives up after 50 draws and leaves the last position in x and y, which may not be plain floor; a
// caller that minds must check.
void random_spot(Rng &rng, const Level &lev, const Room &r, int &x, int &y)
{
    for (int tries = 0; tries < 50; ++tries) {
        x = r.lx + rng.rn2(r.hx - r.lx + 1);
        y = r.ly + rng.rn2(r.hy - r.ly + 1);
        if (lev.at(x, y).typ == T_ROOM)
            return;
    }
}

} // namespace

Level make_level(Rng &rng, int depth)
{
    Level lev;
    // Starts over until there are at least four rooms. After 20 attempts the last layout stands,
    // however few rooms it has.
    for (int attempt = 0; lev.rooms.size() < 4 && attempt < 20; ++attempt) {
        lev = Level();
        for (int region = 0; region < 9; ++region) {
            if (rng.rn2(100) >= 80)
                continue;
            // Regions are 26 columns by 7 rows. The offsets keep walls within columns 1 to 23 and
            // rows 1 to 5 of a region, so rock remains between neighbours for corridors.
            int rx = (region % 3) * 26, ry = (region / 3) * 7;
            int w = 3 + rng.rn2(10), h = 1 + rng.rn2(3);
            Room r;
            r.lx = rx + 2 + rng.rn2(26 - 4 - w);
            r.hx = r.lx + w - 1;
            r.ly = ry + 2 + rng.rn2(4 - h);
            r.hy = r.ly + h - 1;
            r.lit = rng.rn2(depth + 4) > 0;
            lev.rooms.push_back(r);
        }
    }
    if (lev.rooms.empty())
        lev.rooms.push_back({10, 5, 20, 8, true});
    // All rooms are carved before any corridor is dug, so that the search sees every wall and goes
    // round it.
    for (size_t i = 0; i < lev.rooms.size(); ++i)
        carve_room(lev, lev.rooms[i], int(i));
    for (size_t i = 0; i + 1 < lev.rooms.size(); ++i)
        join(rng, lev, int(i), int(i + 1));
    // Extra links that skip one room, each on an even chance, add loops to the chain.
    for (size_t i = 0; i + 2 < lev.rooms.size(); ++i)
        if (rng.rn2(2))
            join(rng, lev, int(i), int(i + 2));

    random_spot(rng, lev, lev.rooms.front(), lev.upx, lev.upy);
    lev.at(lev.upx, lev.upy).typ = T_UPSTAIR;
    if (depth < MAX_DEPTH) {
        random_spot(rng, lev, lev.rooms.back(), lev.dnx, lev.dny);
        lev.at(lev.dnx, lev.dny).typ = T_DNSTAIR;
    }
    if (rng.rn2(2)) {
        int x, y;
        const Room &r = lev.rooms[rng.rn2(int(lev.rooms.size()))];
        random_spot(rng, lev, r, x, y);
        // The check keeps the fountain from replacing a staircase when no free floor was found.
        if (lev.at(x, y).typ == T_ROOM)
            lev.at(x, y).typ = T_FOUNTAIN;
    }
    return lev;
}

} // namespace jumbra
