/* Whole games of Umbra through the real client library and a real
 * `jumbra --proxy`, answered by a scripted front end. */
#include <gtest/gtest.h>
#include <glib.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>

#include "glyphs.h"
#include "options.h"
#include "scripted_client.h"

using scripted::Result;
using scripted::Script;

namespace {

// Turns a seed into a fixed list of n keys, so the same arguments give the same walk on each run.
// A draw k below 16 picks one of the eight moves, with two values of k for each move, and the rest
// pick from extra. With extra ",s" k runs from 0 to 17: 'h' has 2 chances in 18, the comma 1 in
// 18. An empty extra leaves moves alone.
std::deque<int> random_walk(unsigned seed, int n, const char *extra)
{
    std::deque<int> keys;
    const char *moves = "hjklyubn";
    size_t nextra = std::strlen(extra);
    for (int i = 0; i < n; ++i) {
        // A linear congruential step. The arithmetic is unsigned, so the overflow wraps in a
        // defined way and the sequence repeats exactly.
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods, which would make the walk go in circles.
        unsigned k = (seed >> 16) % (16 + nextra);
        keys.push_back(k < 16 ? moves[k % 8] : extra[k - 16]);
    }
    return keys;
}

// Looks for part in the logged lines that start with prefix. The lines come back whole, prefix
// included, so part is searched in the full line and may touch or overlap the prefix.
bool any_line(const Result &r, const std::string &prefix, const std::string &part)
{
    for (const auto &l : r.lines(prefix))
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// Reads a file unchanged, in binary. A file that cannot be opened gives an empty string rather
// than an error, so a caller that needs the content has to check for that.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Entries in the score lists of the server's database under a data home. */
int read_scores_count(const std::string &home)
{
    sqlite3 *d = nullptr;
    // Stays -1 when the database cannot be opened or has no scores table, which keeps those cases
    // apart from an empty list, counted as 0.
    int n = -1;
    // Opened read-only, so that a missing database is reported and not created by the test itself.
    if (sqlite3_open_v2((home + "/jumbra/jumbra.db").c_str(), &d, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(d, "SELECT count(*) FROM scores", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        // Finalizing is a no-op on the null statement left by a failed prepare, so one path serves
        // both outcomes.
        sqlite3_finalize(s);
    }
    // Closed after a failed open too: SQLite normally hands out a handle even then, and closing a
    // null one does nothing.
    sqlite3_close(d);
    return n;
}

} // namespace

// Plays a long random walk for each combination of seed, call style and offered sub-protocols,
// then checks that the game ended normally: client exited, server status 0, no error logged.
TEST(Play, GamesOfSeveralSeedsOverBothSubProtocolsEndInOrder)
{
    struct Case {
        const char *seed;
        bool synchronous;
        const char *protocols;
    } cases[] = {
        {"1", false, "1,2"}, {"2", true, "1,2"}, {"3", false, "1"}, {"4", false, "2"}, {"5", true, "1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("seed ") + c.seed + (c.synchronous ? " sync" : "") + " offering " +
                     c.protocols);
        Script s;
        s.synchronous = c.synchronous;
        // The nine extra keys make 25 possible draws, of which 16 are moves. The walk and the
        // server take the same seed, so the trace line names all that is needed to repeat a
        // failing case.
        s.keys = random_walk(unsigned(std::atoi(c.seed)), 400, ",iwdeWT<>");
        Result r = scripted::play(s, {"--seed", c.seed, "--protocols", c.protocols});
        ASSERT_TRUE(r.handshake) << r.all();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.server_status, 0);
        // The message after << is evaluated only when the expectation fails, that is when an
        // "error " line exists, so taking element 0 is within bounds.
        EXPECT_FALSE(r.has("error ")) << r.lines("error ")[0];
        EXPECT_GT(r.count("print_glyph_layered"), 10);
        // An assertion, not an expectation: the next check indexes the first of these lines and
        // must not run without one.
        ASSERT_TRUE(r.has("status reconfig"));
        EXPECT_NE(r.lines("status reconfig")[0].find(" hunger encumberance flags hp hpmax"),
                  std::string::npos);
    }
}

// Plays the same keys on the same server seed twice and compares what the player would see.
TEST(Play, SameSeedSameGame)
{
    auto run = [] {
        Script s;
        s.keys = random_walk(7, 150, ",s");
        Result r = scripted::play(s, {"--seed", "42"});
        std::string out;
        // Keeps the message text and the map cells, in log order, and leaves the other calls out
        // of the comparison.
        for (const auto &l : r.log)
            if (l.compare(0, 7, "putstr ") == 0 || l.compare(0, 5, "cell ") == 0)
                out += l + "\n";
        return out;
    };
    std::string a = run(), b = run();
    // Two empty transcripts would compare equal, so the equality below proves something only when
    // there was output.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

// Plays the same seed in two interface modes. Mode 0 has to draw with plain print_glyph calls and
// send the status as text to window 2; the other has to use layered cells and status calls. Each
// half also checks that the other mode's calls are absent.
TEST(Play, MapAndStatusFollowTheInterfaceMode)
{
    Script plain;
    plain.interface_mode = 0;
    plain.keys = {'l', 'h', 's'};
    Result r = scripted::play(plain, {"--seed", "3"});
    EXPECT_TRUE(r.has("clear_dhwindow 3 21 80 1"));
    EXPECT_GT(r.count("print_glyph 3 "), 8);
    EXPECT_FALSE(r.has("print_glyph_layered"));
    EXPECT_FALSE(r.has("status "));
    EXPECT_TRUE(any_line(r, "putstr 2 0 ", "Dlvl:1 $:0 HP:")) << r.all();

    Script layered;
    layered.keys = {'s'};
    r = scripted::play(layered, {"--seed", "3"});
    // The last number differs from the plain game's clear: 3 here against 1 there.
    EXPECT_TRUE(r.has("clear_dhwindow 3 21 80 3"));
    EXPECT_FALSE(r.has("print_glyph 3 "));
    /* the hero stands in the top layer where the cursor is */
    auto curs = r.lines("curs 3 ");
    // Guards the access to curs[0]; its coordinates select the cell looked up next.
    ASSERT_FALSE(curs.empty());
    int x = 0, y = 0;
    std::sscanf(curs[0].c_str(), "curs 3 %d %d", &x, &y);
    int knightish = 0;
    // The space that ends the prefix keeps row 1 from matching row 12. The loop runs to the last
    // matching line, so the newest glyph drawn at that place is the one kept, and 0 remains if
    // none matched.
    for (const auto &l : r.lines("cell 0 " + std::to_string(x) + " " + std::to_string(y) + " "))
        knightish = std::atoi(l.c_str() + l.rfind(' ') + 1);
    // The script names no role, so the whole span of monster entries from archeologist to wizard
    // is accepted instead of one exact glyph.
    EXPECT_GE(knightish, jumbra::monster_index("archeologist"));
    EXPECT_LE(knightish, jumbra::monster_index("wizard"));
    EXPECT_TRUE(r.has("status values"));
}

// Drives the game through commands that ask questions, with an answer prepared for each by part of
// its text, then checks the sets of choices the questions offered.
TEST(Play, EveryKindOfQuestionIsAsked)
{
    Script s;
    s.role = 3; /* a Knight: a long sword, ring mail, food rations, apples */
    // The option is set at start-up, before the first key, and its result goes through the log
    // because the script runs in a child process; the test can read it only from there.
    s.at_init = [](std::vector<std::string> &log) {
        log.push_back("parse " + std::to_string(proxy_cb_parse_options("menustyle:traditional")));
    };
    s.keys = {'d', 'd', ',', 'e', 'D', 'o', 'S', '#'};
    s.extcmds = {"quit"};
    // The drop question stands twice with different letters, one for each of the two 'd' keys.
    // "Pick up" is likewise answered first with '#' and then with 'q'.
    s.answers = {{"What do you want to drop", 'c'},
                 {"What do you want to drop", 'd'},
                 {"Pick up", '#'},
                 {"Pick up", 'q'},
                 {"What do you want to eat", '?'},
                 {"Drop a +0 long sword", 'q'},
                 {"In what direction", 'l'},
                 {"Really save", 'n'},
                 {"Really quit", 'y'},
                 {"possessions", 'n'}};
    Result r = scripted::play(s, {"--seed", "5"});
    ASSERT_TRUE(r.has("parse 0"));
    auto asked = [&](const std::string &part) { return any_line(r, "yn_function ", part); };
    // The number after the choices is a character code: 110 is 'n', so this is a yes/no question
    // with no as its default.
    EXPECT_TRUE(asked("? [yn] 110")) << r.all();
    EXPECT_TRUE(asked("[ynq]"));
    EXPECT_TRUE(asked("[ynaq]"));
    EXPECT_TRUE(asked("[yn#aq]"));
    EXPECT_TRUE(asked("or ?*] []"));
    EXPECT_TRUE(asked("In what direction? []"));
    /* '?' listed the food in a menu and the pick was eaten */
    bool pick_one = false;
    for (const auto &l : r.lines("select_menu ")) {
        int w = 0, how = -1;
        // Both numbers must have been read before how is trusted. Window 4 is left out because it
        // is the standard inventory window, whose menus would say nothing about the food list.
        pick_one |= std::sscanf(l.c_str(), "select_menu %d %d", &w, &how) == 2 && how == 1 && w != 4;
    }
    EXPECT_TRUE(pick_one);
    EXPECT_TRUE(any_line(r, "putstr 1 0 ", "That food really hit the spot!") ||
                any_line(r, "putstr 1 0 ", "Macintosh"));
    EXPECT_TRUE(any_line(r, "putstr 1 0 ", "You drop 2 food rations."));
    EXPECT_TRUE(r.has("outrip "));
    EXPECT_EQ(r.server_status, 0);
}

// Feeds three queues beside the keys: the two '#' take "pray" and "version", the two '?' take menu
// picks 1 and 5, and 'C' takes the typed line "Rex". Adding a key here means adding to the
// matching queue in the same order.
TEST(Play, ExtendedCommandsHelpFilesAndNaming)
{
    Script s;
    s.keys = {'#', '#', '?', '?', 'C'};
    s.extcmds = {"pray", "version"};
    s.menu_picks = {{1}, {5}};
    s.answers = {{"Are you sure you want to pray", 'y'}};
    s.lines = {"Rex"};
    s.at_init = [](std::vector<std::string> &log) {
        auto *list = proxy_cb_get_extended_commands();
        std::string names;
        // The list may be null, so it is tested in the loop condition; the log line is then
        // written without names and the checks below report them as missing.
        for (unsigned i = 0; list && i < list->n_commands; ++i)
            names += std::string(" ") + list->commands[i];
        log.push_back("extcmds" + names);
        proxy_cb_free_extended_commands(list);
    };
    Result r = scripted::play(s, {"--seed", "9"});
    auto cmds = r.lines("extcmds ");
    ASSERT_EQ(cmds.size(), 1u);
    // The names are searched with a space on both sides, so that "ride" is not found inside a
    // longer word. The space appended to the line lets the last command match too.
    for (const char *name : {" ? ", " pray ", " ride ", " twoweapon ", " adjust "})
        EXPECT_NE((cmds[0] + " ").find(name), std::string::npos) << name;
    EXPECT_TRUE(any_line(r, "putstr 1 0 ", "You begin praying"));
    EXPECT_TRUE(any_line(r, "putstr 1 0 ", "Umbra version"));
    auto files = r.lines("display_file ");
    ASSERT_EQ(files.size(), 2u) << r.all();
    EXPECT_NE(files[0].find("Umbra - a game of the jumbra server"), std::string::npos);
    EXPECT_NE(files[1].find("Umbra and the jumbra server"), std::string::npos);
    EXPECT_TRUE(any_line(r, "getlin ", "What do you want to name your "));
    // The seed decides whether the pet is a cat or a dog, so either preference is accepted.
    EXPECT_TRUE(r.has("preference_update catname Rex") || r.has("preference_update dogname Rex"));
}

// Makes the callbacks from within the client's start-up, in the child process, and logs each
// result as "check KEY = VALUE". The second half runs in the test process and reads the values
// back by key, so a key has to be spelt the same in both halves.
TEST(Play, CallbacksServeFilesOptionsChoicesAndTheGlyphMapping)
{
    Script s;
    s.at_init = [](std::vector<std::string> &log) {
        auto note = [&](const std::string &k, const std::string &v) {
            log.push_back("check " + k + " = " + v);
        };
        auto *pc = proxy_cb_get_player_choices();
        note("roles", std::to_string(pc ? pc->n_roles : 0) + " " + (pc ? pc->roles[4].female : ""));
        note("races", std::to_string(pc ? pc->n_races : 0));
        proxy_cb_free_player_choices(pc);
        // The selection checks are made between open and close. Their arguments are role, race,
        // gender and alignment, with -1 leaving one unspecified: (3, 1, -1, -1) asks whether a
        // Knight can be an elf at all.
        proxy_cb_valid_selection_open();
        note("knight elf", std::to_string(proxy_cb_valid_selection_check(3, 1, -1, -1)));
        note("knight human lawful", std::to_string(proxy_cb_valid_selection_check(3, 0, -1, 0)));
        note("knight neutral", std::to_string(proxy_cb_valid_selection_check(3, -1, -1, 1)));
        note("valkyrie male", std::to_string(proxy_cb_valid_selection_check(5, -1, 0, -1)));
        note("valkyrie female", std::to_string(proxy_cb_valid_selection_check(5, -1, 1, -1)));
        proxy_cb_valid_selection_close();

        auto *ts = proxy_cb_get_tilesets();
        for (unsigned i = 0; ts && i < ts->n_tilesets; ++i) {
            auto &t = ts->tilesets[i];
            note("tileset",
                 std::string(t.name) + " " + t.file + " " + t.mapfile + " " + std::to_string(t.flags));
            // A failed open gives a negative handle, which the read loop tests first. The tile
            // count then stays 0 and fails the check below.
            int fh = proxy_cb_dlbh_fopen(t.mapfile, "r");
            char line[1024];
            int tiles = 0;
            while (fh >= 0 && proxy_cb_dlbh_fgets(line, sizeof line, fh))
                tiles += std::strncmp(line, "tile ", 5) == 0;
            note(std::string("tiles ") + t.mapfile, std::to_string(tiles));
            note("close", std::to_string(proxy_cb_dlbh_fclose(fh)));
            fh = proxy_cb_dlbh_fopen(t.file, "rb");
            std::string data;
            char buf[1024];
            // Reads until a call returns nothing or an error. The bytes are appended by length
            // because an image contains zero bytes, at which a C string would end.
            for (int n; (n = proxy_cb_dlbh_fread(buf, 1, sizeof buf, fh)) > 0;)
                data.append(buf, size_t(n));
            proxy_cb_dlbh_fclose(fh);
            // The length is passed for the same reason: the sum has to cover the whole file, not
            // just the part before its first zero byte.
            gchar *sum = g_compute_checksum_for_string(G_CHECKSUM_MD5, data.data(), gssize(data.size()));
            char *digest = proxy_cb_dlbh_fmd5sum(t.file);
            // Writes the server's digest and the locally computed one into a single value, parted
            // by a space, for the comparison after the game.
            note(std::string("digest ") + t.file, std::string(digest ? digest : "(none)") + " " + sum);
            note(std::string("size ") + t.file, std::to_string(data.size()));
            g_free(sum);
            std::free(digest);
        }
        proxy_cb_free_tilesets(ts);
        // A path that climbs out of the data folder has to be refused, and so do opening for
        // writing and closing a handle that was never opened; each is expected to give -1.
        note("escape", std::to_string(proxy_cb_dlbh_fopen("../../../etc/passwd", "r")));
        note("write help", std::to_string(proxy_cb_dlbh_fopen("$(HELP)", "w")));
        note("bad handle", std::to_string(proxy_cb_dlbh_fclose(99)));
        for (const char *name : {"$(HELP)", "$(SHELP)", "$(OPTIONFILE)", "$(HISTORY)", "$(LICENSE)"}) {
            int fh = proxy_cb_dlbh_fopen(name, "r");
            note(std::string("open ") + name, fh >= 0 ? "ok" : "failed");
            proxy_cb_dlbh_fclose(fh);
        }

        // Read before the options are parsed, so that the later "yes" is known to come from the
        // parse and not from the default.
        char *v = proxy_cb_get_option("perm_invent");
        note("perm_invent before", v ? v : "NULL");
        std::free(v);
        // One call covers three forms: a bare name switches on, name=value sets a text, and a
        // leading '!' switches off.
        note("parse", std::to_string(proxy_cb_parse_options("perm_invent,fruit=kiwi,!verbose")));
        note("parse bad", std::to_string(proxy_cb_parse_options("no_such_option")));
        for (const char *name : {"perm_invent", "fruit", "verbose", "tileset"}) {
            v = proxy_cb_get_option(name);
            note(std::string("option ") + name, v ? v : "NULL");
            std::free(v);
        }
        note("inven", std::to_string(proxy_cb_get_standard_winid("INVEN")));
        auto *gm = proxy_cb_get_glyph_mapping();
        note("glyphs",
             gm ? std::to_string(gm->no_glyph) + " " + std::to_string(proxy_glyph_map_get_length(gm))
                : "none");
        proxy_cb_free_glyph_mapping(gm);
        auto *ex = proxy_cb_get_extensions();
        note("extensions", std::to_string(ex ? ex->n_extensions : 0));
        proxy_cb_free_extensions(ex);
    };
    s.keys = {'i'};
    Result r = scripted::play(s, {"--seed", "2"});
    // Returns what follows the first " = " of the first matching line, so "check races = 5" gives
    // "5". A key that was never logged gives "(missing)", which shows up in the failure message.
    auto check = [&](const std::string &k) {
        for (const auto &l : r.lines("check " + k + " = "))
            return l.substr(l.find(" = ") + 3);
        return std::string("(missing)");
    };
    EXPECT_EQ(check("roles"), "7 Priestess");
    EXPECT_EQ(check("races"), "5");
    EXPECT_EQ(check("knight elf"), "0");
    EXPECT_EQ(check("knight human lawful"), "1");
    EXPECT_EQ(check("knight neutral"), "0");
    EXPECT_EQ(check("valkyrie male"), "0");
    EXPECT_EQ(check("valkyrie female"), "1");
    auto sets = r.lines("check tileset = ");
    // The count is asserted before the three entries are indexed.
    ASSERT_EQ(sets.size(), 3u) << r.all();
    EXPECT_EQ(sets[0], "check tileset = Umbra 16x16 umbra16.png umbra16.txt 0");
    EXPECT_EQ(sets[1], "check tileset = Umbra transparent umbrat.png umbrat.txt 1");
    EXPECT_EQ(sets[2], "check tileset = Umbra 3D umbra3d.png umbra3d.txt 3");
    for (const char *base : {"umbra16", "umbrat", "umbra3d"}) {
        std::string png = std::string(base) + ".png";
        std::string disk = slurp(std::string(JUMBRA_DATA) + "/" + png);
        ASSERT_FALSE(disk.empty());
        // Compares the bytes read through the callbacks with the size of the file on disk, which
        // shows that the transfer lost nothing at its end.
        EXPECT_EQ(check("size " + png), std::to_string(disk.size()));
        std::string d = check("digest " + png);
        // An MD5 in hex is 32 digits, so characters 0 to 31 are the server's digest, 32 is the
        // space, and the client's own sum starts at 33.
        EXPECT_EQ(d.substr(0, 32), d.substr(33)) << "the served digest is the MD5 of what was read";
        EXPECT_NE(check(std::string("tiles ") + base + ".txt"), "0");
    }
    EXPECT_EQ(check("close"), "0");
    EXPECT_EQ(check("escape"), "-1");
    EXPECT_EQ(check("write help"), "-1");
    EXPECT_EQ(check("bad handle"), "-1");
    for (const char *name : {"$(HELP)", "$(SHELP)", "$(OPTIONFILE)", "$(HISTORY)", "$(LICENSE)"})
        EXPECT_EQ(check(std::string("open ") + name), "ok") << name;
    EXPECT_EQ(check("perm_invent before"), "no");
    EXPECT_EQ(check("parse"), "0");
    EXPECT_EQ(check("parse bad"), "-1");
    EXPECT_EQ(check("option perm_invent"), "yes");
    EXPECT_EQ(check("option fruit"), "kiwi");
    EXPECT_FALSE(r.has("preference_update fruit")) << "what the client set is not echoed back";
    EXPECT_EQ(check("option verbose"), "no");
    EXPECT_EQ(check("option tileset"), "");
    EXPECT_EQ(check("inven"), "-1"); /* no windows yet */
    EXPECT_EQ(check("glyphs"), std::to_string(jumbra::NO_GLYPH) + " " + std::to_string(jumbra::NO_GLYPH));
    EXPECT_GT(jumbra::NO_GLYPH, 3700);
    EXPECT_EQ(check("extensions"), "1");
    /* perm_invent is on now: the inventory window is the standard one */
    EXPECT_TRUE(r.has("select_menu 4 0"));
    EXPECT_FALSE(r.has("error "));
}

// The name comes from the configuration text the client sends, so the game must greet that name
// without calling askname, and the pet must be the kind the text asks for.
TEST(Play, ConfigurationFileSetsNameAndPet)
{
    Script s;
    s.config = "# from the client\nOPTIONS=name:Configured,pettype:dog\nOPTIONS=dogname:Fang\n";
    s.keys = {'s'};
    Result r = scripted::play(s, {"--seed", "11"});
    EXPECT_TRUE(r.has("send_config_file "));
    EXPECT_FALSE(r.has("askname"));
    EXPECT_TRUE(any_line(r, "putstr 1 0 ", "Hello Configured, welcome to Umbra!"));
    // A pet's glyph is the monster's index moved up by the pet offset. The leading space makes the
    // match below a whole number: 234 would otherwise be found at the end of 1234.
    std::string pet = " " + std::to_string(jumbra::GLYPH_PET_OFF + jumbra::monster_index("little dog"));
    bool seen = false;
    for (const auto &l : r.lines("cell 0 "))
        seen |= l.size() > pet.size() && l.compare(l.size() - pet.size(), pet.size(), pet) == 0;
    EXPECT_TRUE(seen) << "the little dog shows in the monster layer as a pet glyph";
}

// Ends one game by quitting and another by dying, and checks that both show a tombstone. The
// quitter says yes to the possessions question, which is why an inventory menu on window 4 is
// expected there.
TEST(Play, QuitAndDeathEndWithTheTombstone)
{
    Script quit;
    quit.keys = {'#'};
    quit.extcmds = {"quit"};
    quit.answers = {{"Really quit", 'y'}, {"possessions", 'y'}};
    Result r = scripted::play(quit, {"--seed", "4"});
    EXPECT_TRUE(any_line(r, "outrip ", "quit on dungeon level 1")) << r.all();
    EXPECT_TRUE(r.has("select_menu 4 0"));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.server_status, 0);

    /* Rest until something or hunger kills the hero. */
    Script rest;
    // A long supply of one key, so that the hero dies before the keys run out. What kills him
    // depends on the game, hence the alternatives in the checks below.
    rest.keys = std::deque<int>(2600, 's');
    rest.answers = {{"possessions", 'n'}};
    r = scripted::play(rest, {"--seed", "6"});
    EXPECT_TRUE(any_line(r, "outrip ", "killed by") || any_line(r, "outrip ", "starved"))
        << r.lines("putstr 1").back();
    EXPECT_TRUE(any_line(r, "status values ", "Hungry") || any_line(r, "outrip ", "killed by"));
    EXPECT_TRUE(any_line(r, "putstr 1 0 ", "You die..."));
    EXPECT_TRUE(r.exited);
}

// The client declines at the character choice. The server has to end normally without opening a
// single game window.
TEST(Play, LeavingAtTheCharacterChoiceEndsTheGame)
{
    Script s;
    s.leave_at_selection = true;
    Result r = scripted::play(s, {"--seed", "1"});
    EXPECT_TRUE(r.has("player_selection -1 -1 -1 -1"));
    EXPECT_FALSE(r.has("create_dhwindow"));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.server_status, 0);
}

/* The client's quit (its menu, or closing the main window) ends the game
 * from inside the call, not at the key after it. */
TEST(Play, QuitFromTheClientAsksAtOnceAndEndsEvenDuringTheCharacterChoice)
{
    Script mid;
    mid.keys = {'s', 's', 's', 's'};
    mid.answers = {{"Really quit", 'y'}, {"possessions", 'n'}};
    mid.at_key = [](std::vector<std::string> &log) {
        // The game runs in a child process, so this counter starts at 0 for the game and does not
        // carry over to another. The call is made at the third key, when n is 2.
        static int n;
        if (n++ != 2)
            return;
        log.push_back("quit_game called");
        // The question, the answer and the tombstone are all handled inside this call, so they are
        // logged between the two notes around it; the order checks below rest on that.
        proxy_cb_quit_game();
        log.push_back("quit_game returned");
    };
    Result r = scripted::play(mid, {"--seed", "4"});
    // Finds the first line with this prefix, or -1. It refers to r itself and not to a copy, so
    // once r is assigned the second game it searches that game's log.
    auto at = [&](const std::string &prefix) {
        for (size_t i = 0; i < r.log.size(); ++i)
            if (r.log[i].compare(0, prefix.size(), prefix) == 0)
                return int(i);
        return -1;
    };
    int called = at("quit_game called"), asked = at("yn_function Really quit?"), rip = at("outrip "),
        bye = at("exit_dhwindows"), back = at("quit_game returned");
    // With this one known to be present, the chain of strict comparisons also proves the others
    // are: a missing line has position -1 and would break the chain.
    ASSERT_GE(called, 0) << r.all();
    EXPECT_LT(called, asked);
    EXPECT_LT(asked, rip);
    EXPECT_LT(rip, back) << "the end is shown before the call returns";
    EXPECT_LT(back, bye) << "the windows go when the client's key wait ends";
    // After the call has returned, only the pending key, the closing of the windows and the
    // server's status may follow. Anything else means the key was still taken as a command.
    for (size_t i = size_t(back) + 1; i < r.log.size(); ++i)
        EXPECT_TRUE(r.log[i].rfind("dh_poskey = ", 0) == 0 || r.log[i].rfind("exit_dhwindows", 0) == 0 ||
                    r.log[i].rfind("server_status", 0) == 0)
            << "after the quit the key is no command: " << r.log[i];
    EXPECT_EQ(r.server_status, 0);

    Script choosing;
    choosing.at_selection = [](std::vector<std::string> &log) {
        proxy_cb_quit_game();
        log.push_back("quit_game returned");
    };
    r = scripted::play(choosing, {"--seed", "1"});
    EXPECT_TRUE(r.exited);
    // The order is the reverse of the first game's: during the character choice the windows go
    // before the call returns.
    EXPECT_LT(at("exit_dhwindows"), at("quit_game returned"));
    EXPECT_FALSE(r.has("create_dhwindow")) << "no game after the character choice";
    EXPECT_EQ(r.server_status, 0);
}

// Sends a click at the right-hand edge of the 80-column map and compares the first two cursor
// positions.
TEST(Play, AClickOnTheMapWalksTowardsIt)
{
    Script s;
    s.keys = {'s'};
    s.click_x = 79;
    s.click_y = 10;
    Result r = scripted::play(s, {"--seed", "8"});
    auto curs = r.lines("curs 3 ");
    // Two positions are needed, one before the click and one after it, and both are indexed below.
    ASSERT_GE(curs.size(), 2u);
    EXPECT_TRUE(r.has("dh_poskey = click 79 10"));
    /* the hero stepped (or bumped into a wall, which costs no turn) */
    EXPECT_TRUE(curs[0] != curs[1] || any_line(r, "status values ", " 1 "));
}

TEST(Play, CallbacksMadeWhileTheGameWaitsAreAnswered)
{
    jumbra::Options defaults;
    auto bools = defaults.bool_names(), texts = defaults.text_names();
    // Works out the number an option has in the options menu: switches come first, counted from 1,
    // and text options follow on. With three switches the second has number 2 and the first text
    // option 4. Taking the lists from Options keeps the picks right when options are added.
    auto id_of = [&](const std::string &name) {
        auto b = std::find(bools.begin(), bools.end(), name);
        if (b != bools.end())
            return int(b - bools.begin()) + 1;
        return int(bools.size() + (std::find(texts.begin(), texts.end(), name) - texts.begin())) + 1;
    };
    // The same script runs once for each sub-protocol, since callbacks made while the server waits
    // for a key must be answered in both.
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "sub-protocol 1" : "sub-protocol 2");
        Script s;
        s.synchronous = sync;
        s.connection_log = ::testing::TempDir() + "/jumbra-connection.log";
        // Sets the option's status to 0 at start-up, which has to keep it out of the options menu;
        // the add_menu check below looks for that.
        s.at_init = [](std::vector<std::string> &) { proxy_cb_set_option_mod_status("extmenu", 0); };
        s.keys = {'s', 's', 'l'};
        s.menu_picks = {{id_of("number_pad"), id_of("fruit")}};
        s.lines = {"kumquat"};
        s.answers = {{"Really quit", 'n'}};
        s.at_key = [](std::vector<std::string> &log) {
            // Each pass plays in a new child process, so the count starts at 0 again in the second
            // pass. The callbacks are made at the second key.
            static int n;
            if (n++ != 1)
                return;
            proxy_cb_display_inventory();
            proxy_cb_doset();
            proxy_cb_flush_screen();
            proxy_cb_doredraw();
            proxy_cb_display_score();
            // The prepared answer is 'n', so the game goes on and the calls after this one still
            // have a game to talk to.
            proxy_cb_quit_game();
            log.push_back("parse " + std::to_string(proxy_cb_parse_options("!time")));
            // The command is expected back unchanged: 'm' is character 109.
            log.push_back("map_menu_cmd " + std::to_string(proxy_cb_map_menu_cmd('m')));
            log.push_back("inven " + std::to_string(proxy_cb_get_standard_winid("INVEN")));
        };
        Result r = scripted::play(s, {"--seed", "12"});
        EXPECT_FALSE(r.has("error ")) << r.lines("error ")[0];
        EXPECT_TRUE(r.has("select_menu 4 0")) << "display_inventory fills the standard window";
        EXPECT_TRUE(r.has("inven 4"));
        EXPECT_TRUE(r.has("map_menu_cmd 109"));
        EXPECT_TRUE(any_line(r, "end_menu ", "Set what options?"));
        EXPECT_FALSE(any_line(r, "add_menu ", " extmenu ")) << "set in the configuration file only";
        EXPECT_TRUE(r.has("number_pad 1")) << "the options menu switched the number pad on";
        EXPECT_TRUE(r.has("preference_update fruit kumquat"));
        EXPECT_TRUE(any_line(r, "putstr ", ", still playing"));
        EXPECT_TRUE(
            any_line(r, "yn_function ",
                     "Really quit?  The character will be lost (to stop and continue later, Save (S))."))
            << "quit_game asks, saying what quitting does";
        EXPECT_GE(r.count("clear_dhwindow 3 "), 2) << "doredraw starts the map afresh";
        auto reconfigs = r.lines("status reconfig");
        ASSERT_GE(reconfigs.size(), 2u);
        // The first status layout still has the turn counter. The last must lack it, because
        // "!time" was parsed in the middle of the game.
        EXPECT_NE(reconfigs.front().find(" time "), std::string::npos);
        EXPECT_EQ(reconfigs.back().find(" time "), std::string::npos) << "the turn counter left the panel";
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.server_status, 0);
        std::string log = slurp(s.connection_log);
        // Removed within the pass, so that the next one cannot find this one's lines under the
        // same path.
        std::remove(s.connection_log.c_str());
        EXPECT_NE(log.find("rpc [1] "), std::string::npos);
        EXPECT_NE(log.find("] init_dhwindows(<\"jumbra\">)"), std::string::npos) << log.substr(0, 300);
    }
}

