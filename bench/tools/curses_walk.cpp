// What a terminal player's screen does for a move key: an @ walks an 80x21
// map drawn with curses, one cell rewritten and the cursor moved per key.
// Run in a terminal (xterm for the figures); q ends it.
#include <curses.h>

namespace {

constexpr int map_w = 80, map_h = 21;

void draw_map()
{
    for (int y = 0; y < map_h; y++)
        for (int x = 0; x < map_w; x++)
            mvaddch(y + 1, x, (x == 0 || y == 0 || x == map_w - 1 || y == map_h - 1) ? '#' : '.');
}

bool step(int key, int *dx, int *dy)
{
    switch (key) {
    case KEY_LEFT:
    case 'h':
        *dx = -1;
        return true;
    case KEY_RIGHT:
    case 'l':
        *dx = 1;
        return true;
    case KEY_UP:
    case 'k':
        *dy = -1;
        return true;
    case KEY_DOWN:
    case 'j':
        *dy = 1;
        return true;
    default:
        return false;
    }
}

} // namespace

int main()
{
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    draw_map();
    int x = map_w / 2, y = map_h / 2;
    unsigned moves = 0;
    for (;;) {
        mvprintw(0, 0, "moves: %u", moves);
        clrtoeol();
        mvaddch(y + 1, x, '@');
        move(y + 1, x);
        refresh();
        int key = getch();
        if (key == 'q' || key == ERR)
            break;
        int dx = 0, dy = 0;
        if (!step(key, &dx, &dy))
            continue;
        // Stay inside the walls, as a hero would.
        int nx = x + dx, ny = y + dy;
        if (nx < 1 || nx > map_w - 2 || ny < 1 || ny > map_h - 2)
            continue;
        mvaddch(y + 1, x, '.');
        x = nx;
        y = ny;
        moves++;
    }
    endwin();
    return 0;
}
