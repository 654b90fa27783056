/* The hero's commands. */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "game.h"
#include "i18n.h"

namespace jumbra {

namespace {
// Carries out what the player asks for: one key or map click enters at Game::command(), goes to a
// step, a run, a count or the key table, and ends in a handler that changes the hero, the level or
// the inventory and reports through pline(). Time is the shared rule: a handler that uses up a
// turn calls new_turn() itself, or returns true so that command() does, but not both. Items and
// floor objects are handled as pointers into vectors, so an erase makes earlier pointers stale and
// handlers copy or look up again. Handlers that ask a question return early when it is cancelled.
int weapon_sides(int otyp)
{
    // The two arrays run in parallel: a weapon's die size stands at the same position as its name,
    // so "long sword" at index 2 rolls 1 to 8. A new weapon needs an entry in both and a higher
    // loop bound.
    const char *names[] = {"dagger", "short sword", "long sword", "mace", "spear"};
    const int sides[] = {4, 6, 8, 7, 6};
    for (int i = 0; i < 5; ++i)
        if (object_index(names[i]) == otyp)
            return sides[i];
    // Anything not in the table still gets a small die, so the caller always has a valid range to
    // roll.
    return 2;
}
// A class is a contiguous run of object indices, first included and first + count excluded: with
// first 10 and count 5 it holds 10 to 14. A class name that is not in the mapping matches nothing.
bool is_class(int otyp, const char *cls)
{
    for (const ObjectClass &c : object_classes())
        if (std::string(c.name) == cls)
            return otyp >= c.first && otyp < c.first + c.count;
    return false;
}
// A corpse is marked by corpse_of, not by its object index, so it has to be ruled out before otyp
// is looked at. is_armour() does the same.
bool is_weapon(const Item &it)
{
    return it.corpse_of < 0 && is_class(it.otyp, "weapons");
}
bool is_armour(const Item &it)
{
    return it.corpse_of < 0 && is_class(it.otyp, "armour");
}
// Expects armour. Whatever is not named here counts as a shield, so a new kind of body armour,
// helm, gloves or boots must be added, or it would compete with the shield for one slot.
int armour_slot(int otyp)
{
    const std::string n = object_name(otyp);
    if (n == "leather armor" || n == "ring mail")
        return SLOT_BODY;
    if (n == "orcish helm")
        return SLOT_HELM;
    if (n == "leather gloves")
        return SLOT_GLOVES;
    if (n == "low boots")
        return SLOT_BOOTS;
    return SLOT_SHIELD;
}
int nutrition_of(const Item &it)
{
    // Each corpse feeds the same, whatever the monster; eat_item() halves this for a tainted one.
    // Other food falls through to 80 unless it is a ration or an apple.
    if (it.corpse_of >= 0)
        return 100;
    std::string n = object_name(it.otyp);
    return n == "food ration" ? 800 : n == "apple" ? 50 : 80;
}
} // namespace

/* What we say to commands of the client's menus that Umbra has no use for. */
static const char *idle_answer(int key)
{
    // Reached from unknown_key() only after the key table has found no handler, so a key listed in
    // both places would never get its answer here. The strings are only marked for translation
    // with N_; the caller translates them. Codes below 32 are control keys (20 is ^T) and 0x80 | c
    // is c with the meta bit, so 0x80 | 'l' is 236.
    switch (key) {
    case '^':
        return N_("You don't know of any traps here.");
    case 'x':
        return N_("You have no secondary weapon readied.");
    case 'Q':
    case 'f':
        return N_("You have nothing appropriate for your quiver.");
    case 'P':
        return N_("You don't have anything else to put on.");
    case 'R':
        return N_("You are not wearing any accessories.");
    case '=':
        return N_("You are not wearing any rings.");
    case '"':
        return N_("You are not wearing an amulet.");
    case '(':
        return N_("You are not using any tools.");
    case '+':
    case 'Z':
        return N_("You don't know any spells right now.");
    case 'a':
        return N_("You don't have anything to use or apply.");
    case 'r':
        return N_("You don't have anything to read.");
    case 'z':
        return N_("You don't have anything to zap.");
    case 'p':
        return N_("There appears to be no shopkeeper here to receive your payment.");
    case 20:
        return N_("You feel a wrenching sensation, but nothing happens.");
    case 0x80 | 'l':
        return N_("There is nothing here to loot.");
    case 0x80 | 'd':
        return N_("You don't have anything to dip.");
    case 0x80 | 'o':
        return N_("There is no altar here.");
    case 0x80 | 'b':
        return N_("You have nothing to borrow with.");
    case 0x80 | 'e':
        return N_("You feel no more skilled than before.");
    case 0x80 | 'f':
        return N_("You have no way to force anything.");
    case 0x80 | 'i':
        return N_("You don't have anything to invoke.");
    case 0x80 | 'm':
        return N_("You don't have a special ability in your normal form!");
    case 0x80 | 'r':
        return N_("You don't have anything to rub.");
    case 0x80 | 'w':
        return N_("Your face is already clean.");
    case 0x80 | 't':
        return N_("You don't know any special techniques.");
    default:
        return nullptr;
    }
}

/* Extended commands that have nothing to act on in Umbra. */
static const char *idle_extended(const std::string &cmd)
{
    // Exact command names paired with untranslated answers. do_extended() asks here after all the
    // commands that do something, and a null result sends it on to the list of commands.
    static const std::pair<const char *, const char *> answers[] = {
        {"borrow", N_("You have nothing to borrow with.")},
        {"dip", N_("You don't have anything to dip.")},
        {"enhance", N_("You feel no more skilled than before.")},
        {"explore", N_("You are already playing for keeps.")},
        {"force", N_("You have no way to force anything.")},
        {"invoke", N_("You don't have anything to invoke.")},
        {"jump", N_("You can't jump very far.")},
        {"loot", N_("There is nothing here to loot.")},
        {"monster", N_("You don't have a special ability in your normal form!")},
        {"offer", N_("There is no altar here.")},
        {"rub", N_("You don't have anything to rub.")},
        {"technique", N_("You don't know any special techniques.")},
        {"turn", N_("You don't know how to turn undead!")},
        {"untrap", N_("You know of no traps here.")},
        {"wipe", N_("Your face is already clean.")},
        {"youpoly", N_("You are in your normal form.")}};
    for (const auto &a : answers)
        if (cmd == a.first)
            return a.second;
    return nullptr;
}

// Returns false once the game is over, which is how the caller learns to stop. Movement, runs,
// travel and counts account for their own turns, so only a click on the hero or a true from
// key_command() leaves a turn to be spent at the end.
bool Game::command(const PosKey &pk)
{
    if (done_)
        return false;
    /* the client's key buffer hands out meta keys sign-extended */
    PosKey k = pk;
    // Brings a sign-extended key back to 0..255 so that it can match the 0x80 | c codes: meta-l
    // arrives as -20 and becomes 236.
    if (k.key < 0)
        k.key &= 0xff;
    // A pending request to quit takes the place of this command: the key that came with it is
    // dropped, and if the player declines, the game goes on with the next one. The flag is cleared
    // first so that the question is asked once per request.
    if (quit_requested_) {
        quit_requested_ = false;
        do_quit();
        return !done_;
    }
    bool took_time = false;
    int dx = 0, dy = 0;
    // Each comparison yields 0 or 1, so the difference is the sign of the distance: hero at x 10
    // and click at x 14 gives dx = 1 - 0 = 1, a click at x 7 gives -1, and the same column gives
    // 0.
    if (k.mod == 1 || k.mod == 2) {
        /* a click next to the hero is one step; further off, travel there */
        dx = (k.x > hero_.x) - (k.x < hero_.x);
        dy = (k.y > hero_.y) - (k.y < hero_.y);
        // A click on the hero's own place is a rest and spends a turn like the '.' key.
        if (!dx && !dy)
            took_time = true;
        else if (std::abs(k.x - hero_.x) <= 1 && std::abs(k.y - hero_.y) <= 1)
            move_hero(dx, dy); /* a step spends its own turn; a bump spends none */
        else
            travel_to(k.x, k.y);
    } else if (key_direction(k.key, dx, dy)) {
        move_hero(dx, dy);
    } else if (run_direction(k.key, dx, dy)) {
        run(dx, dy);
    } else if ((k.key >= '0' && k.key <= '9' && !opts_.flag("number_pad")) ||
               (k.key == 'n' && opts_.flag("number_pad"))) {
        counted(k.key);
    } else {
        took_time = key_command(k.key);
    }
    // A command may have ended the game; no turn may run after that.
    if (took_time && !done_)
        new_turn();
    return !done_;
}

/* The keys that are neither a step, a run nor a count: true when the
 * command spends a turn of its own. */
bool Game::key_command(int key)
{
    using Handler = bool (*)(Game &);
    // A plain function pointer is enough because none of the lambdas captures anything, and that
    // lets the whole table be constexpr.
    struct KeyCommand {
        int key;
        Handler run;
    };
    // The returned value answers one question: must command() still spend a turn? Handlers whose
    // method calls new_turn() on its own return false, since true would charge the player twice.
    // Resting and sitting have no such method and return true. Code 4 is ^D, and 0x80 | c stands
    // for a meta key.
    static constexpr KeyCommand keys[] = {
        {'.', [](Game &) { return true; }},
        {'s', [](Game &) { return true; }},
        {'5', [](Game &g) { return g.opts_.flag("number_pad"); }},
        {' ', [](Game &g) { return g.opts_.flag("rest_on_space"); }},
        {',',
         [](Game &g) {
             g.do_pickup();
             return false;
         }},
        {'d',
         [](Game &g) {
             g.do_drop();
             return false;
         }},
        {'D',
         [](Game &g) {
             g.do_multidrop();
             return false;
         }},
        {'w',
         [](Game &g) {
             g.do_wield();
             return false;
         }},
        {'W',
         [](Game &g) {
             g.do_wear();
             return false;
         }},
        {'T',
         [](Game &g) {
             g.do_takeoff();
             return false;
         }},
        {'e',
         [](Game &g) {
             g.do_eat();
             return false;
         }},
        {'t',
         [](Game &g) {
             g.do_throw();
             return false;
         }},
        {'o',
         [](Game &g) {
             g.do_door(true);
             return false;
         }},
        {'c',
         [](Game &g) {
             g.do_door(false);
             return false;
         }},
        {'<',
         [](Game &g) {
             g.do_stairs(false);
             return false;
         }},
        {'>',
         [](Game &g) {
             g.do_stairs(true);
             return false;
         }},
        {'i',
         [](Game &g) {
             g.display_inventory();
             return false;
         }},
        {'?',
         [](Game &g) {
             g.do_help();
             return false;
         }},
        {'#',
         [](Game &g) {
             g.do_extended();
             return false;
         }},
        {'C',
         [](Game &g) {
             g.do_name();
             return false;
         }},
        {'O',
         [](Game &g) {
             g.doset();
             return false;
         }},
        {'S',
         [](Game &g) {
             g.do_save();
             return false;
         }},
        {'_',
         [](Game &g) {
             g.do_travel();
             return false;
         }},
        {'m',
         [](Game &g) {
             g.move_or_fight(false);
             return false;
         }},
        {'F',
         [](Game &g) {
             g.move_or_fight(true);
             return false;
         }},
        {':',
         [](Game &g) {
             g.do_look();
             return false;
         }},
        {';',
         [](Game &g) {
             g.do_farlook();
             return false;
         }},
        {')',
         [](Game &g) {
             g.show_equipment(true);
             return false;
         }},
        {'[',
         [](Game &g) {
             g.show_equipment(false);
             return false;
         }},
        {'\\',
         [](Game &g) {
             g.show_discoveries();
             return false;
         }},
        {'E',
         [](Game &g) {
             g.do_engrave();
             return false;
         }},
        {'q',
         [](Game &g) {
             g.do_quaff();
             return false;
         }},
        {4,
         [](Game &g) {
             g.do_kick();
             return false;
         }},
        {0x80 | 'n',
         [](Game &g) {
             g.do_call();
             return false;
         }},
        {0x80 | 'a',
         [](Game &g) {
             g.do_adjust();
             return false;
         }},
        {0x80 | 's',
         [](Game &g) {
             g.pline(_("Having fun sitting on the floor?"));
             return true;
         }},
        {0x80 | 'p',
         [](Game &g) {
             g.do_pray();
             return false;
         }},
        {0x80 | 'c',
         [](Game &g) {
             g.do_chat();
             return false;
         }},
        {18 /* ^R */,
         [](Game &g) {
             g.redraw();
             return false;
         }},
        {16 /* ^P */,
         [](Game &g) {
             g.ui_.doprev_message();
             return false;
         }},
        {26 /* ^Z */,
         [](Game &g) {
             g.suspend_game();
             return false;
         }},
        {27, [](Game &) { return false; }},
    };
    // The first match wins. Escape has an entry that does nothing, and space has one even when
    // rest_on_space is off, so neither of them draws the complaint about an unknown command.
    for (const KeyCommand &c : keys)
        if (c.key == key)
            return c.run(*this);
    unknown_key(key);
    return false;
}

/* m or F: a direction follows; move without fighting, or fight only. */
void Game::move_or_fight(bool fight)
{
    int key = ui_.getch();
    int dx, dy;
    // This key comes straight from getch() and has not passed through command(), so the sign
    // extension of meta keys has to be undone here too. A key that is no direction cancels the
    // command without using time.
    if (!key_direction(key < 0 ? key & 0xff : key, dx, dy))
        return;
    Monster *m = monster_at(hero_.x + dx, hero_.y + dy);
    // attack() leaves the turn to its caller, so one is spent here, and a swing at an empty place
    // costs the same as a real one.
    if (fight) {
        if (m)
            attack(*m);
        else
            pline(_("You harmlessly attack thin air."));
        new_turn();
    } else if (m && !m->tame) {
        // With the m prefix an untamed monster in the way is bumped into instead of attacked, and
        // the turn is lost. A pet or a free place goes on to move_hero(), which spends the turn
        // itself.
        pline(trf("You move right into the %s.", mon_name(m->mtyp).c_str()));
        new_turn();
    } else {
        move_hero(dx, dy);
    }
}

void Game::show_discoveries()
{
    int win = ui_.create_window(WIN_TEXT);
    ui_.putstr(win, ATR_BOLD, _("Discoveries"));
    ui_.putstr(win, ATR_NONE, _("You haven't discovered anything yet..."));
    ui_.display_window(win, true);
    ui_.destroy_window(win);
}

// Serves the meta-c key and takes no time. The typed command "chat" has its own branch in
// do_extended(), where a pet answers by kind, so a change to one does not reach the other.
void Game::do_chat()
{
    int dx, dy;
    if (getdir(dx, dy))
        pline(monster_at(hero_.x + dx, hero_.y + dy) ? _("It doesn't seem to want to talk.")
                                                     : _("You talk to yourself for a while."));
}

void Game::suspend_game()
{
    ui_.suspend("Umbra is waiting for you.");
    ui_.resume();
}

/* How a key is written for the player: itself, ^X for a control key, M-x
 * for a key with the meta bit. */
static std::string key_name(int key)
{
    // The masked value is below 128, so the recursion goes one level deep. The prefixes combine:
    // 236 is written M-l and 129 is written M-^A.
    if (key >= 128 && key < 256)
        return "M-" + key_name(key & 0x7F);
    if (key >= 32 && key < 127)
        return std::string(1, char(key));
    if (key >= 0 && key < 32)
        return std::string("^") + char(key + 64);
    if (key == 127)
        return "^?";
    // Left for values outside a byte, written in hexadecimal. Sixteen characters hold the longest
    // case, \xFFFFFFFF with its terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x%X", unsigned(key));
    return buf;
}

/* A key no command uses: the canned answer of a client menu's command, or
 * the complaint. */
void Game::unknown_key(int key)
{
    if (const char *answer = idle_answer(key)) {
        pline(_(answer));
        return;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, _("Unknown command '%s'."), key_name(key).c_str());
    pline(buf);
}

// Tries one step and settles everything that can come of it. The tests run in order: overload,
// confusion, map edge, monster, closed door, wall, diagonal doorway, then the move itself.
// Collapsing, meeting a monster and moving spend a turn; being stopped by the edge, a wall or a
// door spends none.
void Game::move_hero(int dx, int dy)
{
    Level &lev = level();
    if (encumbrance() >= 5) {
        pline(_("You collapse under your load."));
        new_turn();
        return;
    }
    // While confused, one step in three goes in a random direction instead. Each part is drawn
    // from -1, 0 and 1, so one time in nine of those both are 0 and the hero stays where he is.
    if (hero_.confused && rng_.rn2(3) == 0) {
        dx = rng_.rn2(3) - 1;
        dy = rng_.rn2(3) - 1;
    }
    int nx = hero_.x + dx, ny = hero_.y + dy;
    // Level::at() does no range check, so the edge has to be dealt with before the cell is read.
    if (nx < 0 || ny < 0 || nx >= COLS || ny >= ROWS) {
        bump_wall(nx, ny);
        return;
    }
    // Monsters come before the door rules, so the hero can attack diagonally into a doorway
    // although he cannot step there.
    if (Monster *m = monster_at(nx, ny)) {
        if (m->tame) {
            std::swap(m->x, hero_.x);
            std::swap(m->y, hero_.y);
            // The pet ends on the place the hero left: with the hero at x 5 stepping by dx 1, the
            // hero gets 6 and the pet 6 - 1 = 5.
            m->x = hero_.x - dx;
            m->y = hero_.y - dy;
            hero_.x = nx;
            hero_.y = ny;
            pline(trf("You swap places with %s.",
                      (m->name.empty() ? trf("your %s", mon_name(m->mtyp).c_str()) : m->name).c_str()));
        } else {
            attack(*m);
        }
        new_turn();
        return;
    }
    // This refers to the level's cell array, not to its item list, so it stays valid for the stair
    // and fountain messages below even after a pickup has erased floor items.
    const Cell &c = lev.at(nx, ny);
    if (c.typ == T_DOOR && c.door == D_CLOSED) {
        pline(_("The door is closed."));
        return;
    }
    if (!passable(lev, nx, ny)) {
        bump_wall(nx, ny);
        return;
    }
    // Applies to both ends of the step, the cell entered and the cell left, and to every door
    // state, broken and empty doorways included.
    if (dx && dy && (c.typ == T_DOOR || lev.at(hero_.x, hero_.y).typ == T_DOOR)) {
        pline(_("You can't move diagonally into or out of a doorway."));
        return;
    }
    hero_.x = nx;
    hero_.y = ny;
    auto here = items_at(nx, ny);
    if (!here.empty()) {
        bool picked = false;
        // Only gold is picked up by itself, one pile per step. The loop has to stop after the
        // pickup, because erasing the pile leaves the other pointers in the list stale; the list
        // is fetched again before it is reported.
        if (opts_.flag("autopickup"))
            for (FloorItem *f : here)
                if (object_name(f->item.otyp) == "gold piece" && f->item.corpse_of < 0) {
                    pickup_item(f, f->item.quan);
                    picked = true;
                    break;
                }
        here = items_at(nx, ny);
        if (here.size() == 1)
            pline(trf("You see here %s.", item_name(here[0]->item).c_str()));
        else if (here.size() > 1)
            pline(_("There are several objects here."));
        (void)picked;
    }
    if (c.typ == T_UPSTAIR)
        pline(_("There is a staircase up here."));
    else if (c.typ == T_DNSTAIR)
        pline(_("There is a staircase down here."));
    else if (c.typ == T_FOUNTAIN)
        pline(_("There is a fountain here."));
    new_turn();
}

/* Walking into rock or a wall takes no time; told once until time passes
 * or another wall is tried, so that repeated clicks do not fill the log. */
void Game::bump_wall(int x, int y)
{
    // One number per cell, row by row: x 5, y 2 is 2 * 80 + 5 = 165.
    int where = y * COLS + x;
    if (where == wall_told_)
        return;
    wall_told_ = where;
    pline(_("You cannot pass through the wall."));
}

/* ---- objects ---- */

void Game::pickup_item(FloorItem *fi, int count)
{
    Item it = fi->item;
    // A count from a menu may be out of range: for a pile of 5, 0 becomes 1 and 9 becomes 5.
    count = std::clamp(count, 1, it.quan);
    // Weighs only the part to be taken, so a smaller count of a pile that is too heavy may still
    // succeed. Nothing has been changed yet when this refuses.
    if (inventory_weight() + weight(Item{it.otyp, it.corpse_of, count}) > capacity() * 3) {
        pline(trf("You have a little trouble lifting %s.  You can't carry any more.", item_name(it).c_str()));
        return;
    }
    it.quan = count;
    // Measured before the item is added and compared with the value afterwards, so the warning
    // comes only when this pickup makes the load worse.
    int before = encumbrance();
    Level &lev = level();
    // Part of a pile shrinks it in place and keeps the pointer valid; the whole pile is erased.
    if (count < fi->item.quan) {
        fi->item.quan -= count;
    } else {
        lev.items.erase(lev.items.begin() + (fi - lev.items.data()));
    }
    add_to_inventory(it);
    if (object_name(it.otyp) == "gold piece" && it.corpse_of < 0) {
        pline((count == 1 ? trf("%d gold piece", count) : trf("%d gold pieces", count)) + ".");
    } else {
        // The message names the hero's own stack, with its letter and full count, not the part
        // just lifted. If several entries match, the last one is named.
        Item *got = nullptr;
        for (Item &have : hero_.inv)
            if (have.otyp == it.otyp && have.corpse_of == it.corpse_of)
                got = &have;
        if (got)
            pline(std::string(1, got->letter) + " - " + item_name(*got) + ".");
    }
    int after = encumbrance();
    if (after > before)
        pline(after == 1 ? _("Your movements are slowed slightly because of your load.")
                         : _("You rebalance your load.  Movement is difficult."));
    update_inventory();
}

void Game::do_pickup()
{
    auto here = items_at(hero_.x, hero_.y);
    if (here.empty()) {
        ui_.message_menu(0, PICK_NONE, _("There is nothing here to pick up."));
        return;
    }
    // Lets the end of the method spend one turn for the whole pickup, however many objects were
    // taken, and none if the turn counter has already moved.
    int before = turn_;
    if (here.size() == 1) {
        pickup_item(here[0], here[0]->item.quan);
    } else if (opts_.get("menustyle") == "traditional") {
        /* One question per object, with the counts and "all" answers. */
        std::vector<FloorItem> copy;
        for (FloorItem *f : here)
            copy.push_back(*f);
        bool all = false;
        for (const FloorItem &want : copy) {
            // Once "a" has been given, the remaining objects count as "y" without being asked
            // about. A lost client, q or Escape stops the loop and keeps what was already taken.
            int c =
                all ? 'y' : ui_.yn_function(trf("Pick up %s?", item_name(want.item).c_str()), "yn#aq", 'n');
            if (ui_.lost() || c == 'q' || c == 27)
                break;
            if (c == 'a')
                all = true;
            if (c == 'y' || c == 'a' || c == '#') {
                for (FloorItem *f : items_at(hero_.x, hero_.y))
                    if (f->item.otyp == want.item.otyp && f->item.corpse_of == want.item.corpse_of &&
                        f->item.quan == want.item.quan) {
                        pickup_item(f, f->item.quan);
                        break;
                    }
            }
        }
    } else {
        int win = ui_.create_window(WIN_MENU);
        ui_.start_menu(win);
        // Menu ids start at 1, so a pick is turned back into a position by subtracting 1.
        for (size_t i = 0; i < here.size(); ++i)
            ui_.add_menu(win, object_glyph(here[i]->item), int(i) + 1, char('a' + i), 0, ATR_NONE,
                         item_name(here[i]->item), false);
        ui_.end_menu(win, _("Pick up what?"));
        std::vector<MenuPick> picks;
        int n = ui_.select_menu(win, PICK_ANY, picks);
        ui_.destroy_window(win);
        if (n <= 0)
            return;
        /* Take the picks from the end so earlier positions stay valid. */
        std::vector<std::pair<FloorItem, int>> chosen;
        // Ids outside the list are ignored, since they would index past it. The object is copied
        // with its count before anything is picked up.
        for (const MenuPick &p : picks)
            if (p.item >= 1 && p.item <= int(here.size()))
                chosen.push_back({*here[p.item - 1], p.count});
        // Looks at the floor afresh for each pick, as the previous one may have moved everything.
        // A count above 0 takes that many; otherwise the whole pile goes.
        for (const auto &[want, count] : chosen)
            for (FloorItem *f : items_at(hero_.x, hero_.y))
                if (f->item.otyp == want.item.otyp && f->item.corpse_of == want.item.corpse_of &&
                    f->item.quan == want.item.quan) {
                    pickup_item(f, count > 0 ? count : f->item.quan);
                    break;
                }
    }
    if (turn_ == before)
        new_turn();
}

// The pointer must lead into hero_.inv. The item is copied to the floor before it is erased, and
// the pointer must not be used afterwards, nor others into the inventory. The turn is left to the
// caller, so that dropping many things can cost just one.
void Game::drop_item(Item *it)
{
    if (it->wielded)
        it->wielded = false;
    if (it->worn) {
        pline(_("You cannot drop something you are wearing."));
        return;
    }
    pline(trf("You drop %s.", item_name(*it).c_str()));
    level().items.push_back({hero_.x, hero_.y, *it});
    // Inventory letters belong to the hero's pack; an object on the floor has none.
    level().items.back().item.letter = 0;
    hero_.inv.erase(hero_.inv.begin() + (it - hero_.inv.data()));
    update_inventory();
}

void Game::do_drop()
{
    Item *it = getobj(N_("drop"), {OC_WEAPON, OC_ARMOR, OC_FOOD}, false);
    if (!it)
        return;
    drop_item(it);
    new_turn();
}

void Game::do_multidrop()
{
    if (hero_.inv.empty()) {
        pline(_("You have nothing to drop."));
        return;
    }
    // Letters are remembered instead of pointers or positions, because each drop erases from the
    // inventory and shifts what follows. Each letter is looked up again when its turn comes.
    std::vector<char> letters;
    for (const Item &it : hero_.inv)
        letters.push_back(it.letter);
    bool all = false, dropped = false;
    for (char l : letters) {
        Item *it = find_letter(l);
        if (!it)
            continue;
        int c = all ? 'y' : ui_.yn_function(trf("Drop %s?", item_name(*it).c_str()), "ynaq", 'n');
        if (ui_.lost() || c == 'q' || c == 27)
            break;
        if (c == 'a')
            all = true;
        if (c == 'y' || c == 'a') {
            drop_item(it);
            dropped = true;
        }
    }
    if (dropped)
        new_turn();
}

void Game::do_wield()
{
    Item *it = getobj(N_("wield"), {OC_WEAPON}, true);
    if (!it)
        return;
    for (Item &i : hero_.inv)
        i.wielded = false;
    // nothing_ is a stand-alone item that getobj() returns for bare hands. It is recognised by its
    // address and must not be changed or erased like an inventory item.
    if (it == &nothing_) {
        pline(_("You are empty handed."));
    } else if (it->worn) {
        pline(_("You cannot wield something you are wearing."));
        return;
    } else {
        it->wielded = true;
        pline(std::string(1, it->letter) + " - " + item_name(*it) + ".");
    }
    update_inventory();
    new_turn();
}

void Game::do_wear()
{
    Item *it = getobj(N_("wear"), {OC_ARMOR}, false);
    if (!it)
        return;
    if (!is_armour(*it)) {
        pline(_("You can't wear that!"));
        return;
    }
    if (it->worn) {
        pline(_("You are already wearing that!"));
        return;
    }
    // One piece of armour per slot: leather armor and ring mail both map to the body slot, so the
    // second is refused and no time passes.
    for (const Item &o : hero_.inv)
        if (o.worn && armour_slot(o.otyp) == armour_slot(it->otyp)) {
            pline(trf("You are already wearing %s.", item_name(o).c_str()));
            return;
        }
    // Keeps an item from being worn and wielded at once.
    it->wielded = false;
    it->worn = true;
    pline(_("You finish your dressing maneuver."));
    update_inventory();
    new_turn();
}

void Game::do_takeoff()
{
    std::vector<Item *> worn;
    for (Item &it : hero_.inv)
        if (it.worn)
            worn.push_back(&it);
    if (worn.empty()) {
        pline(_("You are not wearing anything."));
        return;
    }
    // With a single worn piece there is nothing to ask. Otherwise the answer may be none, or
    // armour that is not being worn, and both end here without using a turn.
    Item *it = worn.size() == 1 ? worn[0] : getobj(N_("take off"), {OC_ARMOR}, false);
    if (!it || !it->worn)
        return;
    it->worn = false;
    pline(trf("You finish taking off %s.", item_name(*it).c_str()));
    update_inventory();
    new_turn();
}

// Works on food from the floor and from the pack alike. It lowers the quantity by one but cannot
// remove the item, not knowing which list holds it: the caller must erase it at 0 and spend the
// turn.
void Game::eat_item(Item &it)
{
    std::string name = item_name(it);
    int gain = nutrition_of(it);
    // A corpse is good for 50 turns: made on turn 100, it can be eaten on turn 150 and is tainted
    // from 151. It then adds to the confusion and gives 50 instead of 100.
    if (it.corpse_of >= 0 && turn_ - it.age > 50) {
        pline(_("Ulch - that meat was tainted!  You feel rather light headed."));
        hero_.confused += rng_.dice(2, 4);
        gain /= 2;
    } else if (it.corpse_of >= 0) {
        pline(trf("This %s corpse tastes terrible!", mon_name(it.corpse_of).c_str()));
    } else if (object_name(it.otyp) == "apple") {
        pline(_("Delicious!  Must be a Macintosh!"));
    } else if (object_name(it.otyp) == "slime mold") {
        pline(trf("This %s is delicious!", fruit_name().c_str()));
    } else {
        pline(_("That food really hit the spot!"));
    }
    int before = hunger_state();
    // Nutrition is capped at 2000: 1500 plus a ration of 800 gives 2000, not 2300.
    hero_.nutrition = std::min(2000, hero_.nutrition + gain);
    // Said only when this meal ended the hunger, which is why the state is read before nutrition
    // changes.
    if (before > 0 && hunger_state() == 0)
        pline(trf("You finished eating %s.", name.c_str()));
    --it.quan;
}

void Game::do_eat()
{
    Level &lev = level();
    // Food on the floor is offered before the pack. Only the first edible object is asked about:
    // "y" eats it, "q" ends the command, and "n" leaves the loop to choose from the inventory.
    for (FloorItem *f : items_at(hero_.x, hero_.y)) {
        bool food = f->item.corpse_of >= 0 || is_class(f->item.otyp, "comestibles");
        if (!food)
            continue;
        int c = ui_.yn_function(trf("There is %s here; eat it?", item_name(f->item).c_str()), "ynq", 'n');
        if (ui_.lost() || c == 'q')
            return;
        if (c == 'y') {
            eat_item(f->item);
            if (f->item.quan <= 0)
                lev.items.erase(lev.items.begin() + (f - lev.items.data()));
            new_turn();
            return;
        }
        break;
    }
    Item *it = getobj(N_("eat"), {OC_FOOD}, false);
    if (!it)
        return;
    eat_item(*it);
    if (it->quan <= 0)
        hero_.inv.erase(hero_.inv.begin() + (it - hero_.inv.data()));
    update_inventory();
    new_turn();
}

void Game::do_throw()
{
    Item *it = getobj(N_("throw"), {OC_WEAPON, OC_FOOD}, false);
    if (!it)
        return;
    if (it->worn) {
        pline(_("You cannot throw something you are wearing."));
        return;
    }
    int dx, dy;
    if (!getdir(dx, dy))
        return;
    // Copied before the stack is reduced, because the erase below can destroy the original. One
    // piece flies and the rest of the stack stays in the pack, still wielded if it was.
    Item thrown = *it;
    thrown.quan = 1;
    thrown.wielded = false;
    thrown.letter = 0;
    if (--it->quan <= 0)
        hero_.inv.erase(hero_.inv.begin() + (it - hero_.inv.data()));
    update_inventory();
    if (!dx && !dy) {
        pline(_("You throw it at your feet."));
        level().items.push_back({hero_.x, hero_.y, thrown});
        new_turn();
        return;
    }
    int x = hero_.x, y = hero_.y;
    // Flies at most 8 cells. Each cell is tested before it is entered, so x and y keep the last
    // passable one, and the object lands in front of a wall and not in it.
    for (int range = 0; range < 8; ++range) {
        int nx = x + dx, ny = y + dy;
        if (!passable(level(), nx, ny))
            break;
        x = nx;
        y = ny;
        if (win_map_ >= 0 && can_see(x, y)) {
            ui_.print_glyph(win_map_, x, y, object_glyph(thrown));
            ui_.delay_output();
            // The client now shows the missile where the game's picture has something else. The
            // impossible value -1 makes the cell differ from what is wanted. The first layer of x
            // 3, y 2 is at (160 + 3) * 3 = 489.
            shown_[(y * COLS + x) * NO_LAYERS] = -1; /* redrawn at the next flush */
        }
        if (Monster *m = monster_at(x, y)) {
            // A thrown dagger from a level 1 hero against armour class 7 gives 4 + 7 + 1 + 2 = 14.
            // It must exceed a roll of 1 to 20, so rolls 1 to 13 hit. A lower armour class makes
            // the monster harder to hit.
            int tohit = 4 + monster_ac(m->mtyp) + hero_.level + (is_weapon(thrown) ? 2 : 0);
            if (tohit > rng_.rnd(20)) {
                // Things that are not weapons do a single point of damage. A hit also wakes the
                // monster; a miss does not.
                m->hp -= is_weapon(thrown) ? rng_.rnd(weapon_sides(thrown.otyp)) : 1;
                m->asleep = false;
                if (m->hp <= 0) {
                    pline(trf("The %s hits the %s.", item_name(thrown, false).c_str(),
                              mon_name(m->mtyp).c_str()));
                    pline(trf("You kill the %s!", mon_name(m->mtyp).c_str()));
                    kill_monster(*m, true);
                } else {
                    pline(trf("The %s hits the %s.", item_name(thrown, false).c_str(),
                              mon_name(m->mtyp).c_str()));
                }
            } else {
                pline(trf("The %s misses the %s.", item_name(thrown, false).c_str(),
                          mon_name(m->mtyp).c_str()));
            }
            // The first monster in the path stops the flight whether it was hit or missed, and the
            // object comes to rest in its cell.
            break;
        }
    }
    level().items.push_back({x, y, thrown});
    new_turn();
}

void Game::do_door(bool open)
{
    int dx, dy;
    if (!getdir(dx, dy))
        return;
    int x = hero_.x + dx, y = hero_.y + dy;
    // The range is tested first because at() has no check of its own; beyond the map counts as
    // having no door.
    if (x < 0 || y < 0 || x >= COLS || y >= ROWS || level().at(x, y).typ != T_DOOR) {
        pline(_("You see no door there."));
        return;
    }
    Cell &c = level().at(x, y);
    if (open) {
        if (c.door != D_CLOSED) {
            pline(c.door == D_OPEN ? _("This door is already open.") : _("This doorway has no door."));
            return;
        }
        // rn2(5) is 0 one time in five, which leaves the door stuck. A stuck door still costs the
        // turn, whereas a door already in the wanted state costs nothing.
        if (rng_.rn2(5)) {
            pline(_("The door opens."));
            c.door = D_OPEN;
        } else {
            pline(_("The door is stuck."));
        }
    } else {
        if (c.door != D_OPEN) {
            pline(c.door == D_CLOSED ? _("This door is already closed.") : _("This doorway has no door."));
            return;
        }
        // A door closes only on an empty cell, so that no monster or object ends up inside it.
        if (monster_at(x, y) || !items_at(x, y).empty()) {
            pline(_("Something's in the way."));
            return;
        }
        pline(_("The door closes."));
        c.door = D_CLOSED;
    }
    new_turn();
}

// The depth must be one that exists, since level() uses it as an index without a check. Going down
// puts the hero on the new level's up stairs, going up on its down stairs. The turn is left to
// do_stairs().
void Game::arrive(int depth, bool down)
{
    /* An adjacent pet comes along. */
    Monster pet{};
    bool with_pet = false;
    auto &mons = level().monsters;
    for (size_t i = 0; i < mons.size(); ++i)
        if (mons[i].tame && mons[i].hp > 0 &&
            std::max(std::abs(mons[i].x - hero_.x), std::abs(mons[i].y - hero_.y)) <= 1) {
            // Copied out before the erase, and done before the depth changes, because level()
            // follows hero_.depth and would otherwise search the new level.
            pet = mons[i];
            mons.erase(mons.begin() + long(i));
            with_pet = true;
            break;
        }
    hero_.depth = depth;
    Level &lev = level();
    hero_.x = down ? lev.upx : lev.dnx;
    hero_.y = down ? lev.upy : lev.dny;
    // Whatever stands on the stairs is removed, so that the hero does not share a cell with a
    // monster.
    if (Monster *m = monster_at(hero_.x, hero_.y))
        m->hp = 0, lev.monsters.erase(lev.monsters.begin() + (m - lev.monsters.data()));
    if (with_pet) {
        // Tries the eight cells around the hero from the upper left, row by row. Clearing with_pet
        // ends both loops, so the pet is placed once.
        for (int dy = -1; dy <= 1 && with_pet; ++dy)
            for (int dx = -1; dx <= 1 && with_pet; ++dx) {
                int x = hero_.x + dx, y = hero_.y + dy;
                if ((dx || dy) && passable(lev, x, y) && !monster_at(x, y)) {
                    pet.x = x;
                    pet.y = y;
                    lev.monsters.push_back(pet);
                    with_pet = false;
                }
            }
    }
    // The record of what the client holds and the client's map window are emptied together; if
    // only one were, later map updates would be worked out against a wrong picture.
    std::fill(shown_.begin(), shown_.end(), NO_GLYPH);
    ui_.clear_window(win_map_, ROWS, COLS, layered_ ? NO_LAYERS : 1);
    ui_.update_positionbar(positionbar());
}

void Game::do_stairs(bool down)
{
    const Cell &c = level().at(hero_.x, hero_.y);
    if (down ? c.typ != T_DNSTAIR : c.typ != T_UPSTAIR) {
        pline(down ? _("You can't go down here.") : _("You can't go up here."));
        return;
    }
    // Climbing from the first level ends the game, so it is asked about. This comes before the
    // load check, so an overloaded hero can still leave this way, and a refusal costs no time.
    if (!down && hero_.depth == 1) {
        int a = ui_.yn_function(_("Beware, there will be no return!  Still climb?"), "yn", 'n');
        if (a == 'y')
            finish(GameEnd::Escaped);
        return;
    }
    if (encumbrance() >= 3) {
        pline(_("You are carrying too much to climb."));
        return;
    }
    arrive(hero_.depth + (down ? 1 : -1), down);
    new_turn();
}

/* ---- talk ---- */

void Game::do_help()
{
    static const struct {
        const char *label, *file;
    } topics[] = {{"About Umbra and its commands", "$(HELP)"},
                  {"List of commands, short", "$(SHELP)"},
                  {"The game's options", "$(OPTIONFILE)"},
                  {"History of Umbra", "$(HISTORY)"},
                  {"Licence", "$(LICENSE)"}};
    int win = ui_.create_window(WIN_MENU);
    ui_.start_menu(win);
    for (int i = 0; i < 5; ++i)
        ui_.add_menu(win, NO_GLYPH, i + 1, 'a' + i, 0, ATR_NONE, topics[i].label, false);
    ui_.end_menu(win, _("Select one item:"));
    std::vector<MenuPick> picks;
    int n = ui_.select_menu(win, PICK_ONE, picks);
    ui_.destroy_window(win);
    // The pick is checked before it becomes an index into topics: ids 1 to 5 stand for entries 0
    // to 4.
    if (n > 0 && !picks.empty() && picks[0].item >= 1 && picks[0].item <= 5)
        if (!ui_.display_file(topics[picks[0].item - 1].file))
            pline(_("Cannot open the help file."));
}

void Game::do_name()
{
    // Names the pet if there is a living one on this level, the last in the list if there are
    // several. Without a pet the same command renames the hero.
    Monster *pet = nullptr;
    for (Monster &m : level().monsters)
        if (m.tame && m.hp > 0)
            pet = &m;
    if (!pet) {
        std::string s = ui_.getlin(_("What do you want to call yourself?"));
        if (!s.empty() && s != "\033" && opts_.set("name", s.substr(0, 31))) {
            opts_.take_changed();
            hero_.name = opts_.get("name");
            pline(trf("You are now known as %s.", hero_.name.c_str()));
        }
        return;
    }
    bool cat = monster_name(pet->mtyp) == "kitten";
    std::string s = ui_.getlin(trf("What do you want to name your %s?", mon_name(pet->mtyp).c_str()));
    if (s.empty() || s == "\033")
        return;
    std::string clean;
    // Drops control characters and stops at 31 bytes. The cast matters where char is signed: bytes
    // from 0x80 up, as in accented UTF-8 letters, would be negative and be dropped as well.
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x20 && clean.size() < 31)
            clean += ch;
    pet->name = clean;
    opts_.set(cat ? "catname" : "dogname", clean);
    opts_.take_changed();
    ui_.preference_update(cat ? "catname" : "dogname", clean);
    pline(trf("Your %s is now called %s.", mon_name(pet->mtyp).c_str(), clean.c_str()));
}