/* A player that walks at the nearest monster it can see and attacks it. */
TEST(Play, HuntingMonstersMeansFightingThem)
{
    // Counted over all four seeds, since a single game may pass without a meeting.
    int fights = 0, kills = 0;
    for (const char *seed : {"1", "2", "3", "4"}) {
        Script s;
        // The script has no keys of its own: the player below supplies one at each wait, computed
        // from the map as logged so far.
        s.keys = {};
        s.at_key = [](std::vector<std::string> &log) {
            // What the player knows of the map is kept between keys, while seen marks how far the
            // log has been read, so each wait handles only the new lines. The statics are fresh
            // for each seed because each game has its own child process.
            static std::map<std::pair<int, int>, int> top;
            static size_t seen;
            static int hx, hy, turns;
            for (; seen < log.size(); ++seen) {
                int l, x, y, g;
                if (std::sscanf(log[seen].c_str(), "cell %d %d %d %d", &l, &x, &y, &g) == 4 && l == 0)
                    top[{x, y}] = g;
                else if (std::sscanf(log[seen].c_str(), "curs 3 %d %d", &x, &y) == 2)
                    hx = x, hy = y;
                else if (log[seen].rfind("clear_dhwindow 3 ", 0) == 0)
                    top.clear();
            }
            if (++turns > 500)
                return; /* then the script saves */
            int best = 1000, bx = 0, by = 0;
            for (const auto &[pos, g] : top) {
                // Glyphs from the pet offset up are pets or other things, and monster entries from
                // archeologist on include the player roles and so the hero; neither may be
                // attacked.
                bool hostile = g < jumbra::GLYPH_PET_OFF && g < jumbra::monster_index("archeologist");
                // A diagonal step counts as one, so the distance is the larger of the two
                // differences. From (10, 5) to (13, 7) it is 3. Distance 0 is the hero's own place
                // and is skipped.
                int d = std::max(std::abs(pos.first - hx), std::abs(pos.second - hy));
                if (hostile && d > 0 && d < best)
                    best = d, bx = pos.first, by = pos.second;
            }
            const char *keys[3][3] = {{"y", "k", "u"}, {"h", ".", "l"}, {"b", "j", "n"}};
            // With a target this is the sign of the difference. Without one the direction changes
            // every 7 turns across and every 11 down, so the pairs vary: turn 8 gives dx 0 and dy
            // -1, which is 'k'.
            int dx = best < 1000 ? (bx > hx) - (bx < hx) : int(turns / 7 % 3) - 1;
            int dy = best < 1000 ? (by > hy) - (by < hy) : int(turns / 11 % 3) - 1;
            if (best == 1000 && turns % 2)
                dx = dy = 0; /* walking into a wall passes no time: wait for them too */
            // Put at the front of the running script's queue, to be the next key taken. The table
            // is indexed by row and then column, each moved up by one: dx 1 and dy 1 give 'n'.
            scripted::detail::S->keys.push_front(keys[dy + 1][dx + 1][0]);
        };
        s.answers = {{"possessions", 'n'}};
        Result r = scripted::play(s, {"--seed", seed});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.server_status, 0);
        for (const auto &l : r.lines("putstr 1 0 ")) {
            fights += l.find("You hit") != std::string::npos || l.find("You miss") != std::string::npos;
            kills += l.find("You kill") != std::string::npos;
        }
    }
    EXPECT_GT(fights, 0);
    EXPECT_GT(kills, 0);
}

