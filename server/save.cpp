/* Saved games: one text file per hero name in the user's data folder,
 * written to a temporary file and renamed so a crash never leaves half a
 * save. A file that does not read back whole is ignored, never trusted. */
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "db.h"
#include "game.h"

namespace jumbra {

namespace {

// The first token of every save. Both saved_hero_name and restore_from refuse a file that starts
// otherwise. The format has no field names, so a change to the order or number of values needs a
// new word here, or older files would be read with their numbers in the wrong places.
constexpr const char *MAGIC = "umbra-save-1";

// Puts two hex digits per byte behind an 'x', so a text with spaces or line breaks stays one token
// for >>: "Al" becomes "x416c".
std::string hex(const std::string &s)
{
    static const char *digits = "0123456789abcdef";
    std::string out = "x"; /* so an empty text is still one token */
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool unhex(const std::string &t, std::string &out)
{
    // 'x' and whole pairs make an odd length; 513 characters are 256 bytes of text.
    if (t.empty() || t[0] != 'x' || t.size() % 2 == 0 || t.size() > 513)
        return false;
    out.clear();
    for (size_t i = 1; i < t.size(); i += 2) {
        int hi = g_ascii_xdigit_value(t[i]), lo = g_ascii_xdigit_value(t[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi << 4 | lo);
    }
    return true;
}

/* Reads numbers within bounds; any failure sticks. */
struct Reader {
    std::istream &in;
    bool ok = true;
    // From the first failure on this returns lo, even when later numbers read well. Callers can so
    // fill their fields with values in range and test ok once at the end.
    long num(long lo, long hi)
    {
        long v = 0;
        if (!(in >> v) || v < lo || v > hi)
            ok = false;
        return ok ? v : lo;
    }
    std::string text()
    {
        std::string t, out;
        if (!(in >> t) || !unhex(t, out))
            ok = false;
        return out;
    }
};

// One item per line, in the order get_item reads. The letter goes out as a number because a char
// would be written as itself, and a blank one would be lost among the separators.
void put_item(std::ostream &out, const Item &it)
{
    out << it.otyp << ' ' << it.corpse_of << ' ' << it.quan << ' ' << it.age << ' ' << int(it.letter) << ' '
        << it.worn << ' ' << it.wielded << ' ' << hex(it.name) << '\n';
}

Item get_item(Reader &r)
{
    Item it;
    it.otyp = int(r.num(0, NUM_OBJECTS - 1));
    it.corpse_of = int(r.num(-1, NUM_MONSTERS - 1));
    it.quan = int(r.num(1, 1000000));
    it.age = int(r.num(0, 100000000));
    it.letter = char(r.num(0, 127));
    it.worn = r.num(0, 1);
    it.wielded = r.num(0, 1);
    it.name = r.text();
    return it;
}

} // namespace

/* Letters, digits, '_' and '-' as they are, every other byte of the UTF-8
 * text as %XX: one file per name, whatever its script, and back again. */
std::string save_file_name(const std::string &text)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // '/' and '.' are escaped too, so a name is always a single path component: "a/b" gives
        // "a%2Fb", "Zoë" gives "Zo%C3%AB".
        if (g_ascii_isalnum(c) || c == '_' || c == '-') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out.empty() ? "%" : out; /* "%" alone never comes from a text */
}

// Undoes save_file_name, but takes more than that writes: lower-case digits and escaped letters
// pass as well, so "%41" and "A" both give "A". On false, text holds what was decoded up to the
// bad byte.
bool save_file_text(const std::string &file, std::string &text)
{
    text.clear();
    if (file == "%")
        return true;
    for (size_t i = 0; i < file.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(file[i]);
        if (g_ascii_isalnum(c) || c == '_' || c == '-') {
            text += char(c);
            continue;
        }
        // A '%' needs two characters after it: in "a%4" it stands at 1, and 1 + 2 reaches the size
        // of 3.
        if (c != '%' || i + 2 >= file.size())
            return false;
        int hi = g_ascii_xdigit_value(file[i + 1]), lo = g_ascii_xdigit_value(file[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        text += char(hi << 4 | lo);
        // Moves to the second digit; the loop's own step then passes it.
        i += 2;
    }
    return !file.empty();
}

// Without an account this is the state folder itself. Hero files end in ".sav", so a hero called
// "accounts" does not clash with the folder of that name.
std::string save_dir(const std::string &account)
{
    const std::string dir = state_dir();
    /* With logins, each account has a folder of its own. */
    return account.empty() ? dir : dir + "/accounts/" + save_file_name(account);
}

std::string save_path(const std::string &name, const std::string &account)
{
    return save_dir(account) + "/" + save_file_name(name) + ".sav";
}

// Other characters are dropped here, not escaped, so "Ann Lee" and "AnnLee" share AnnLee.sav; the
// name inside the file, which saved_hero_name reads, tells whose it is. There are no account
// folders in this scheme.
std::string legacy_save_path(const std::string &name)
{
    std::string file;
    for (char c : name)
        if (g_ascii_isalnum(c) || c == '_' || c == '-')
            file += c;
    if (file.empty())
        file = "hero";
    return save_dir("") + "/" + file.substr(0, 31) + ".sav";
}

// Reads the first two tokens only. True therefore does not promise that restore_from will accept
// the rest.
bool saved_hero_name(const std::string &path, std::string &name)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic, token;
    return f >> magic && magic == MAGIC && f >> token && unhex(token, name) && !name.empty();
}

// Builds the whole text in memory before any file is touched. The order of the values is the
// format: restore_from reads them in just this order, so the two must change together.
bool Game::save_to(const std::string &path) const
{
    std::ostringstream out;
    out << MAGIC << '\n';
    const Hero &h = hero_;
    out << hex(h.name) << ' ' << h.role << ' ' << h.race << ' ' << h.gend << ' ' << h.align << ' ' << h.x
        << ' ' << h.y << ' ' << h.depth << ' ' << h.hp << ' ' << h.hpmax << ' ' << h.pw << ' ' << h.pwmax
        << ' ' << h.level << ' ' << h.exp << ' ' << h.gold << ' ' << h.str << ' ' << h.dex << ' ' << h.con
        << ' ' << h.intel << ' ' << h.wis << ' ' << h.cha << ' ' << h.nutrition << ' ' << h.confused << ' '
        << h.prayer_timeout << ' ' << turn_ << ' ' << rng_.state() << '\n';
    out << h.inv.size() << '\n';
    for (const Item &it : h.inv)
        put_item(out, it);
    // No count of levels is written: restore_from expects MAX_DEPTH of them, so levels_ must hold
    // exactly that many.
    for (const Level &lev : levels_) {
        out << lev.upx << ' ' << lev.upy << ' ' << lev.dnx << ' ' << lev.dny << ' ' << lev.rooms.size()
            << '\n';
        for (const Room &r : lev.rooms)
            out << r.lx << ' ' << r.ly << ' ' << r.hx << ' ' << r.hy << ' ' << r.lit << '\n';
        for (int y = 0; y < ROWS; ++y)
            for (int x = 0; x < COLS; ++x) {
                const Cell &c = lev.at(x, y);
                // The small types are written as int, or they would come out as characters. Line
                // breaks are only for the eye, since >> skips any white space.
                out << int(c.typ) << ' ' << int(c.door) << ' ' << c.lit << ' ' << c.seen << ' ' << int(c.room)
                    << (x + 1 == COLS ? '\n' : ' ');
            }
        out << lev.monsters.size() << '\n';
        for (const Monster &m : lev.monsters)
            out << m.mtyp << ' ' << m.x << ' ' << m.y << ' ' << m.hp << ' ' << m.maxhp << ' ' << m.tame << ' '
                << m.asleep << ' ' << m.energy << ' ' << hex(m.name) << '\n';
        out << lev.items.size() << '\n';
        for (const FloorItem &f : lev.items) {
            out << f.x << ' ' << f.y << ' ';
            put_item(out, f.item);
        }
    }
    // Also without a count; the reader takes MAX_DEPTH * ROWS * COLS * 2 numbers.
    for (size_t i = 0; i < remembered_.size(); ++i)
        out << remembered_[i] << ((i + 1) % COLS == 0 ? '\n' : ' ');
    out << engravings_.size() << '\n';
    for (const auto &[where, text] : engravings_)
        out << where.first << ' ' << where.second << ' ' << hex(text) << '\n';
    // Shows that the file is complete: one cut off inside its last number could otherwise still
    // read as a shorter number.
    out << "end\n";

    std::string dir = path.substr(0, path.rfind('/'));
    // The result is not looked at, because a missing folder makes the open below fail, and the
    // test of f reports that.
    g_mkdir_with_parents(dir.c_str(), 0700);
    // Beside the target, hence on the same file system, which a rename needs to replace the old
    // save in one step.
    std::string tmp = path + ".new";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out.str();
        // Flushed before the test, since a full disk might otherwise show only when the destructor
        // closes the file, and that reports nothing. The block closes the file before the rename.
        f.flush();
        if (!f)
            return false;
    }
    return g_rename(tmp.c_str(), path.c_str()) == 0;
}

// Reads everything into locals and moves them into the game only after the last check, so a false
// return leaves the running game as it was.
bool Game::restore_from(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::string magic;
    if (!(f >> magic) || magic != MAGIC)
        return false;
    Reader r{f};
    Hero h;
    h.name = r.text();
    h.role = int(r.num(0, long(roles().size()) - 1));
    h.race = int(r.num(0, long(races().size()) - 1));
    h.gend = int(r.num(0, 1));
    h.align = int(r.num(0, 2));
    h.x = int(r.num(0, COLS - 1));
    h.y = int(r.num(0, ROWS - 1));
    h.depth = int(r.num(1, MAX_DEPTH));
    h.hp = int(r.num(1, 10000));
    h.hpmax = int(r.num(1, 10000));
    h.pw = int(r.num(0, 10000));
    h.pwmax = int(r.num(0, 10000));
    h.level = int(r.num(1, 30));
    h.exp = int(r.num(0, 100000000));
    h.gold = int(r.num(0, 100000000));
    // The same order of abilities as save_to writes.
    for (int *a : {&h.str, &h.dex, &h.con, &h.intel, &h.wis, &h.cha})
        *a = int(r.num(3, 25));
    h.nutrition = int(r.num(-10000, 10000));
    h.confused = int(r.num(0, 1000));
    h.prayer_timeout = int(r.num(0, 100000));
    int turn = int(r.num(1, 100000000));
    // Read without Reader because the state uses all 64 bits and may not fit a long.
    uint64_t state = 0;
    if (!(f >> state))
        return false;
    long n = r.num(0, 52);
    // Testing ok here stops a large count from running on after the first bad value.
    for (long i = 0; i < n && r.ok; ++i)
        h.inv.push_back(get_item(r));
    std::vector<Level> levels(MAX_DEPTH);
    for (Level &lev : levels) {
        lev.upx = int(r.num(0, COLS - 1));
        lev.upy = int(r.num(0, ROWS - 1));
        lev.dnx = int(r.num(-1, COLS - 1));
        lev.dny = int(r.num(-1, ROWS - 1));
        long nr = r.num(1, 9);
        for (long i = 0; i < nr && r.ok; ++i) {
            Room room;
            room.lx = int(r.num(1, COLS - 2));
            room.ly = int(r.num(1, ROWS - 2));
            // The lower bound is the corner just read, so no room is inside out: with lx 5, an hx
            // of 3 fails.
            room.hx = int(r.num(room.lx, COLS - 2));
            room.hy = int(r.num(room.ly, ROWS - 2));
            room.lit = r.num(0, 1);
            lev.rooms.push_back(room);
        }
        // ok is tested once a row; after a failure the rest of that row is filled with lowest
        // values, which are still valid for the casts.
        for (int y = 0; y < ROWS && r.ok; ++y)
            for (int x = 0; x < COLS; ++x) {
                Cell &c = lev.at(x, y);
                c.typ = Terrain(r.num(T_STONE, T_FOUNTAIN));
                c.door = DoorState(r.num(D_NODOOR, D_CLOSED));
                c.lit = r.num(0, 1);
                c.seen = r.num(0, 1);
                c.room = int8_t(r.num(-1, 8));
            }
        long nm = r.num(0, 500);
        for (long i = 0; i < nm && r.ok; ++i) {
            Monster m;
            m.mtyp = int(r.num(0, NUM_MONSTERS - 1));
            m.x = int(r.num(0, COLS - 1));
            m.y = int(r.num(0, ROWS - 1));
            m.hp = int(r.num(0, 10000));
            m.maxhp = int(r.num(1, 10000));
            m.tame = r.num(0, 1);
            m.asleep = r.num(0, 1);
            m.energy = int(r.num(0, 1000));
            m.name = r.text();
            lev.monsters.push_back(m);
        }
        long ni = r.num(0, 5000);
        for (long i = 0; i < ni && r.ok; ++i) {
            // Read in a statement of their own, x before y, ahead of the item that follows them in
            // the file.
            int x = int(r.num(0, COLS - 1)), y = int(r.num(0, ROWS - 1));
            lev.items.push_back({x, y, get_item(r)});
        }
    }
    std::vector<int> remembered(MAX_DEPTH * ROWS * COLS * 2);
    for (int &g : remembered)
        g = int(r.num(0, NO_GLYPH));
    std::map<std::pair<int, int>, std::string> engravings;
    long ne = r.num(0, 10000);
    for (long i = 0; i < ne && r.ok; ++i) {
        int depth = int(r.num(1, MAX_DEPTH)), cell = int(r.num(0, ROWS * COLS - 1));
        // A place that occurs twice keeps the later text.
        engravings[{depth, cell}] = r.text();
    }
    std::string end;
    // The one test of all the bounds above; nothing of the game has changed yet.
    if (!r.ok || !(f >> end) || end != "end")
        return false;
    hero_ = std::move(h);
    levels_ = std::move(levels);
    remembered_ = std::move(remembered);
    engravings_ = std::move(engravings);
    turn_ = turn;
    rng_.set_state(state);
    return true;
}

} // namespace jumbra