void Game::do_pray()
{
    int c = ui_.yn_function(_("Are you sure you want to pray?"), "yn", 'n');
    if (c != 'y')
        return;
    pline(_("You begin praying to the Lady of Shadows."));
    // Trouble is fewer than 5 hit points, a seventh of the maximum or less, or serious hunger.
    // With a maximum of 70, 10 points count (10 * 7 = 70) and 11 do not (77).
    bool trouble = hero_.hp < 5 || hero_.hp * 7 <= hero_.hpmax || hunger_state() >= 2;
    // Help needs both real trouble and a timeout below 100. It sets the timeout to 300, while any
    // other prayer adds 100, so 250 becomes 350 and help moves further away.
    if (trouble && hero_.prayer_timeout < 100) {
        pline(_("You feel a hopeful feeling.  You feel much better."));
        hero_.hp = hero_.hpmax;
        if (hunger_state() >= 1)
            hero_.nutrition = 900;
        hero_.prayer_timeout = 300;
    } else {
        pline(_("You feel that the Lady of Shadows is displeased."));
        hero_.prayer_timeout += 100;
    }
    new_turn();
}

void Game::do_adjust()
{
    Item *it = getobj(N_("adjust"), {OC_WEAPON, OC_ARMOR, OC_FOOD}, false);
    if (!it)
        return;
    int c = ui_.yn_function(_("Adjust letter to what? [a-zA-Z]"), "", 0);
    if (!std::isalpha(c)) {
        pline(_("Never mind."));
        return;
    }
    // If the letter is taken, the two items trade letters, so no two items share one.
    if (Item *other = find_letter(char(c)))
        other->letter = it->letter;
    it->letter = char(c);
    // Orders a to z before A to Z: c ranks 2 and B ranks 27. Sorting moves the items, so the
    // pointer from getobj() no longer leads to the chosen one, and the loop below finds it by its
    // new letter.
    std::sort(hero_.inv.begin(), hero_.inv.end(), [](const Item &a, const Item &b) {
        auto rank = [](char l) { return l >= 'a' ? l - 'a' : l - 'A' + 26; };
        return rank(a.letter) < rank(b.letter);
    });
    for (Item &i : hero_.inv)
        if (i.letter == c)
            pline(std::string(1, i.letter) + " - " + item_name(i) + ".");
    update_inventory();
}

