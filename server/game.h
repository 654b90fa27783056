/* Umbra, the game: a few dungeon levels of rooms and corridors, monsters,
 * a pet and things to carry. It talks to its player only through a Ui. */
#ifndef JUMBRA_GAME_H
#define JUMBRA_GAME_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "glyphs.h"
#include "options.h"
#include "ui.h"

namespace jumbra {

constexpr int COLS = 80, ROWS = 21, MAX_DEPTH = 3;
/* The game's version is the package's, the one jumbra --version prints. */
constexpr const char *UMBRA_VERSION = DELVER_VERSION;

/* Deterministic for a given seed on every platform. */
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next();
    uint64_t state() const { return s_; }
    void set_state(uint64_t s) { s_ = s; }
    int rn2(int n) { return n <= 1 ? 0 : int(next() % uint32_t(n)); }
    int rnd(int n) { return rn2(n) + 1; }
    int dice(int n, int sides);

private:
    uint64_t s_;
};

/* The character choices offered to a client. */
struct RoleDef {
    const char *male, *female;
};
const std::vector<RoleDef> &roles();
const std::vector<const char *> &races();
const std::vector<const char *> &genders();
const std::vector<const char *> &aligns();
bool valid_choice(int role, int race, int gend, int align);
const std::vector<std::string> &extended_commands();

enum Terrain : uint8_t {
    T_STONE,
    T_VWALL,
    T_HWALL,
    T_TLCORN,
    T_TRCORN,
    T_BLCORN,
    T_BRCORN,
    T_DOOR,
    T_ROOM,
    T_CORR,
    T_UPSTAIR,
    T_DNSTAIR,
    T_FOUNTAIN
};
enum DoorState : uint8_t { D_NODOOR, D_BROKEN, D_OPEN, D_CLOSED };

struct Cell {
    Terrain typ = T_STONE;
    DoorState door = D_NODOOR;
    bool lit = false;
    bool seen = false;
    int8_t room = -1;
};

struct Room {
    int lx, ly, hx, hy; /* interior */
    bool lit;
};

enum ObjClass { OC_WEAPON, OC_ARMOR, OC_FOOD, OC_COIN };
enum ArmorSlot { SLOT_NONE, SLOT_BODY, SLOT_HELM, SLOT_GLOVES, SLOT_BOOTS, SLOT_SHIELD };

struct Item {
    Item(int type = 0, int corpse = -1, int n = 1, int made = 0)
        : otyp(type), corpse_of(corpse), quan(n), age(made)
    {}
    int otyp = 0;       /* object index in the glyph mapping */
    int corpse_of = -1; /* monster index for a corpse */
    int quan = 1;
    int age = 0; /* turn it was made, for corpses */
    char letter = 0;
    bool worn = false, wielded = false;
    std::string name; /* given by the player */
};

struct FloorItem {
    int x, y;
    Item item;
};

struct Monster {
    Monster(int type = 0, int px = 0, int py = 0, int h = 0, int hmax = 0)
        : mtyp(type), x(px), y(py), hp(h), maxhp(hmax)
    {}
    int mtyp; /* monster index */
    int x, y;
    int hp, maxhp;
    bool tame = false;
    bool asleep = false;
    std::string name;
    int energy = 0;
};

struct Level {
    Cell cells[ROWS][COLS];
    std::vector<Room> rooms;
    std::vector<Monster> monsters;
    std::vector<FloorItem> items;
    int upx = 0, upy = 0, dnx = -1, dny = -1;
    Cell &at(int x, int y) { return cells[y][x]; }
    const Cell &at(int x, int y) const { return cells[y][x]; }
};

bool passable(const Level &lev, int x, int y);
int monster_ac(int mtyp);
/* A monster's name in the player's language. */
std::string mon_name(int mtyp);
/* A level of rooms joined by corridors; stairs down unless it is the last. */
Level make_level(Rng &rng, int depth);

/* Names of saved games: every byte of a hero's (or account's) name kept,
 * reversibly, in a name that stays inside the folder. */
