/* The profile: the record language as the reader parses it, the checks that
 * warn through the scanner, settings we do not know kept and written back,
 * the versions read and written, and damaged data. */
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <utime.h>

#include "shell.h"
#include "profile.h"
#include "platform.h"
#include "shell_support.h"

using namespace shell_test;

namespace {

/* The stored lines other than those the other modules write for their
 * own settings (window geometry, map, radar, cache, help font). */
std::map<std::string, std::string> shell_lines(const char *key)
{
    // Matched as prefixes, so the open bracket in "window.position(" takes in that setting for
    // whatever window it names, and "radar" would also take in a longer name that starts with it.
    // A new setting written by another module has to be added here, or the tests that count
    // exactly two lines fail.
    static const char *const others[] = {"window.position(", "window.size(", "map.font",
                                         "map.clip_dist2",   "radar",        "proxy.cachedir",
                                         "help.font"};
    std::map<std::string, std::string> out;
    for (const auto &[name, data] : stored_values(key)) {
        bool theirs = false;
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test.
        for (const char *o : others)
            theirs = theirs || name.rfind(o, 0) == 0;
        if (!theirs)
            out[name] = data;
    }
    return out;
}

// Fixture that gives each test an empty store, no kept lines and an empty connection list. Tests
// then fill the store through read() or the list through GTK_connection_add, write, and compare
// what the store holds.
class Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        /* An empty profile read forgets the lines kept by earlier tests. */
        clear_profiles();
        // The kept lines live in the profile code, not in the store, so removing the stored keys
        // is not enough. Reading an empty profile replaces them with nothing; the second clear
        // then removes that empty profile again, so that a test can start with no key_02 at all.
        store_values(key_02, {});
        dh_read_gtkdelverrc();
        clear_profiles();
        reset_connections();
    }
    /* Stores the values as version 0.2, reads them, returns the messages. */
    std::string read(const Values &values, const char *key = key_02)
    {
        // Storing comes before the capture starts, so the returned text holds only what the reader
        // said. The result must be 0 even for malformed values: a bad setting is a warning, not a
        // failed read.
        store_values(key, values);
        PrinterrCapture capture;
        EXPECT_EQ(dh_read_gtkdelverrc(), 0);
        return PrinterrCapture::text();
    }
};

// Covers a full entry, one without the flags field, and flags in a different order from the one
// the writer uses.
TEST_F(Profile, ConnectionsAndDefaultRoundTrip)
{
    /* The default is stored before the list: it must still find its row. */
    std::string messages =
        read({{"default_connection", "\"far\""},
              {"connections", "[{\"local\",\"file\",\"jumbra\",[]},"
                              "{\"far\",\"tcp\",\"example.org:2700\",[\"logged\",\"synchronous\",\"other\"]},"
                              "{\"bare\",\"file\",\"x\"},"
                              "{\"rec\",\"file\",\"x\",[\"recorded\",\"logged\"]}]"}});
    // The flag "other" is unknown, yet it gives no message; it is simply absent from the flags and
    // from what is written later.
    EXPECT_EQ(messages, "");
    // 0x80000001 is the logged bit 0x80000000 together with the synchronous bit 1. An entry of
    // three fields, such as "bare", gets flags 0.
    std::vector<Row> expected = {{"local", "file", "jumbra", 0},
                                 {"far", "tcp", "example.org:2700", 0x80000001UL},
                                 {"bare", "file", "x", 0},
                                 {"rec", "file", "x", GTK_CONNECTION_LOGGED | GTK_CONNECTION_RECORDED}};
    EXPECT_EQ(connection_rows(), expected);
    EXPECT_EQ(default_name(), "far");

    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    // The writer puts out the flags in its own order: "recorded","logged" comes back as "logged",
    // "recorded". It also writes the flags field when there are none, so "bare" gains an empty
    // vector.
    EXPECT_EQ(stored["connections"],
              "[{\"local\",\"file\",\"jumbra\",[]},{\"far\",\"tcp\",\"example.org:2700\","
              "[\"synchronous\", \"logged\"]},{\"bare\",\"file\",\"x\",[]},"
              "{\"rec\",\"file\",\"x\",[\"logged\", \"recorded\"]}]");
    EXPECT_EQ(stored["default_connection"], "\"far\"");
}