void Game::do_attributes()
{
    int win = ui_.create_window(WIN_TEXT);
    const char *role = hero_.gend ? roles()[hero_.role].female : roles()[hero_.role].male;
    ui_.putstr(win, ATR_BOLD, _("Background:"));
    ui_.putstr(win, ATR_NONE,
               " You are " + hero_.name + ", a " + aligns()[hero_.align] + " " + races()[hero_.race] + " " +
                   role + ".");
    ui_.putstr(win, ATR_NONE, " You are on level " + std::to_string(hero_.depth) + " of the dungeon.");
    ui_.putstr(win, ATR_BOLD, _("Basics:"));
    ui_.putstr(win, ATR_NONE,
               " You have " + std::to_string(hero_.hp) + " of " + std::to_string(hero_.hpmax) +
                   " hit points.");
    ui_.putstr(win, ATR_NONE, " Your armor class is " + std::to_string(armor_class()) + ".");
    ui_.putstr(win, ATR_NONE, std::string(" You are ") + (hunger_state() ? "hungry." : "not hungry."));
    ui_.display_window(win, true);
    ui_.destroy_window(win);
}

void Game::do_extended()
{
    int idx = ui_.get_ext_cmd();
    // The index comes from the client, so it is checked before it selects a name; a negative one
    // ends the command quietly.
    if (ui_.lost() || idx < 0 || idx >= int(extended_commands().size()))
        return;
    const std::string &cmd = extended_commands()[idx];
    if (cmd == "attributes") {
        do_attributes();
    } else if (cmd == "adjust") {
        do_adjust();
    } else if (cmd == "chat") {
        int dx, dy;
        if (!getdir(dx, dy))
            return;
        Monster *m = monster_at(hero_.x + dx, hero_.y + dy);
        if (!m)
            pline(_("You talk to yourself for a while."));
        else if (m->tame)
            pline("Your " + monster_name(m->mtyp) +
                  (monster_name(m->mtyp) == "kitten" ? " purrs." : " yips."));
        else
            pline(trf("The %s doesn't seem to notice you.", mon_name(m->mtyp).c_str()));
    } else if (cmd == "conduct") {
        int win = ui_.create_window(WIN_TEXT);
        ui_.putstr(win, ATR_BOLD, _("Voluntary challenges:"));
        ui_.putstr(win, ATR_NONE, _("  You have never prayed in vain."));
        ui_.display_window(win, true);
        ui_.destroy_window(win);
    } else if (cmd == "name") {
        do_name();
    } else if (cmd == "pray") {
        do_pray();
    } else if (cmd == "quit") {
        do_quit();
    } else if (cmd == "ride") {
        pline(_("You aren't able to ride anything here."));
    } else if (cmd == "sit") {
        pline(level().at(hero_.x, hero_.y).typ == T_FOUNTAIN ? _("You sit on the edge of the fountain.")
                                                             : _("Having fun sitting on the floor?"));
        // Sitting spends its turn here because the caller treats do_extended() as having settled
        // its own time.
        new_turn();
    } else if (cmd == "twoweapon") {
        pline(_("You can't use two weapons at once."));
    } else if (cmd == "version") {
        pline(trf("Umbra version %s, a game of the jumbra server.", UMBRA_VERSION));
    } else if (const char *answer = idle_extended(cmd)) {
        pline(_(answer));
    } else {
        // Commands that have neither a branch nor a stock answer end here and show the list of
        // names.
        int win = ui_.create_window(WIN_TEXT);
        ui_.putstr(win, ATR_BOLD, _("Extended commands:"));
        for (const std::string &c : extended_commands())
            ui_.putstr(win, ATR_NONE, "  #" + c);
        ui_.display_window(win, true);
        ui_.destroy_window(win);
    }
}

