/* The hero at a game's end, as a text the archive keeps beside the
 * recording: what a player or an operator reads back later. */
#include <algorithm>
#include <cstdio>

#include "game.h"
#include "i18n.h"

namespace jumbra {

namespace {

std::string how_it_ended(GameEnd end, const std::string &killer)
{
    return end == GameEnd::Died && !killer.empty() ? killer : end_text(end);
}

/* A name from one of the character tables; "?" for an index outside it. */
const char *named(const std::vector<const char *> &list, int i)
{
    return i >= 0 && size_t(i) < list.size() ? tr(list[size_t(i)]) : "?";
}

/* The character a glyph is drawn with in character mode; space for none. */
char glyph_char(int glyph)
{
    if (glyph == NO_GLYPH)
        return ' ';
    const unsigned char c = glyph_info(glyph).rgbsym & 0xFF;
    return c >= 0x21 && c < 0x7f ? char(c) : ' ';
}

} // namespace

const char *end_msgid(GameEnd end)
{
    switch (end) {
    case GameEnd::Died:
        return N_("died");
    case GameEnd::Quit:
        return N_("quit");
    case GameEnd::Saved:
        return N_("saved");
    case GameEnd::Escaped:
        return N_("escaped the dungeon");
    case GameEnd::Left:
    case GameEnd::Lost:
        break;
    }
    return N_("cut off");
}

std::string end_text(GameEnd end)
{
    return tr(end_msgid(end));
}

/* The level the hero is on as the player last saw it, one line per row
 * with the blanks at the ends of rows and below the last row dropped. */
std::vector<std::string> Game::dump_map()
{
    const std::vector<int> want = wanted_display();
    std::vector<std::string> rows;
    for (int y = 0; y < ROWS; ++y) {
        std::string row;
        for (int x = 0; x < COLS; ++x) {
            int top = NO_GLYPH;
            for (int l = 0; l < NO_LAYERS && top == NO_GLYPH; ++l)
                top = want[size_t((y * COLS + x) * NO_LAYERS + l)];
            row += glyph_char(top);
        }
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

std::string Game::dump()
{
    const RoleDef &role = roles()[size_t(std::clamp(hero_.role, 0, int(roles().size()) - 1))];
    std::string out = trf("Umbra %s, served by jumbra", UMBRA_VERSION) + "\n\n";
    auto line = [&out](const std::string &s) { out += s + "\n"; };
    line(trf("Name: %s", hero_.name.c_str()));
    line(trf("Role: %s (%s, %s, %s)", tr(hero_.gend && role.female ? role.female : role.male),
             named(races(), hero_.race), named(genders(), hero_.gend), named(aligns(), hero_.align)));
    line(trf("Level: %d (experience %d)", hero_.level, hero_.exp));
    line(trf("Turn: %d", turn_));
    line(trf("Dungeon level: %d", hero_.depth));
    line(trf("End: %s", how_it_ended(end_, killer_).c_str()));
    line(trf("Points: %d", points()));
    char attrs[160];
    std::snprintf(attrs, sizeof attrs, "St:%d Dx:%d Co:%d In:%d Wi:%d Ch:%d  HP:%d(%d) Pw:%d(%d) AC:%d $:%d",
                  hero_.str, hero_.dex, hero_.con, hero_.intel, hero_.wis, hero_.cha, hero_.hp, hero_.hpmax,
                  hero_.pw, hero_.pwmax, armor_class(), hero_.gold);
    line(trf("Attributes: %s", attrs));
    line("");
    line(_("Inventory:"));
    for (const Item &it : hero_.inv)
        line(std::string("  ") + it.letter + " - " + item_name(it));
    if (hero_.inv.empty())
        line(std::string("  ") + _("(nothing)"));
    line("");
    line(_("Last messages:"));
    for (const std::string &m : recent_messages_)
        line("  " + m);
    line("");
    line(_("Map:"));
    for (const std::string &row : dump_map())
        line(row);
    return out;
}

} // namespace jumbra