TEST_F(Profile, BuiltInEntryIsWrittenAsTheExamplesShow)
{
    // No default is set here. The first connection added to an empty list becomes the default,
    // which is why a default_connection line is expected below.
    GTK_connection_add("local", "file", "jumbra", 0);
    dh_write_gtkdelverrc();
    auto stored = shell_lines(key_02);
    // Exactly the two lines checked next: no version line, and nothing else from the shell once
    // the other modules' lines are filtered out.
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored["connections"], "[{\"local\",\"file\",\"jumbra\",[]}]");
    EXPECT_EQ(stored["default_connection"], "\"local\"");
}

TEST_F(Profile, NamesWithQuotesNonAsciiAndPercentSurviveAWriteAndRead)
{
    // Each part can break a different step: quotes and the backslash need escaping inside a
    // string, a percent sign would be taken for a conversion if the name ever became part of a
    // printf format, and the last characters take several bytes each.
    const std::string tricky = "say \"hi\" \\ 100% 日本";
    GTK_connection_add(tricky.c_str(), "file", "/opt/ゲーム/bin", 0x80000000UL);
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    EXPECT_EQ(stored["connections"].find("日本"), std::string::npos) << "non-ASCII must be escaped";
    // In the stored text this is \"hi\", each inner quote with one backslash before it.
    EXPECT_NE(stored["connections"].find("\\\"hi\\\""), std::string::npos);

    // The list is emptied so that the row found afterwards can only have come from the store.
    reset_connections();
    PrinterrCapture capture;
    dh_read_gtkdelverrc();
    EXPECT_EQ(PrinterrCapture::text(), "");
    std::vector<Row> expected = {{tricky, "file", "/opt/ゲーム/bin", 0x80000000UL}};
    EXPECT_EQ(connection_rows(), expected);
    EXPECT_EQ(default_name(), tricky);
}

TEST_F(Profile, EmptyListAndMissingDefault)
{
    GTK_connection_add("a", "file", "x", 0);
    // Adding "a" made it the default; naming a connection that does not exist leaves no valid
    // default. The writer then omits the line instead of storing a name that finds no row or
    // falling back to "a".
    GTK_connection_set_default("nobody");
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    EXPECT_EQ(stored.count("default_connection"), 0u);

    // The rows are removed directly from the list store. The empty list must still be written as
    // "[]", while the default, having no row to name, is left out.
    gtk_list_store_clear(GTK_connections);
    dh_write_gtkdelverrc();
    stored = stored_values(key_02);
    EXPECT_EQ(stored["connections"], "[]");
    EXPECT_EQ(stored.count("default_connection"), 0u);
}

/* Syntax: each stored value gives one error naming what was expected, and
 * the setting is not applied; nothing crashes. */
struct SyntaxCase {
    // The message is searched for as a part of the output, so a case may give only its telling
    // end.
    const char *name, *data, *message;
};