bool Game::do_save()
{
    int c = ui_.yn_function(_("Really save?"), "yn", 'n');
    if (c != 'y')
        return false;
    pline(_("Saving..."));
    // The game is finished only after the file has been written. When saving fails nothing has
    // changed and play continues.
    if (!save_to(save_path(hero_.name, account))) {
        pline(_("Save failed; the game goes on."));
        return false;
    }
    finish(GameEnd::Saved);
    return true;
}

bool Game::save_unfinished()
{
    // Lost is the value end_ starts with, so a finished game that still has it was cut off and may
    // be saved; one that ended by death, quitting or saving may not. Setting the end to Saved
    // below makes a second call return false, even when writing failed.
    if (!in_play_ || (done_ && end_ != GameEnd::Lost))
        return false;
    done_ = true;
    end_ = GameEnd::Saved;
    return save_to(save_path(hero_.name, account));
}

void Game::do_quit()
{
    /* Quitting ends the hero for good; say so, and how to stop for now instead. */
    int c = ui_.yn_function(
        _("Really quit?  The character will be lost (to stop and continue later, Save (S))."), "yn", 'n');
    if (c != 'y')
        return;
    finish(GameEnd::Quit);
}

/* ---- looking about ---- */

void Game::do_look()
{
    // The writing in the dust is read first, whether or not objects lie there. One object fits in
    // a message; several are shown in a menu from which nothing can be picked. Looking takes no
    // time.
    auto here = items_at(hero_.x, hero_.y);
    const std::string &text = engraving_at(hero_.x, hero_.y);
    if (!text.empty())
        pline(trf("Something is written here in the dust.  You read: \"%s\".", text.c_str()));
    if (here.empty()) {
        pline(_("You see no objects here."));
        return;
    }
    if (here.size() == 1) {
        pline(trf("You see here %s.", item_name(here[0]->item).c_str()));
        return;
    }
    int win = ui_.create_window(WIN_MENU);
    ui_.start_menu(win);
    for (FloorItem *f : here)
        ui_.add_menu(win, object_glyph(f->item), 0, 0, 0, ATR_NONE, item_name(f->item), false);
    ui_.end_menu(win, _("Things that are here:"));
    std::vector<MenuPick> picks;
    ui_.select_menu(win, PICK_NONE, picks);
    ui_.destroy_window(win);
}