// Plays three games in one data folder: the first runs out of keys and saves, the second has to
// continue it, and the third meets a damaged save file.
TEST(Play, ASavedGameIsRestoredOnceUnderTheSameName)
{
    char tmpl[] = "/tmp/jumbra-save-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Script first;
    first.data_home = tmpl;
    first.keys = {'s', 's', 's'};
    Result a = scripted::play(first, {"--seed", "21"});
    ASSERT_TRUE(any_line(a, "putstr 1 0 ", "Saving..."));
    EXPECT_TRUE(g_file_test((std::string(tmpl) + "/jumbra/Tester.sav").c_str(), G_FILE_TEST_EXISTS));
    // The last status before saving is the measure for the restore: the second game's first status
    // must be the same line.
    std::string last_status = a.lines("status values ").back();

    Script again;
    again.data_home = tmpl;
    again.keys = {};
    // The seed is different on purpose: a state that matches the first game's can then come only
    // from the save.
    Result b = scripted::play(again, {"--seed", "99"});
    EXPECT_TRUE(any_line(b, "yn_function ", "There is a saved game of Tester.  Restore it?"));
    EXPECT_FALSE(b.has("player_selection")) << "the hero comes back as saved";
    EXPECT_TRUE(any_line(b, "putstr 1 0 ", "welcome back to Umbra!"));
    EXPECT_EQ(b.lines("status values ").front(), last_status);
    EXPECT_TRUE(b.exited);

    /* played once: the save of the second game replaced it; a broken file starts a new game */
    std::string save = std::string(tmpl) + "/jumbra/Tester.sav";
    // The file still exists under the hero's name but cannot be read as a game, so the server has
    // to say so and go on to the character choice.
    ASSERT_TRUE(g_file_set_contents(save.c_str(), "umbra-save-1\nx 99 99\n", -1, nullptr));
    Result c = scripted::play(again, {"--seed", "5"});
    EXPECT_TRUE(c.has("player_selection -1 -1 -1 -1"));
    EXPECT_TRUE(any_line(c, "putstr 1 0 ", "could not be read"));
    scripted::detail::remove_home(tmpl);
}