std::string save_file_name(const std::string &text);
bool save_file_text(const std::string &file, std::string &text);
/* The folder of saved games in the user's data folder; per account with logins. */
std::string save_dir(const std::string &account);
std::string save_path(const std::string &name, const std::string &account = "");
/* Where older versions kept it: the letters and digits of the name only. */
std::string legacy_save_path(const std::string &name);
/* The hero's name inside a saved game; false for anything else. */
bool saved_hero_name(const std::string &path, std::string &name);

enum class GameEnd { Died, Quit, Saved, Escaped, Left, Lost };

/* How a game ended, in a word or two of the server's language: the dump's
 * end line (for a death without a killer) and the archive's list say it. */
std::string end_text(GameEnd end);
/* The same before translation (its message id). */
const char *end_msgid(GameEnd end);

struct Hero {
    std::string name;
    int role = 0, race = 0, gend = 0, align = 0;
    int x = 0, y = 0, depth = 1;
    int hp = 12, hpmax = 12, pw = 2, pwmax = 2;
    int level = 1, exp = 0, gold = 0;
    int str = 16, dex = 12, con = 14, intel = 10, wis = 10, cha = 10;
    int nutrition = 900;
    int confused = 0;
    int prayer_timeout = 300;
    std::vector<Item> inv;
};

class Game {
public:
    Game(Ui &ui, Options &opts, uint64_t seed);
    GameEnd play();
    /* Shown or refreshed on the client's request. */
    void display_inventory();
    /* The game's own options menu. */
    void doset();
    /* The client asked to quit. Asked about at once while the game waits
     * for a command (and the end shown at once too), at the next command
     * when it waits for an answer to another question; before the hero
     * exists, the game just ends. */
    void request_quit();
    bool over() const { return done_; }
    void redraw();
    /* Options the client changed: acted on, never echoed back. */
    void options_from_client(const std::vector<std::string> &names);
    /* Runs once the client's windows exist, before the character is made. */
    std::function<void()> start_hook;
    /* Runs once the hero is in play, new or restored. */
    std::function<void(bool restored)> begin_hook;
    /* Between commands: what watchers have said to the player since the last call. */
    std::function<std::vector<std::string>()> watcher_messages;
    /* The hero exists whole (made or restored): a game that is cut off may be saved. */
    bool in_play() const { return in_play_; }
    int interface_mode = 0; /* bits the client asked for: 1 status, 2 layers */
    std::string account;    /* who logged in, when the server asks for logins */
    std::string score_file; /* the server's high score list; none when empty */
    /* The score list as the game's score command shows it, this game marked. */
    std::vector<std::string> score_board() const;
    int inventory_window() const { return win_inven_; }
    int message_window() const { return win_msg_; }
    const Hero &hero() const { return hero_; }
    Hero &hero() { return hero_; }
    Level &level() { return levels_[hero_.depth - 1]; }
    int turn() const { return turn_; }
    std::string death_reason() const { return killer_; }
    /* One command, as the main loop runs it; false when the game is over. */
    bool command(const PosKey &k);
    GameEnd end() const { return end_; }
    void start(); /* windows, character, first level */
    bool save_to(const std::string &path) const;
    /* The hero as a text for the archive: name, role, level, turn,
     * attributes, inventory, the last messages and the map. */
    std::string dump();
    static constexpr size_t KEPT_MESSAGES = 20;
    /* A game cut off before its end (its client idle or gone, the server
     * stopping) is saved under the hero's name, once, and only a hero in
     * play that has not died; true when it was. */
    bool save_unfinished();
    bool restore_from(const std::string &path);
    void flush(); /* map, cursor and status up to date */
    static const int NO_LAYERS = 3;

private:
    Ui &ui_;
    Options &opts_;
    Rng rng_;
    Hero hero_;
    std::vector<Level> levels_;
    int turn_ = 1;
    int win_msg_ = -1, win_status_ = -1, win_map_ = -1, win_inven_ = -1;
    bool quit_requested_ = false;
    bool awaiting_command_ = false;
    int wall_told_ = -1; /* the cell last bumped into since time passed */
    bool done_ = false;
    bool in_play_ = false;
    GameEnd end_ = GameEnd::Lost;
    std::string killer_;
    bool status_configured_ = false;
    bool in_flush_ = false, redraw_pending_ = false;
    bool layered_ = false;
    std::vector<std::string> status_names_;
    std::vector<std::string> last_status_;
    std::vector<int> shown_; /* ROWS * COLS * NO_LAYERS, what the client holds */
    std::vector<int> remembered_;
    std::map<std::pair<int, int>, std::string> engravings_;    /* (depth, cell) -> text */
    std::vector<std::pair<std::string, bool>> option_changes_; /* name, changed by us */
    Item nothing_;                                             /* what getobj answers for "-" (bare hands) */
    std::vector<std::string> recent_messages_;                 /* the last KEPT_MESSAGES, oldest first */
    std::vector<std::string> dump_map();

