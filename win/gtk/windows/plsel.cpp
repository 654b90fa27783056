// Player selection: role, race, gender and alignment offered as a cascade
// of submenus under the game menu's start entry, each level holding only
// what the game allows for the choices above it.
#include "keys.h"
#include "menubar.h"
#include "message.h"
#include "netwait.h"
#include "optcache.h"
#include "options.h"
#include "panic.h"
#include "prompts.h"
#include "proxycb.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Lets the player choose role, race, gender and alignment in one cascade of menus.
// init_select_player fetches the choices, grows a tree of select_node and flattens it into
// menu_items; GTK_ext_player_selection puts these into the menu and runs a nested main loop. A
// leaf's menu item hands its packed key to select_player, which stores the four parts in
// select_player_flags and quits that loop. The presets must be in select_player_flags before the
// tree is built, because level_options narrows each level by them.
const char start_path[] = "/ゲーム/開始";
const char random_label[] = "ランダム";
const char *const depth_titles[4] = {"職業", "種族", "性別", "属性"};
// The key holds each choice plus one: role from bit 20, race from bit 8, gender from bit 4,
// alignment from bit 0. Role 2, race 1, gender 0 and alignment 2 give 0x300213. A zero field means
// random or not yet chosen.
const int shifts[4] = {20, 8, 4, 0};
const unsigned masks[4] = {~0u >> 20, 0xFFFu, 0xFu, 0xFu};

const char *const locked_menus[] = {"/ゲーム/保存", "/移動",   "/戦闘", "/確認", "/装備品",
                                    "/状態",        "/名付け", "/行動", "/信仰", "/特殊"};

struct select_player_flags_t {
    int role, race, gend, align;
};

// A node of the option tree: the choices so far, and one son per option of
// the next level.
struct select_node {
    // Deeper levels are still zero here. A random choice leaves its field zero too, so a random
    // son has its parent's key.
    unsigned key;
    int no_sons;
    std::vector<select_node> sons;
};

select_player_flags_t select_player_flags;
proxycb_get_player_choices_res *player_choices;
// Kept after the selection, since remove_entries needs the paths to take the cascade out of the
// menu again.
GtkItemFactoryEntry *menu_items;
int nmenu_items;

// Takes off the plus one, so an empty field comes back as -1; 0x300213 gives 2 at depth 0.
int component(unsigned key, int depth)
{
    return int((key >> shifts[depth]) & masks[depth]) - 1;
}

int preset(int depth)
{
    const int p[4] = {select_player_flags.role, select_player_flags.race, select_player_flags.gend,
                      select_player_flags.align};
    return p[depth];
}

int level_count(int depth)
{
    if (!player_choices)
        return 0;
    const unsigned n[4] = {player_choices->n_roles, player_choices->n_races, player_choices->n_genders,
                           player_choices->n_aligns};
    // Options past what the key's field can hold are not offered: they
    // would spill into the next component.
    return int(std::min(n[depth], masks[depth]));
}

bool valid(int role, int race)
{
    return proxy_cb_valid_selection_check(role, race, -1, -1);
}

bool level_test(int depth, int role, int race, int v)
{
    return depth == 2 ? valid_gend(role, race, v) : valid_align(role, race, v);
}

bool some_role(int depth, int race, int v)
{
    for (int j = 0; j < level_count(0); j++)
        if (level_test(depth, j, race, v))
            return true;
    return false;
}

bool some_race(int depth, int role, int v)
{
    for (int j = 0; j < level_count(1); j++)
        if (level_test(depth, role, j, v))
            return true;
    return false;
}

// Gender or alignment v with the role r and race s known so far (-1: not).
bool allowed(int depth, int r, int s, int v)
{
    // A random role or race need only leave one match open: v is offered if some combination fits,
    // and with neither known nothing rules it out.
    if (r >= 0 && s >= 0)
        return level_test(depth, r, s, v);
    if (r >= 0)
        return some_race(depth, r, v);
    if (s >= 0)
        return some_role(depth, s, v);
    return true;
}

// Lists a level's options in ascending order. A usable preset makes a list of one, and so a level
// without a random entry; a preset that the role or race rules out is dropped, and the level
// offers whatever is allowed.
std::vector<int> level_options(unsigned key, int depth)
{
    int r = component(key, 0), s = component(key, 1), p = preset(depth);
    int count = level_count(depth);
    std::vector<int> list;
    if (depth == 0) {
        if (p >= 0)
            return {p};
        for (int i = 0; i < count; i++)
            list.push_back(i);
        return list;
    }
    if (depth == 1) {
        if (p >= 0 && (r < 0 || valid(r, p)))
            return {p};
        for (int i = 0; i < count; i++)
            if (r < 0 || valid(r, i))
                list.push_back(i);
        return list;
    }
    if (p >= 0 && ((r < 0 && s < 0) || allowed(depth, r, s, p)))
        return {p};
    for (int i = 0; i < count; i++)
        if (allowed(depth, r, s, i))
            list.push_back(i);
    return list;
}