// Names go through the same scanner as values, so a case may be broken on either side. The part
// before ":1:" is the stored name and the 1 is the line within the text being parsed.
TEST_F(Profile, SyntaxErrorsAreReportedAndSkipped)
{
    // Some rules that are easy to miss: a vector may be empty but a record may not, a comma must
    // be followed by a value, and numbers carry no sign, so "-3" fails at the minus. A name of one
    // letter, the x in "x.yz", reaches the parser as a character and not as an identifier.
    const SyntaxCase cases[] = {
        {"connections", "[{\"a\",\"file\",\"x\",[]},]",
         "connections:1: error: unexpected character ']', expected value"},
        {"connections", "[{\"a\",\"file\",\"x\",[]}",
         "connections:1: error: unexpected end of file, expected character ']'"},
        {"connections", "[{\"a\",\"file\",\"x\",[],}]", "expected value"},
        {"connections", "{}", "connections:1: error: unexpected character '}', expected value"},
        {"connections", "", "connections:1: error: unexpected end of file, expected value"},
        {"window.position(\"main\")", "{-3,4}", "error: unexpected character '-', expected value"},
        {"[ab]", "1", "[ab]:1: error: unexpected character '[', expected identifier"},
        {"12", "1", "12:1: error: unexpected number '12', expected identifier"},
        {"map.", "1", "map.:1: error: unexpected end of file, expected identifier"},
        {"x.yz", "1", "x.yz:1: error: unexpected character 'x', expected identifier"},
        {"foo(1,", "1", "expected value"},
        {"foo(1", "1", "expected character ')'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.data);
        reset_connections();
        std::string messages = read({{c.name, c.data}});
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        // One line of output means that parsing stops at the first error and does not report the
        // tokens after it as further errors.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
        // Several cases hold a well-formed entry before the error. It must not be added either:
        // the whole value is parsed before any of it is applied.
        EXPECT_TRUE(connection_rows().empty());
    }
}

TEST_F(Profile, TokensAfterACompleteValueAreIgnored)
{
    // Both sides have leftovers: "junk" after the name, loose tokens after each value. Choosing
    // "b", the second row, shows that the default was really applied, since "a" would be the
    // default without it.
    std::string messages = read({{"default_connection junk", "\"b\" trailing, tokens ]"},
                                 {"connections", "[{\"a\",\"file\",\"x\"},{\"b\",\"file\",\"y\"}] 5 ("}});
    EXPECT_EQ(messages, "");
    EXPECT_EQ(connection_rows().size(), 2u);
    EXPECT_EQ(default_name(), "b");
}

/* Type and count checks warn and leave the faulty part out. */
struct CheckCase {
    const char *data;
    // One element for each line of output expected, as the loop compares the number of newlines
    // with the size of this vector. A type mismatch takes two lines, the second with the expected
    // and the actual type.
    std::vector<std::string> warnings;
    size_t rows_added;
    // Flags of the first row that was added, not of the first entry in the data; not looked at
    // when no row is expected.
    unsigned long first_flags = 0;
};

TEST_F(Profile, TypeAndCountChecksWarnAndSkipOnlyTheFaultyEntry)
{
    // How much is lost depends on where the fault lies. A value that is not a vector loses
    // everything, and a wrong field loses its entry: "logged" in place of the flags vector drops
    // the connection. A wrong element inside the flags vector loses only itself: [3,"logged"]
    // keeps the row with 0x80000000.
    const CheckCase cases[] = {
        {"[{\"a\",\"file\"},{\"b\",\"file\",\"y\"}]",
         {"connections:1: too few fields in connection to function `connections'"},
         1},
        {"[{\"a\",\"file\",\"x\",[],5},{\"b\",\"file\",\"y\"}]",
         {"too many fields in connection to function `connections'"},
         1},
        {"[{7,\"file\",\"x\"}]",
         {"incompatible type for name of `connections'", "(expected string, got number)"},
         0},
        {"[{\"a\",\"file\",\"x\",\"logged\"}]",
         {"incompatible type for flags of `connections'", "(expected vector, got string)"},
         0},
        {"[[\"a\"],{\"b\",\"file\",\"y\"}]",
         {"incompatible type for connection of `connections'", "(expected record, got vector)"},
         1},
        {"{\"a\",\"file\",\"x\"}",
         {"incompatible type for value of `connections'", "(expected vector, got record)"},
         0},
        {"[{\"a\",\"file\",\"x\",[3,\"logged\"]}]",
         {"incompatible type for flag of `connections'", "(expected string, got number)"},
         1,
         0x80000000UL},
        {"[{\"a\",\"file\",\"x\",[fn(1),\"synchronous\"]}]",
         {"incompatible type for flag of `connections'", "(expected string, got function)"},
         1,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        reset_connections();
        std::string messages = read({{"connections", c.data}});
        for (const auto &w : c.warnings)
            EXPECT_NE(messages.find(w), std::string::npos) << messages;
        // The exact count also catches extra warnings, for example one about the sound entry that
        // follows a faulty one.
        EXPECT_EQ(size_t(std::count(messages.begin(), messages.end(), '\n')), c.warnings.size()) << messages;
        // Has to be an assertion that ends the test, because the first row is indexed just below.
        ASSERT_EQ(connection_rows().size(), c.rows_added);
        /* The flags that were strings still count. */
        if (c.rows_added) {
            EXPECT_EQ(connection_rows()[0].flags, c.first_flags);
        }
    }
}

TEST_F(Profile, DefaultConnectionOfTheWrongTypeChangesNothing)
{
    // 0x10 parses as a number, so this is a type error and not a syntax error. The default stays
    // at "a", the first row of the list read alongside it.
    std::string messages = read(
        {{"connections", "[{\"a\",\"file\",\"x\"},{\"b\",\"file\",\"y\"}]"}, {"default_connection", "0x10"}});
    EXPECT_NE(messages.find("incompatible type for value of `default_connection'"), std::string::npos);
    EXPECT_NE(messages.find("(expected string, got number)"), std::string::npos);
    EXPECT_EQ(default_name(), "a");
}

TEST_F(Profile, UnknownSettingsAreKeptInCanonicalForm)
{
    /* Numbers in octal and hex, both string quotes, comments, nesting. */
    std::string messages = read({{"foo.bar", "{ 1 , \"two\" , [ ] } # note"},
                                 {"numbers", "[010, 0x1F, 7] /* c */"},
                                 {"big", "[18446744073709551615, 9223372036854775808]"},
                                 {"quoted", "'single \\n kept'"},
                                 {"nested.call( ab.cd , [x_y(), {1}] )", "call(\"q\\\"\")"},
                                 {"empty()", "[]"},
                                 {"bytes", "\"\\346\\227\\245\\377\\001\""},
                                 {"version", "\"0.2\""}});
    EXPECT_EQ(messages, "");
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    EXPECT_EQ(stored["foo.bar"], "{1,\"two\",[]}");
    // Numbers are written in decimal whatever their notation was: 010 is octal and gives 8, 0x1F
    // gives 31.
    EXPECT_EQ(stored["numbers"], "[8,31,7]");
    // These are 2^64-1 and 2^63. Neither fits a signed 64-bit number, so storing or printing them
    // as signed would turn them negative.
    EXPECT_EQ(stored["big"], "[18446744073709551615,9223372036854775808]") << "numbers have no sign";
    // Inside single quotes a backslash is an ordinary character, so \n there is two characters and
    // not a line break. Written between double quotes, the backslash has to be doubled to mean the
    // same.
    EXPECT_EQ(stored["quoted"], "\"single \\\\n kept\"");
    // The name is put in canonical form as well as the data, so the line is found under the name
    // without its blanks.
    EXPECT_EQ(stored["nested.call(ab.cd,[x_y(),{1}])"], "call(\"q\\\"\")");
    EXPECT_EQ(stored["empty()"], "[]");
    EXPECT_EQ(stored["bytes"], "\"\\346\\227\\245\\377\\001\"");
    // Uses count() because indexing with a missing name would insert an empty entry, and the
    // comparison of the two whole maps below would then fail.
    EXPECT_EQ(stored.count("version"), 0u) << "the version is never written back";

    /* What was written reads back to the same lines. */
    std::map<std::string, std::string> first = stored;
    reset_connections();
    PrinterrCapture capture;
    dh_read_gtkdelverrc();
    EXPECT_EQ(PrinterrCapture::text(), "");
    dh_write_gtkdelverrc();
    // Compares all the lines, names included, so canonical form must be a fixed point: a second
    // read and write changes nothing.
    EXPECT_EQ(stored_values(key_02), first);
}

TEST_F(Profile, OlderVersionsAreReadAndTheNewOneWritten)
{
    for (const char *older : {key_old_02, key_01, key_00}) {
        SCOPED_TRACE(older);
        // Needed in each turn, since the previous one wrote key_02, which would win over the older
        // key stored next.
        clear_profiles();
        reset_connections();
        read({{"connections", "[{\"old\",\"tcp\",\"h:1\"}]"}}, older);
        ASSERT_EQ(connection_rows().size(), 1u);
        EXPECT_EQ(connection_rows()[0].name, "old");
        // Reading an older profile does not create the new one; only the write does.
        EXPECT_FALSE(key_exists(key_02));
        dh_write_gtkdelverrc();
        EXPECT_EQ(stored_values(key_02)["connections"], "[{\"old\",\"tcp\",\"h:1\",[]}]");
        // The old key still has its three-field entry, without the "[]" that the writer adds, so
        // migrating leaves the older profile untouched.
        EXPECT_EQ(stored_values(older).at("connections"), "[{\"old\",\"tcp\",\"h:1\"}]");
    }
    /* The newest key wins over older ones, the migrated profile over all. */
    clear_profiles();
    // Two older keys are present at once and the later version is stored second, then key_02 is
    // added on top. The lists are not merged: row 0 comes from the winning key.
    store_values(key_01, {{"connections", "[{\"older\",\"file\",\"x\"}]"}});
    store_values(key_old_02, {{"connections", "[{\"newer\",\"file\",\"x\"}]"}});
    reset_connections();
    dh_read_gtkdelverrc();
    EXPECT_EQ(connection_rows().at(0).name, "newer");
    store_values(key_02, {{"connections", "[{\"newest\",\"file\",\"x\"}]"}});
    reset_connections();
    dh_read_gtkdelverrc();
    EXPECT_EQ(connection_rows().at(0).name, "newest");
}

TEST_F(Profile, LivesInOnePlainlyNamedFile)
{
    // The returned name is allocated and belongs to the caller, who releases it with g_free.
    gchar *file = plat_key_filename(key_02);
    EXPECT_EQ(std::string(file), std::string(g_get_user_config_dir()) + "/gtkdelver/profile.key");
    g_free(file);
}

TEST_F(Profile, NewerOrMalformedVersionsAreReadSilently)
{
    // A higher version, a string that is no version and a plain number. None of them may stop the
    // settings that follow from being read.
    for (const char *v : {"\"0.3\"", "\"1.0\"", "\"zero\"", "2"}) {
        SCOPED_TRACE(v);
        reset_connections();
        std::string messages = read({{"version", v}, {"connections", "[{\"a\",\"file\",\"x\"}]"}});
        EXPECT_EQ(connection_rows().size(), 1u);
        // Only the quoted versions must pass without a message; for the number 2 nothing is
        // asserted about messages, only that the connection arrives.
        if (v[0] == '"') {
            EXPECT_EQ(messages, "");
        }
    }
}

/* Damaged data: whatever bytes the store holds, the reader warns, keeps
 * its defaults and never loses a line it could not understand. */
TEST_F(Profile, ArbitraryBytesGiveWarningsNotACrash)
{
    // A fixed seed gives the same sequence in each run, so a failing round can be repeated.
    GRand *rand = g_rand_new_with_seed(2700);
    // Mostly the characters the grammar gives a meaning to, plus blanks, a few bytes above 127 and
    // an 0xff, which never occurs in UTF-8. Random bytes alone would seldom get past the first
    // token.
    const std::string alphabet = "{}[](),.=\"'\\#/*-0x9aZ_ \t\n\xe6\x97\xa5\xff";
    for (int round = 0; round < 300; round++) {
        std::string name, data;
        // The upper bound is exclusive: names have 0 to 11 characters and data 0 to 39 bytes, so
        // empty names and empty data occur too.
        int n = g_rand_int_range(rand, 0, 12), d = g_rand_int_range(rand, 0, 40);
        for (int i = 0; i < n; i++)
            name += alphabet[g_rand_int_range(rand, 0, gint32(alphabet.size()))];
        for (int i = 0; i < d; i++)
            data += char(g_rand_int_range(rand, 0, 2)
                             ? alphabet[g_rand_int_range(rand, 0, gint32(alphabet.size()))]
                             : g_rand_int_range(rand, 0, 256));
        reset_connections();
        // Odd rounds put the bytes under "connections", where the type checks see whatever parses;
        // even rounds try a random name. read() also checks that the result stays 0.
        read({{round % 2 ? std::string("connections") : name, data}});
        /* Whatever was made of it must be written so that it reads back
         * without a message and writes the same again. */
        dh_write_gtkdelverrc();
        auto written = stored_values(key_02);
        reset_connections();
        PrinterrCapture capture;
        dh_read_gtkdelverrc();
        dh_write_gtkdelverrc();
        if (written.count("connections")) {
            EXPECT_EQ(stored_values(key_02)["connections"], written["connections"]);
            // Only messages about connections count. A line that could not be parsed is written
            // back unchanged, so it rightly warns again on this second read.
            EXPECT_EQ(PrinterrCapture::text().find("connections:"), std::string::npos)
                << PrinterrCapture::text();
        }
    }
    g_rand_free(rand);
}

TEST_F(Profile, TruncatedDataLeavesTheDefaultsAndKeepsOtherLines)
{
    // Three fates in one profile: a known setting cut off in the middle of a string, an unknown
    // one cut off inside a vector, and an unknown one that is whole.
    std::string messages = read(
        {{"connections", "[{\"a\",\"file\",\"x\",[\"logg"}, {"future.setting", "{1, [2, "}, {"kept", "[1]"}});
    EXPECT_NE(messages.find("connections:1: error:"), std::string::npos);
    EXPECT_NE(messages.find("future.setting:1: error:"), std::string::npos);
    EXPECT_TRUE(connection_rows().empty());
    dh_write_gtkdelverrc();
    auto stored = stored_values(key_02);
    EXPECT_EQ(stored["kept"], "[1]");
    EXPECT_EQ(stored["future.setting"], "{1, [2, ") << "a line we cannot parse goes back unchanged";
    // The broken text is not kept here, unlike that of future.setting: this setting has an owner,
    // which writes the list as it now stands, and that is empty.
    EXPECT_EQ(stored["connections"], "[]");
}

TEST_F(Profile, StoreSplitsTheLineAtTheFirstEquals)
{
    /* A contributor's line: blanks around the first '=' are not part of
     * name or data, later '=' belong to the data, no '=' stores nothing. */
    GTK_connection_add("a=b", "file", "x=y", 0);
    dh_write_gtkdelverrc();
    auto stored = shell_lines(key_02);
    // The line starts as name = data, and the data holds two more equals signs. Splitting at a
    // later one would put part of the list into the name.
    EXPECT_EQ(stored["connections"], "[{\"a=b\",\"file\",\"x=y\",[]}]");
    EXPECT_EQ(stored.size(), 2u);
}

} // namespace

namespace {

TEST_F(Profile, AnUnreadableStoredProfileIsMovedAsideNotOverwritten)
{
    gchar *file = plat_key_filename(key_02);
    ASSERT_NE(file, nullptr);
    store_values(key_02, {{"connections", "[{\"a\",\"file\",\"x\"}]"}});
    /* Cut the stored key short, as a full disk might. */
    gchar *contents;
    gsize length;
    ASSERT_TRUE(g_file_get_contents(file, &contents, &length, nullptr));
    // Built from pointer and length, not as a C string, so that a zero byte in the file would not
    // end the copy early. The five missing bytes leave the last value incomplete.
    std::string cut(contents, length - 5);
    g_free(contents);
    ASSERT_TRUE(g_file_set_contents(file, cut.data(), gssize(cut.size()), nullptr));

    PrinterrCapture capture;
    // A store that cannot be read still gives 0 and an empty list, so the program can start with
    // its defaults.
    EXPECT_EQ(dh_read_gtkdelverrc(), 0);
    EXPECT_TRUE(connection_rows().empty());
    GTK_connection_add("local", "file", "jumbra", 0);
    dh_write_gtkdelverrc();
    std::string aside = std::string(file) + ".unreadable";
    ASSERT_TRUE(g_file_get_contents(aside.c_str(), &contents, &length, nullptr));
    // The file moved aside must hold the damaged bytes exactly, so that nothing the user had is
    // lost when the new profile takes its name.
    EXPECT_EQ(std::string(contents, length), cut);
    g_free(contents);
    EXPECT_EQ(stored_values(key_02)["connections"], "[{\"local\",\"file\",\"jumbra\",[]}]");
    // The capture spans both the read and the write, so the test does not fix which of the two
    // tells the user.
    EXPECT_NE(PrinterrCapture::text().find("unreadable profile kept as"), std::string::npos);
    unlink(aside.c_str());
    g_free(file);
}

} // namespace

namespace {

/* The function settings check their arguments and values before they
 * change anything, and so do the other modules' settings. */
TEST_F(Profile, FunctionSettingsCheckArgumentsAndFields)
{
    struct Case {
        const char *name, *data;
        std::vector<std::string> warnings;
    };
    // The checks cover the number and type of arguments, then the type and field count of the
    // value, then each field. "xx" has two letters on purpose: a single letter is not an
    // identifier to the scanner and would give a syntax error instead of a type warning.
    const Case cases[] = {
        {"window.position(\"main\", \"radar\")",
         "{1,2}",
         {"window.position(\"main\", \"radar\"):1: too many arguments to function `window.position'"}},
        {"window.position()", "{1,2}", {"too few arguments to function `window.position'"}},
        {"window.size(7)",
         "{1,2}",
         {"incompatible type for argument 1 of `window.size'", "(expected string, got number)"}},
        {"window.position(\"main\")",
         "[1,2]",
         {"incompatible type for value of `window.position'", "(expected record, got vector)"}},
        {"window.position(\"main\")", "{1}", {"too few fields in value to function `window.position'"}},
        {"window.size(\"main\")",
         "{1,\"tall\"}",
         {"incompatible type for height- value of `window.size'", "(expected number, got string)"}},
        {"window.position(\"main\")",
         "{xx,2}",
         {"incompatible type for x- value of `window.position'", "(expected number, got variable)"}},
        {"help.font",
         "{\"Sans\"}",
         {"incompatible type for value of `help.font'", "(expected string, got record)"}},
        {"proxy.cachedir", "7", {"incompatible type for value of `proxy.cachedir'"}},
        {"map.font",
         "5",
         {"map.font:1: incompatible type for value of `map.font'", "(expected string, got number)"}},
        {"radar", "\"on\"", {"incompatible type for value of `radar'", "(expected number, got string)"}},
        {"map.clip_dist2", "\"far\"", {"incompatible type for value of `map.clip_dist2'"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.data);
        std::string messages = read({{c.name, c.data}});
        for (const auto &w : c.warnings)
            EXPECT_NE(messages.find(w), std::string::npos) << messages;
        dh_write_gtkdelverrc();
        /* Its owner writes its own value, if any; the faulty one is not kept. */
        EXPECT_NE(stored_values(key_02)[c.name], c.data);
    }
}

} // namespace

TEST_F(Profile, StaleTemporariesGoAtStartAndAProfileThatCannotBeSavedIsToldOnce)
{
    gchar *file = plat_key_filename(key_02);
    gchar *root = g_path_get_dirname(file);
    // Both temporaries have the same form of name, the profile's file name with a dot and six
    // characters, so that only their age tells them apart.
    const std::string stale = std::string(file) + ".AbC123", fresh = std::string(file) + ".XyZ789",
                      other = std::string(root) + "/notes.key.txt";
    for (const std::string &f : {stale, fresh, other})
        ASSERT_TRUE(g_file_set_contents(f.c_str(), "x", -1, nullptr));
    // The files were created a moment ago, so the stale one is dated back by an hour, in access
    // and modification time, to look abandoned.
    struct utimbuf old_times = {time(nullptr) - 3600, time(nullptr) - 3600};
    ASSERT_EQ(utime(stale.c_str(), &old_times), 0);
    dh_read_gtkdelverrc();
    EXPECT_FALSE(g_file_test(stale.c_str(), G_FILE_TEST_EXISTS)) << "a killed writer's file stays";
    EXPECT_TRUE(g_file_test(fresh.c_str(), G_FILE_TEST_EXISTS))
        << "one being written may be another instance's";
    EXPECT_TRUE(g_file_test(other.c_str(), G_FILE_TEST_EXISTS));
    g_remove(fresh.c_str());
    g_remove(other.c_str());

    // The store's directory cannot be made (a file is in its place): even
    // as root nothing can be written there.
    const std::string aside = std::string(root) + ".aside";
    // The directory is renamed, not deleted, so that its contents can be put back at the end of
    // the test.
    ASSERT_EQ(rename(root, aside.c_str()), 0);
    ASSERT_TRUE(g_file_set_contents(root, "in the way", -1, nullptr));
    {
        // The script has a single answer for two writes: the first failure opens a dialog and the
        // second must not.
        DialogScript script({[](GtkDialog *) { return GTK_RESPONSE_CLOSE; }});
        PrinterrCapture capture;
        dh_write_gtkdelverrc();
        dh_write_gtkdelverrc();
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_NE(script.seen[0].find("設定を保存できません"), std::string::npos) << script.seen[0];
        std::string said = PrinterrCapture::text();
        EXPECT_NE(said.find("the profile cannot be saved: "), std::string::npos) << said;
        // The first and the last occurrence being the same means there is just one. If the text
        // were absent the two would be equal as well, which the check before this one rules out.
        EXPECT_EQ(said.find("cannot be saved"), said.rfind("cannot be saved")) << "told once";
    }
    // The file has to go first: a directory cannot be renamed onto a plain file. Later tests need
    // the directory back to store their profiles.
    g_remove(root);
    ASSERT_EQ(rename(aside.c_str(), root), 0);
    g_free(root);
    g_free(file);
}