    void pline(const std::string &text);
    void show_watcher_messages();
    void choose_character();
    void make_pet();
    void new_game();
    std::string find_save() const;
    void arrive(int depth, bool down);
    std::vector<int> wanted_display();
    void send_map();
    void send_status();
    std::vector<std::string> status_values();
    std::vector<std::string> wanted_status_names() const;
    bool can_see(int x, int y) const;
    Monster *monster_at(int x, int y);
    std::vector<FloorItem *> items_at(int x, int y);
    int object_glyph(const Item &it) const;
    std::string item_name(const Item &it, bool article = true) const;
    std::string fruit_name() const;
    int weight(const Item &it) const;
    int inventory_weight() const;
    int capacity() const;
    int encumbrance() const;
    int armor_class() const;
    int hunger_state() const;
    void add_to_inventory(Item it);
    char free_letter() const;
    Item *find_letter(char c);
    void move_hero(int dx, int dy);
    /* what a walk of several steps watches for */
    struct Watch {
        int hp = 0, depth = 1, hostiles = 0;
        bool adjacent = false;
    };
    Watch watch() const;
    bool interrupted(const Watch &before) const;
    bool step_ok(const Level &lev, int x, int y, int dx, int dy) const;
    bool path_step(int tx, int ty, int &dx, int &dy) const;
    void travel_to(int tx, int ty);
    void do_travel();
    void run(int dx, int dy);
    int run_direction(int key, int &dx, int &dy) const;
    void counted(int first);
    bool key_command(int key);
    void move_or_fight(bool fight);
    void show_discoveries();
    void do_chat();
    void suspend_game();
    void unknown_key(int key);
    int travel_x_ = -1, travel_y_ = -1; /* the last travel destination */
    void bump_wall(int x, int y);
    void attack(Monster &m);
    void kill_monster(Monster &m, bool by_hero);
    void monsters_move();
    void monster_turn(Monster &m);
    void hero_hit_by(Monster &m);
    void gain_exp(int n);
    void new_turn();
    void die(const std::string &reason);
    void finish(GameEnd how);
    void record_and_show_score(GameEnd how, int win);
    int points() const;
    int deepest_level() const;
    void show_possessions();
    Item *getobj(const std::string &verb, const std::vector<int> &classes, bool allow_none);
    bool getdir(int &dx, int &dy);
    void do_pickup();
    void pickup_item(FloorItem *fi, int count);
    void do_drop();
    void do_multidrop();
    void drop_item(Item *it);
    void do_wield();
    void do_wear();
    void do_takeoff();
    void do_eat();
    void eat_item(Item &it);
    void do_throw();
    void do_door(bool open);
    void do_stairs(bool down);
    void do_help();
    void do_extended();
    void do_name();
    void do_pray();
    void do_adjust();
    void do_attributes();
    void do_look();
    void do_farlook();
    void show_equipment(bool weapon);
    void do_engrave();
    void do_quaff();
    void do_kick();
    void do_call();
    const std::string &engraving_at(int x, int y) const;
    bool do_save();
    void do_quit();
    void update_inventory();
    std::string positionbar() const;
    void apply_changed_options();
    int key_direction(int key, int &dx, int &dy) const;
};

} // namespace jumbra

#endif