void Game::do_farlook()
{
    pline(_("Pick an object.  (Click on the map, or press . for your own place.)"));
    flush();
    // The prompt and map are flushed before waiting, so the player points at the current picture.
    // A click chooses its cell, Escape cancels, and any other key means the hero's own place.
    PosKey at = ui_.poskey();
    int x = hero_.x, y = hero_.y;
    if (at.mod == 1 || at.mod == 2) {
        x = at.x;
        y = at.y;
    } else if (at.key == 27) {
        return;
    }
    if (x < 0 || y < 0 || x >= COLS || y >= ROWS)
        return;
    // The memory holds two glyphs per cell, level after level. For depth 2, x 3, y 2 that is 1 *
    // 21 * 80 * 2 + 163 * 2 = 3686. The glyph at base is preferred, and base + 1 is used when that
    // is empty.
    int base = (hero_.depth - 1) * ROWS * COLS * 2 + (y * COLS + x) * 2;
    std::string what;
    if (x == hero_.x && y == hero_.y) {
        what = trf("human or elf (yourself, %s)", hero_.name.c_str());
    } else if (Monster *m = monster_at(x, y); m && can_see(x, y)) {
        what = m->tame ? trf("tame %s", mon_name(m->mtyp).c_str()) : mon_name(m->mtyp);
        if (!m->name.empty())
            what = trf("%s called %s", what.c_str(), m->name.c_str());
    } else if (remembered_[base] != NO_GLYPH) {
        what = tr(glyph_info(remembered_[base]).descs.at(3)); /* the mapping's names stay English */
    } else if (remembered_[base + 1] != NO_GLYPH) {
        what = tr(glyph_info(remembered_[base + 1]).descs.at(3));
    } else {
        what = _("unexplored area");
    }
    /* TRANSLATORS: what the far look found, as a sentence */
    pline(trf("%s.", what.c_str()));
}