TEST(Play, FinishedGamesEnterTheScoreListOfTheDataFolder)
{
    // Two folders with different parts: the data home holds the score database, while the folder
    // given with --data decides which list a game belongs to.
    char tmpl[] = "/tmp/jumbra-scores-XXXXXX", data_tmpl[] = "/tmp/jumbra-data-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_NE(mkdtemp(data_tmpl), nullptr);
    std::string data = data_tmpl;
    auto quit_as = [&](const std::string &name, const char *seed) {
        Script s;
        s.data_home = tmpl;
        s.name = name;
        s.keys = {'s', '#'};
        s.extcmds = {"quit"};
        s.answers = {{"Really quit", 'y'}, {"possessions", 'n'}};
        return scripted::play(s, {"--seed", seed, "--data", data});
    };
    // Collects the score lines that carry the asterisk, in either of the two spacings around it.
    // Exactly one is expected in a list: the player's own game.
    auto marked = [](const Result &r) {
        std::vector<std::string> out;
        for (const auto &l : r.lines("putstr "))
            if (l.find(" *  ") != std::string::npos || l.find("0 * ") != std::string::npos)
                out.push_back(l);
        return out;
    };
    Result a = quit_as("Alma", "3");
    ASSERT_TRUE(a.exited) << a.all();
    ASSERT_EQ(marked(a).size(), 1u) << a.all();
    EXPECT_NE(marked(a)[0].find("Alma the "), std::string::npos);
    EXPECT_NE(marked(a)[0].find(", dungeon level 1, quit"), std::string::npos) << marked(a)[0];

    Result b = quit_as("Bruno", "4");
    ASSERT_EQ(marked(b).size(), 1u);
    EXPECT_NE(marked(b)[0].find("Bruno the "), std::string::npos)
        << "the player's own game is the marked one";
    EXPECT_TRUE(any_line(b, "putstr ", "Alma the ")) << "earlier games stay on the list";
    // One entry each for Alma and Bruno. A missing database would give -1 here, not 0.
    EXPECT_EQ(read_scores_count(tmpl), 2);

    /* the score command in the middle of a game lists them with this game marked */
    Script c;
    c.data_home = tmpl;
    c.name = "Cleo";
    c.keys = {'s', 's'};
    c.at_key = [](std::vector<std::string> &) {
        static int n;
        // Asks for the scores at the second key, in the middle of the game, so this unfinished
        // game has to appear as the marked entry.
        if (n++ == 1)
            proxy_cb_display_score();
    };
    Result r = scripted::play(c, {"--seed", "5", "--data", data});
    EXPECT_TRUE(any_line(r, "putstr ", "Alma the "));
    ASSERT_EQ(marked(r).size(), 1u);
    EXPECT_NE(marked(r)[0].find("Cleo the "), std::string::npos);
    EXPECT_NE(marked(r)[0].find("still playing"), std::string::npos);
    /* another data folder is another game with a list of its own */
    Result other = quit_as("Dora", "6");
    (void)other;
    char other_data[] = "/tmp/jumbra-data-XXXXXX";
    ASSERT_NE(mkdtemp(other_data), nullptr);
    Script d;
    d.data_home = tmpl;
    d.name = "Dora";
    d.keys = {'s', '#'};
    d.extcmds = {"quit"};
    d.answers = {{"Really quit", 'y'}, {"possessions", 'n'}};
    // The data home is the same as before and only the data folder is new, so the absence of Alma
    // shows that the lists are kept apart within one home.
    Result fresh = scripted::play(d, {"--seed", "7", "--data", other_data});
    EXPECT_FALSE(any_line(fresh, "putstr ", "Alma the "));
    EXPECT_EQ(marked(fresh).size(), 1u);
    // The arguments go to rm as a list without a shell in between, and the list must end with a
    // null pointer.
    gchar *argv[] = {
        const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), tmpl, data_tmpl, other_data, nullptr};
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr);
}