// Builds the sons of node and returns how many menu entries they need, not counting node's own.
// Two options at the last level give 4: two items, a separator and the random item. The sum is
// checked against what select_node_traverse makes, so the two must change together.
int select_node_fill(select_node &node, int depth)
{
    node.no_sons = 0;
    if (depth >= 4)
        return 0;
    int k = 0;
    while (select_node_option(node.key, depth, k) >= 0)
        k++;
    int entries = 0;
    // The random son comes last, and only where there are at least two options to draw from.
    for (int n = 0; n < (k < 2 ? k : k + 1); n++) {
        int option = n < k ? select_node_option(node.key, depth, n) : -1;
        select_node son;
        son.key = node.key | (unsigned(option + 1) << shifts[depth]);
        entries += 1 + (option < 0 ? 1 : 0) + select_node_fill(son, depth + 1);
        node.sons.push_back(std::move(son));
    }
    node.no_sons = int(node.sons.size());
    return entries;
}

const char *choice_name(int depth, int index)
{
    if (index < 0 || index >= level_count(depth))
        return "";
    const char *name = depth == 0   ? player_choices->roles[index].male
                       : depth == 1 ? player_choices->races[index]
                       : depth == 2 ? player_choices->genders[index]
                                    : player_choices->aligns[index];
    return name ? name : "";
}

std::string node_path(unsigned key, int depth)
{
    std::string path = start_path;
    for (int d = 0; d < depth; d++) {
        int c = component(key, d);
        path += "/";
        if (c < 0) {
            path += random_label;
        } else {
            // Menu paths are UTF-8, the names are in the locale's encoding. A failed conversion
            // gives null and leaves this part of the path empty.
            gchar *u = g_locale_to_utf8(choice_name(d, c), -1, nullptr, nullptr, nullptr);
            path += u ? u : "";
            g_free(u);
        }
    }
    return path;
}

// Roles count from 1 here, with 0 for random: 1 to 12 get F1 to F12, 13 to 23 get shift F1 to F11,
// and shift F12 is kept for random. Role index 13 counts as 14 and gets shift F2.
gchar *select_node_accel(unsigned key)
{
    int role = component(key, 0) + 1;
    if (role > 23)
        return nullptr;
    // A role can have many leaves but only one key. It goes to the leaf whose other levels are
    // random or had a single option.
    for (int d = 1; d < 4; d++)
        if (component(key, d) >= 0 && select_node_option(key, d, 1) != -1)
            return nullptr;
    if (role == 0)
        return g_strdup("<shift>F12");
    if (role <= 12)
        return g_strdup_printf("F%d", role);
    return g_strdup_printf("<shift>F%d", role - 12);
}

void select_player(gpointer, guint key, GtkWidget *)
{
    // The entries stay in the menu after the choice, and outside the selection this must not quit
    // some other main loop.
    if (!in_player_selection)
        return;
    select_player_flags = {component(key, 0), component(key, 1), component(key, 2), component(key, 3)};
    gtk_main_quit();
}

// Takes ownership of accel, which free_entries releases. Titles and separators pass a type and get
// no callback; a null type makes a leaf that carries its key to select_player.
void add_entry(std::vector<GtkItemFactoryEntry> &out, const std::string &path, gchar *accel, unsigned key,
               const char *type)
{
    GtkItemFactoryEntry e{};
    e.path = g_strdup(path.c_str());
    e.accelerator = accel;
    e.callback = type ? nullptr : GtkItemFactoryCallback(select_player);
    e.callback_action = type ? 0 : key;
    e.item_type = const_cast<gchar *>(type);
    out.push_back(e);
}

void select_node_traverse(const select_node &node, std::vector<GtkItemFactoryEntry> &out, int depth)
{
    std::string here = node_path(node.key, depth);
    if (node.sons.empty()) {
        add_entry(out, here, select_node_accel(node.key), node.key, nullptr);
        return;
    }
    add_entry(out, here + "/" + depth_titles[depth], nullptr, 0, "<Title>");
    for (const select_node &son : node.sons) {
        // Only the random son repeats its parent's key, so the separator lands just before it.
        if (son.key == node.key)
            add_entry(out, here + "/GPSepR", nullptr, 0, "<Separator>");
        select_node_traverse(son, out, depth + 1);
    }
}