void Game::show_equipment(bool weapon)
{
    bool any = false;
    for (const Item &it : hero_.inv)
        if (weapon ? it.wielded : it.worn) {
            pline(std::string(1, it.letter) + " - " + item_name(it) + ".");
            any = true;
        }
    if (!any)
        pline(weapon ? _("You are empty handed.") : _("You are not wearing any armor."));
}

const std::string &Game::engraving_at(int x, int y) const
{
    // The method returns a reference, so the empty answer must outlive the call. A static string
    // does; a local one would leave the caller with a dangling reference.
    static const std::string none;
    auto it = engravings_.find({hero_.depth, y * COLS + x});
    return it == engravings_.end() ? none : it->second;
}

void Game::do_engrave()
{
    std::string text = ui_.getlin(_("What do you want to write in the dust here?"));
    // Control bytes are dropped and the text is cut at 60 bytes. Escape is itself a control byte,
    // so a cancelled prompt leaves nothing and the command ends without using a turn.
    std::string clean;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f && clean.size() < 60)
            clean += ch;
    if (clean.empty() || clean == "\033")
        return;
    // Depth and cell form the key, so each place holds one text and writing again replaces the old
    // one.
    engravings_[{hero_.depth, hero_.y * COLS + hero_.x}] = clean;
    pline(_("You write in the dust with your fingertip."));
    new_turn();
}

