/* What the game needs from whoever shows it: the window procedures of a
 * client, in the game's own types. The server forwards them over the wire;
 * tests answer them from a script. */
#ifndef JUMBRA_UI_H
#define JUMBRA_UI_H

#include <string>
#include <vector>

namespace jumbra {

enum WinType { WIN_MESSAGE = 1, WIN_STATUS = 2, WIN_MAP = 3, WIN_MENU = 4, WIN_TEXT = 5 };
enum MenuHow { PICK_NONE = 0, PICK_ONE = 1, PICK_ANY = 2 };
enum Attr { ATR_NONE = 0, ATR_BOLD = 1, ATR_DIM = 2, ATR_ULINE = 3, ATR_BLINK = 4, ATR_INVERSE = 5 };

struct MenuPick {
    int item;
    int count;
};

/* Glyphs of one row from column `start` on, for one layer. */
struct GlyphRun {
    int start;
    std::vector<int> glyphs;
};
struct GlyphLayer {
    int start; /* map row of the first run */
    std::vector<GlyphRun> rows;
};

/* A key, or a click on the map (mod 1 or 2) at x, y. */
struct PosKey {
    int key;
    int x, y, mod;
};

class Ui {
public:
    virtual ~Ui() = default;
    virtual bool init_windows() = 0;
    virtual bool player_selection(int &role, int &race, int &gend, int &align) = 0; /* true: leaving */
    virtual std::string askname() = 0;
    virtual void exit_windows(const std::string &text) = 0;
    virtual int create_window(int type) = 0;
    virtual void clear_window(int win, int rows, int cols, int layers) = 0;
    virtual void display_window(int win, bool blocking) = 0;
    virtual void destroy_window(int win) = 0;
    virtual void curs(int win, int x, int y) = 0;
    virtual void putstr(int win, int attr, const std::string &text) = 0;
    /* Shows one of the game's files by name; false if it has no such file. */
    virtual bool display_file(const std::string &name) = 0;
    virtual void start_menu(int win) = 0;
    virtual void add_menu(int win, int glyph, int id, int ch, int gch, int attr, const std::string &text,
                          bool preselected) = 0;
    virtual void end_menu(int win, const std::string &prompt) = 0;
    virtual int select_menu(int win, int how, std::vector<MenuPick> &picks) = 0;
    virtual void update_inventory() = 0;
    virtual void cliparound(int x, int y) = 0;
    virtual void print_glyph(int win, int x, int y, int glyph) = 0;
    virtual void print_glyph_layered(int win, const std::vector<GlyphLayer> &layers) = 0;
    virtual int getch() = 0;
    virtual PosKey poskey() = 0;
    virtual void bell() = 0;
    virtual int yn_function(const std::string &query, const std::string &resp, int def) = 0;
    virtual std::string getlin(const std::string &query) = 0;
    virtual int get_ext_cmd() = 0;
    virtual void number_pad(int state) = 0;
    virtual void delay_output() = 0;
    virtual bool outrip(int win, const std::string &text) = 0;
    virtual void preference_update(const std::string &option, const std::string &value) = 0;
    virtual void status(bool reconfig, const std::vector<std::string> &values) = 0;
    /* Procedures a client may lack; the game never depends on them. */
    virtual void raw_print(const std::string &, bool /*bold*/) {}
    virtual void get_event() {}
    virtual void suspend(const std::string &) {}
    virtual void resume() {}
    virtual void mark_synch() {}
    virtual void wait_synch() {}
    virtual int message_menu(int /*let*/, int /*how*/, const std::string &) { return 0; }
    virtual int doprev_message() { return 0; }
    virtual void update_positionbar(const std::string &) {}
    virtual void start_screen() {}
    virtual void end_screen() {}
    virtual std::string get_color_string() { return ""; }
    virtual void change_color(int /*color*/, long /*rgb*/, bool /*reverse*/) {}
    virtual void change_background(bool /*white*/) {}
    virtual int set_font_name(int /*win*/, const std::string &) { return -1; }
    /* True once the peer is gone: the game stops at its next question. */
    virtual bool lost() const = 0;
};

} // namespace jumbra

#endif