// What an earlier selection left under the start entry goes first, so the
// cascade never holds two copies of a path: the entries, then the branches
// the factory made for them, deepest first.
void remove_entries(void)
{
    if (!main_item_factory || !nmenu_items)
        return;
    std::vector<std::string> paths;
    for (int i = 0; i < nmenu_items; i++) {
        std::string p = menu_items[i].path;
        // Climbs from each entry through its parents and stops at the start entry, which stays.
        // The size minus 1 is the length of start_path without its terminator.
        while (p.size() > sizeof start_path - 1) {
            if (std::find(paths.begin(), paths.end(), p) == paths.end())
                paths.push_back(p);
            p.erase(p.rfind('/'));
        }
    }
    auto depth = [](const std::string &p) { return std::count(p.begin(), p.end(), '/'); };
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const std::string &a, const std::string &b) { return depth(a) > depth(b); });
    for (const std::string &p : paths)
        if (gtk_item_factory_get_item(main_item_factory, p.c_str()))
            gtk_item_factory_delete_item(main_item_factory, p.c_str());
}

void free_entries(void)
{
    for (int i = 0; i < nmenu_items; i++) {
        g_free(menu_items[i].path);
        g_free(menu_items[i].accelerator);
    }
    g_free(menu_items);
    menu_items = nullptr;
    nmenu_items = 0;
}

// The accelerator map outlives the menu items and keeps the first key ever
// registered for a path, so a leaf that an earlier game made under the same
// path would keep that game's key: set each leaf's key explicitly.
void renew_accels(void)
{
    for (int i = 0; i < nmenu_items; i++) {
        if (menu_items[i].item_type)
            continue;
        guint key = 0;
        GdkModifierType mods = GdkModifierType(0);
        // A leaf without an accelerator keeps key 0, which clears the key an earlier game left on
        // its path.
        if (menu_items[i].accelerator)
            gtk_accelerator_parse(menu_items[i].accelerator, &key, &mods);
        gchar *path = g_strconcat("<main>", menu_items[i].path, nullptr);
        if (gtk_accel_map_lookup_entry(path, nullptr))
            gtk_accel_map_change_entry(path, key, mods, TRUE);
        g_free(path);
    }
}

void set_selection_menus(bool selecting)
{
    dh_menu_sensitive(start_path, selecting);
    for (const char *m : locked_menus)
        dh_menu_sensitive(m, !selecting);
    dh_option_lock(selecting ? 0 : 1);
}

} // namespace

bool valid_gend(int role, int race, int gend)
{
    return proxy_cb_valid_selection_check(role, race, gend, -1);
}

bool valid_align(int role, int race, int align)
{
    return proxy_cb_valid_selection_check(role, race, -1, align);
}

// Gives the option at place n, or -1 past the end. Callers count up to the -1, or ask for place 1
// to learn whether the level left a choice.
int select_node_option(unsigned key, int depth, int n)
{
    if (depth < 0 || depth > 3 || n < 0)
        return -1;
    std::vector<int> list = level_options(key, depth);
    return n < int(list.size()) ? list[n] : -1;
}

void init_select_player(bool start)
{
    // The order matters: remove_entries reads the paths that free_entries releases.
    remove_entries();
    free_entries();
    if (!start) {
        proxy_cb_valid_selection_close();
        proxy_cb_free_player_choices(player_choices);
        player_choices = nullptr;
        return;
    }
    proxy_cb_free_player_choices(player_choices);
    player_choices = proxy_cb_get_player_choices();
    proxy_cb_valid_selection_open();

    select_node root{0, 0, {}};
    // The extra one is the title of the first level.
    int predicted = select_node_fill(root, 0) + 1;
    // Without anything to choose there is no cascade; the game picks.
    if (root.sons.empty())
        return;
    std::vector<GtkItemFactoryEntry> entries;
    select_node_traverse(root, entries, 0);
    if (int(entries.size()) != predicted)
        panic("GTK: init_select_player: Expecting %d options, got %d", predicted, int(entries.size()));
    nmenu_items = int(entries.size());
    menu_items = g_new(GtkItemFactoryEntry, nmenu_items);
    // A shallow copy: the strings now belong to menu_items.
    std::copy(entries.begin(), entries.end(), menu_items);
}

// The arguments come in as presets and go out as the choice, with -1 for random; without a cascade
// they go back unchanged. A nonzero result says that the player asked to leave.
int GTK_ext_player_selection(int *role, int *race, int *gend, int *align)
{
    in_player_selection = 1;
    select_player_flags = {*role, *race, *gend, *align};
    init_select_player(true);
    if (nmenu_items && main_item_factory) {
        renew_accels();
        gtk_item_factory_create_items(main_item_factory, nmenu_items, menu_items, nullptr);
        set_selection_menus(true);
        // The map stays empty until the choice is made: say where to make it.
        dh_message_hint("ゲーム→開始 でキャラクターを選んでください");
        // With an exit already asked for there is nothing to wait for, and the presets go back as
        // they came.
        if (!exiting)
            gtk_main();
        dh_message_hint(nullptr);
        set_selection_menus(false);
    }
    *role = select_player_flags.role;
    *race = select_player_flags.race;
    *gend = select_player_flags.gend;
    *align = select_player_flags.align;
    in_player_selection = 0;
    return exiting != 0;
}