void Game::do_quaff()
{
    if (level().at(hero_.x, hero_.y).typ != T_FOUNTAIN) {
        pline(_("You don't have anything to drink."));
        return;
    }
    if (ui_.yn_function(_("Drink from the fountain?"), "yn", 'n') != 'y')
        return;
    pline(_("The cool draught refreshes you."));
    // A drink feeds a little, under the same limit of 2000 as eating.
    hero_.nutrition = std::min(2000, hero_.nutrition + 10);
    new_turn();
}

void Game::do_kick()
{
    int dx, dy;
    if (!getdir(dx, dy))
        return;
    int x = hero_.x + dx, y = hero_.y + dy;
    // A monster is met first, pets included, and is fought like in any other attack. A closed door
    // breaks one time in three and then cannot be closed again. Once a direction is given, each
    // outcome costs a turn.
    if (Monster *m = monster_at(x, y)) {
        attack(*m);
    } else if (x >= 0 && y >= 0 && x < COLS && y < ROWS && level().at(x, y).typ == T_DOOR &&
               level().at(x, y).door == D_CLOSED) {
        if (rng_.rn2(3) == 0) {
            pline(_("WHAMM!!  The door crashes open!"));
            level().at(x, y).door = D_BROKEN;
        } else {
            pline(_("WHAMM!!"));
        }
    } else {
        pline(_("You kick at empty space."));
    }
    new_turn();
}

