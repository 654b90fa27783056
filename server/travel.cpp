/* Moving more than one square per command: travel to a chosen spot along
 * the shortest path the hero knows, running in a direction, and a count
 * that repeats a command. Each stops when something worth a look turns up. */
#include <algorithm>
#include <cctype>
#include <deque>

#include "game.h"
#include "i18n.h"

namespace jumbra {

namespace {
constexpr int MAX_STEPS = 400; /* no walk goes on for ever, whatever the map */
}

Game::Watch Game::watch() const
{
    Watch w;
    w.hp = hero_.hp;
    w.depth = hero_.depth;
    for (const Monster &m : levels_[hero_.depth - 1].monsters)
        if (m.hp > 0 && !m.tame && can_see(m.x, m.y)) {
            ++w.hostiles;
            w.adjacent |= std::max(std::abs(m.x - hero_.x), std::abs(m.y - hero_.y)) <= 1;
        }
    return w;
}

/* A monster came into view or next to the hero, the hero was hurt, or the
 * level changed: time to hand back to the player. */
bool Game::interrupted(const Watch &before) const
{
    if (done_)
        return true;
    Watch now = watch();
    return now.hp < before.hp || now.depth != before.depth || now.hostiles > before.hostiles ||
           (now.adjacent && !before.adjacent);
}

bool Game::step_ok(const Level &lev, int x, int y, int dx, int dy) const
{
    int nx = x + dx, ny = y + dy;
    if (nx < 0 || ny < 0 || nx >= COLS || ny >= ROWS || !lev.at(nx, ny).seen || !passable(lev, nx, ny))
        return false;
    return !(dx && dy && (lev.at(nx, ny).typ == T_DOOR || lev.at(x, y).typ == T_DOOR));
}

/* The first step of a shortest path over squares the hero has seen, to the
 * target or, when it cannot be reached that way, to the known square
 * nearest it. False when there is nowhere better to go. */
bool Game::path_step(int tx, int ty, int &dx, int &dy) const
{
    const Level &lev = levels_[hero_.depth - 1];
    std::vector<int> from(ROWS * COLS, -1);
    std::deque<int> queue{hero_.y * COLS + hero_.x};
    from[queue.front()] = queue.front();
    int best = queue.front();
    auto far = [&](int cell) { return std::max(std::abs(cell % COLS - tx), std::abs(cell / COLS - ty)); };
    while (!queue.empty()) {
        int cell = queue.front();
        queue.pop_front();
        if (far(cell) < far(best))
            best = cell;
        if (far(cell) == 0)
            break;
        for (int ddy = -1; ddy <= 1; ++ddy)
            for (int ddx = -1; ddx <= 1; ++ddx) {
                int x = cell % COLS, y = cell / COLS, next = (y + ddy) * COLS + x + ddx;
                if ((ddx || ddy) && step_ok(lev, x, y, ddx, ddy) && from[next] < 0) {
                    from[next] = cell;
                    queue.push_back(next);
                }
            }
    }
    int start = hero_.y * COLS + hero_.x;
    if (best == start)
        return false;
    int cell = best;
    while (from[cell] != start)
        cell = from[cell];
    dx = cell % COLS - hero_.x;
    dy = cell / COLS - hero_.y;
    return true;
}

void Game::travel_to(int tx, int ty)
{
    travel_x_ = tx;
    travel_y_ = ty;
    Watch start = watch();
    /* the hero never walks on alone once the client is gone */
    for (int i = 0; i < MAX_STEPS && !(hero_.x == tx && hero_.y == ty) && !ui_.lost(); ++i) {
        int dx = 0, dy = 0;
        if (!path_step(tx, ty, dx, dy)) {
            if (i == 0)
                pline(_("travel: you know no way there."));
            return;
        }
        if (Monster *m = monster_at(hero_.x + dx, hero_.y + dy); m && !m->tame)
            return; /* never an attack the player did not ask for */
        int turn = turn_;
        move_hero(dx, dy);
        if (turn_ == turn || interrupted(start) || !items_at(hero_.x, hero_.y).empty())
            return;
        flush();
    }
}

void Game::do_travel()
{
    pline(_(
        "Where do you want to travel to?  (click the spot; < or > for the stairs, _ or . for the last one)"));
    flush();
    PosKey k = ui_.poskey();
    if (ui_.lost())
        return;
    const Level &lev = level();
    int tx = -1, ty = -1;
    if (k.mod == 1 || k.mod == 2) {
        tx = k.x;
        ty = k.y;
    } else if (k.key == '<' || k.key == '>') {
        int x = k.key == '<' ? lev.upx : lev.dnx, y = k.key == '<' ? lev.upy : lev.dny;
        if (x >= 0 && lev.at(x, y).seen) {
            tx = x;
            ty = y;
        }
    } else if ((k.key == '_' || k.key == '.') && travel_x_ >= 0) {
        tx = travel_x_;
        ty = travel_y_;
    }
    if (tx < 0 || ty < 0 || tx >= COLS || ty >= ROWS) {
        pline(_("Never mind."));
        return;
    }
    travel_to(tx, ty);
}

/* Runs until a wall, a doorway, a fork of the corridor, something on the
 * floor or something interesting. */
void Game::run(int dx, int dy)
{
    Watch start = watch();
    for (int i = 0; i < MAX_STEPS && !ui_.lost(); ++i) {
        if (Monster *m = monster_at(hero_.x + dx, hero_.y + dy); m && !m->tame)
            return;
        int turn = turn_;
        move_hero(dx, dy);
        if (turn_ == turn || interrupted(start))
            return;
        const Level &lev = level();
        const Cell &here = lev.at(hero_.x, hero_.y);
        if (!items_at(hero_.x, hero_.y).empty() || here.typ == T_DOOR || here.typ == T_UPSTAIR ||
            here.typ == T_DNSTAIR || here.typ == T_FOUNTAIN)
            return;
        if (here.typ == T_CORR) {
            int ways = 0;
            for (int ddy = -1; ddy <= 1; ++ddy)
                for (int ddx = -1; ddx <= 1; ++ddx)
                    ways += (ddx || ddy) && passable(lev, hero_.x + ddx, hero_.y + ddy);
            if (ways > 2)
                return;
        }
        flush();
    }
}

int Game::run_direction(int key, int &dx, int &dy) const
{
    if (opts_.flag("number_pad") || !std::isupper(key))
        return 0;
    return key_direction(std::tolower(key), dx, dy);
}

/* The digits of a count (after 'n' with the number pad), then the command,
 * done that many times until something interesting happens or it takes no
 * time. */
void Game::counted(int first)
{
    int count = 0, key = first;
    if (key == 'n' && opts_.flag("number_pad"))
        key = ui_.getch();
    while (key >= '0' && key <= '9' && !ui_.lost()) {
        count = std::min(count * 10 + (key - '0'), 9999);
        key = ui_.getch();
    }
    if (ui_.lost() || key == 27)
        return;
    if (count == 0)
        count = 1;
    Watch start = watch();
    for (int i = 0; i < count && !done_ && !ui_.lost(); ++i) {
        int turn = turn_;
        command({key, 0, 0, 0});
        if (turn_ == turn || interrupted(start))
            return;
        flush();
    }
}

} // namespace jumbra