/* With a Japanese locale (or --lang ja) the game's texts come from the
 * Japanese catalogue: messages, prompts, menus, choices and the tombstone. */
TEST(Play, TheGameSpeaksJapaneseWhenItsLocaleIsJapanese)
{
    // Plays one short game that passes through the inventory, the help and the quit. The prepared
    // answers are in Japanese because they are matched against the prompts; an English prompt
    // would find no answer here.
    auto quit_game = [](std::vector<std::string> args) {
        Script s;
        s.keys = {'i', '?', 's', '#'};
        s.menu_picks = {{1}}; /* the first help text */
        s.extcmds = {"quit"};
        s.answers = {{"本当に終了しますか", 'y'}, {"持ち物を識別しますか", 'n'}};
        args.insert(args.begin(), {"--seed", "4"});
        return scripted::play(s, args);
    };
    struct {
        // The second case keeps a neutral locale, so its Japanese text can come only from the
        // option.
        const char *how, *lc_all, *lang_option;
    } cases[] = {{"LC_ALL=ja_JP.UTF-8", "ja_JP.UTF-8", nullptr}, {"--lang ja", "C.UTF-8", "ja"}};
    // Copied into a string at once, because the pointer from g_getenv may become invalid when the
    // variable is set below.
    std::string saved = g_getenv("LC_ALL") ? g_getenv("LC_ALL") : "";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // Set in the test's own environment, which the processes it starts inherit.
        g_setenv("LC_ALL", c.lc_all, TRUE);
        std::vector<std::string> args;
        if (c.lang_option)
            args = {"--lang", c.lang_option};
        Result r = quit_game(args);
        EXPECT_TRUE(any_line(r, "putstr 1 0 ", "ようこそTester，Umbraの世界へ！")) << r.all().substr(0, 2000);
        EXPECT_TRUE(any_line(r, "add_menu ", " 武器")) << "the inventory's headings";
        EXPECT_TRUE(
            any_line(r, "yn_function ",
                     "本当に終了しますか？キャラクターは失われます（中断して後で続けるには 保存(S)）"));
        EXPECT_TRUE(any_line(r, "outrip ", "地下1階で冒険をやめた")) << "the tombstone";
        EXPECT_TRUE(any_line(r, "putstr ", "あなたは地下1階で冒険をやめた．"));
        EXPECT_TRUE(any_line(r, "putstr ", "名前，職業，到達した階，最期")) << "the score list";
        EXPECT_TRUE(any_line(r, "display_file ", "Umbra - jumbra サーバのゲーム")) << "the help text";
        EXPECT_TRUE(any_line(r, "status values ", "見習いのTester")) << "the status title";
        EXPECT_TRUE(any_line(r, "status values ", "秩序") || any_line(r, "status values ", "中立") ||
                    any_line(r, "status values ", "混沌"))
            << "the alignment";
        EXPECT_TRUE(r.exited);
    }
    /* English by default */
    g_setenv("LC_ALL", "C.UTF-8", TRUE);
    Script s;
    s.keys = {'s'};
    Result en = scripted::play(s, {"--seed", "4"});
    EXPECT_TRUE(any_line(en, "putstr 1 0 ", "Hello Tester, welcome to Umbra!"));
    EXPECT_TRUE(any_line(en, "status values ", "Tester the Stripling"));
    // Puts the variable back as it was, so the tests that follow in this process do not run under
    // this one's locale. An empty saved value stands for unset.
    if (saved.empty())
        g_unsetenv("LC_ALL");
    else
        g_setenv("LC_ALL", saved.c_str(), TRUE);
}