void Game::do_call()
{
    Item *it = getobj(N_("name"), {OC_WEAPON, OC_ARMOR, OC_FOOD}, false);
    if (!it)
        return;
    char letter = it->letter;
    std::string text = ui_.getlin(trf("What do you want to name this %s?", item_name(*it, false).c_str()));
    std::string clean;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f && clean.size() < 31)
            clean += ch;
    // The item is looked up again by its letter after the prompt, because a pointer taken before
    // may not survive a change of the inventory while the player types.
    if (Item *again = find_letter(letter); again && !clean.empty() && clean != "\033") {
        again->name = clean;
        update_inventory();
    }
}

/* ---- options menu ---- */

void Game::doset()
{
    int win = ui_.create_window(WIN_MENU);
    ui_.start_menu(win);
    std::vector<std::string> bools = opts_.bool_names(), texts = opts_.text_names();
    ui_.add_menu(win, NO_GLYPH, 0, 0, 0, ATR_BOLD, _("Booleans (selecting will toggle value):"), false);
    // Ids number all booleans and then all texts, and an option that is not shown still uses up
    // its id. So id - 1 is directly an index: with 10 booleans, id 13 gives k = 12 and texts[12 -
    // 10], the third text.
    int id = 1;
    for (const std::string &b : bools) {
        if (opts_.mod_status(b) == 0) {
            ++id;
            continue;
        } /* config file only */
        char line[96];
        std::snprintf(line, sizeof line, "%-17s [%s]", b.c_str(), opts_.flag(b) ? "true" : "false");
        ui_.add_menu(win, NO_GLYPH, id++, 0, 0, ATR_NONE, line, false);
    }
    ui_.add_menu(win, NO_GLYPH, 0, 0, 0, ATR_BOLD, _("Compounds (selecting will prompt for new value):"),
                 false);
    for (const std::string &t : texts) {
        if (opts_.mod_status(t) == 0) {
            ++id;
            continue;
        }
        char line[128];
        const std::string value = t == "fruit" ? fruit_name() : opts_.get(t);
        std::snprintf(line, sizeof line, "%-17s [%s]", t.c_str(), value.c_str());
        ui_.add_menu(win, NO_GLYPH, id++, 0, 0, ATR_NONE, line, false);
    }
    ui_.end_menu(win, _("Set what options?"));
    std::vector<MenuPick> picks;
    int n = ui_.select_menu(win, PICK_ANY, picks);
    ui_.destroy_window(win);
    // The picks are bounded by both the reported number and the list's real size, and ids that
    // match no option, such as the 0 of the headings, are passed over.
    for (int i = 0; i < n && i < int(picks.size()); ++i) {
        int k = picks[i].item - 1;
        if (k >= 0 && k < int(bools.size())) {
            opts_.set_flag(bools[k], !opts_.flag(bools[k]));
        } else if (k >= int(bools.size()) && k < int(bools.size() + texts.size())) {
            const std::string &name = texts[k - bools.size()];
            std::string v = ui_.getlin(trf("Set %s to what?", name.c_str()));
            // Escape keeps the old value without a word; a value the option refuses is reported.
            if (v != "\033" && !opts_.set(name, v))
                pline(trf("Bad value for %s.", name.c_str()));
        }
    }
    // Brings the screen up to date after the choices, since an option can change what is
    // displayed.
    if (n > 0)
        flush();
}

} // namespace jumbra
