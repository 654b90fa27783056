/* The score site of --www: after games played to their end the index
 * lists them with links to their dump and recording copied into the
 * site's folder, names from the database come out as text however hostile,
 * each account has a page, and a real browser reads the index as meant. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "archive.h"
#include "scores.h"
#include "scripted_client.h"
#include "www.h"

using scripted::Script;

namespace {

// Holds the five characters HTML gives a meaning to: angle brackets, double quote, ampersand and
// apostrophe. It serves as a played hero's name and inside the names of the scores put in by hand.
const std::string HOSTILE_HERO = "<script>\"&'";
const std::string HOSTILE_ACCOUNT = "<b>&\"'x";
const std::string SLASHED_ACCOUNT = "../../etc/passwd";

// A file that can't be opened gives an empty string, so callers test for emptiness to learn that a
// page is absent.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Decodes in a single pass and doesn't look again at what it produced: "&amp;lt;" becomes "&lt;",
// not "<". A name escaped twice therefore fails to match its original.
std::string unescape_html(const std::string &s)
{
    static const std::pair<const char *, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto &e : entities)
            if (s.compare(i, std::strlen(e.first), e.first) == 0) {
                out += e.second;
                i += std::strlen(e.first);
                done = true;
                break;
            }
        if (!done)
            out += s[i++];
    }
    return out;
}

/* The text of an element, its tags left out and its entities read. */
std::string text_of(const std::string &html)
{
    std::string out;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            out += c;
    }
    // Entities are read only after the tags are gone. Decoded first, a name's own "<" would be
    // taken for the start of a tag and its text lost.
    return unescape_html(out);
}

/* Every piece between an opening `open...>` and its `close`, in order. */
std::vector<std::string> elements(const std::string &html, const std::string &open, const std::string &close)
{
    // The search goes on after the closing text, so elements of the same kind must not be nested.
    // The opening is matched as a prefix, which lets it carry attributes.
    std::vector<std::string> out;
    for (size_t at = 0; (at = html.find(open, at)) != std::string::npos;) {
        const size_t body = html.find('>', at) + 1, end = html.find(close, body);
        // When no '>' follows, find gives npos and the added 1 wraps body round to 0, which marks
        // an opening tag that doesn't end.
        if (body == 0 || end == std::string::npos)
            break;
        out.push_back(html.substr(body, end - body));
        at = end + close.size();
    }
    return out;
}

// Entities are decoded here, but percent escapes stay in the result; resolve() undoes those.
std::vector<std::string> hrefs(const std::string &html)
{
    std::vector<std::string> out;
    for (size_t at = 0; (at = html.find("href=\"", at)) != std::string::npos;) {
        at += 6;
        out.push_back(unescape_html(html.substr(at, html.find('"', at) - at)));
    }
    return out;
}

struct Row {
    std::vector<std::string> cells; /* as text */
    std::vector<std::string> links; /* the hrefs, as written */
    // Compares whole cells, so a level of "2" is not found in a cell reading "12".
    bool has(const std::string &text) const
    {
        return std::find(cells.begin(), cells.end(), text) != cells.end();
    }
};

/* The rows of the tables' bodies (headings are in thead). */
std::vector<Row> rows(const std::string &html)
{
    std::vector<Row> out;
    for (const std::string &body : elements(html, "<tbody", "</tbody>"))
        for (const std::string &tr : elements(body, "<tr", "</tr>")) {
            Row r;
            for (const std::string &td : elements(tr, "<td", "</td>"))
                r.cells.push_back(text_of(td));
            // Links are gathered from the whole row, whichever cell holds them.
            r.links = hrefs(tr);
            out.push_back(std::move(r));
        }
    return out;
}

/* Tables whose every row has a cell under each heading: no name broke one up. */
bool rows_fit(const std::string &html, std::string &why)
{
    for (const std::string &table : elements(html, "<table", "</table>")) {
        // "<th" also matches "<thead", yet the count comes out right: for
        // "<thead><tr><th>A</th><th>B</th>" the first piece starts after <thead> and ends at A's
        // closing tag, the second is B, so two headings give two pieces.
        const std::vector<std::string> heads = elements(table, "<th", "</th>");
        for (const Row &r : rows(table))
            if (r.cells.size() != heads.size()) {
                why = std::to_string(r.cells.size()) + " cells under " + std::to_string(heads.size()) +
                      " headings";
                return false;
            }
    }
    return true;
}

/* Where a relative link of the page at `page` leads, "" when it leaves `top` or leads nowhere. */
std::string resolve(const std::string &top, const std::string &page, const std::string &href)
{
    // Gives null for a malformed escape, which counts as a link to nowhere.
    char *path = g_uri_unescape_string(href.c_str(), nullptr);
    // Only relative links are accepted: a colon anywhere counts as a scheme, and a leading slash
    // as an absolute path.
    if (!path || href.find(':') != std::string::npos || href[0] == '/')
        return g_free(path), "";
    // Keeps the page's folder with its slash. From "/w/accounts/a.html" the link "../index.html"
    // becomes "/w/accounts/../index.html", which realpath turns into "/w/index.html".
    const std::string joined = page.substr(0, page.rfind('/') + 1) + path;
    g_free(path);
    // Fails when the target doesn't exist, and otherwise follows symbolic links and "..", so the
    // comparison below is between real places. The result comes from malloc, hence free and not
    // g_free.
    char *real = realpath(joined.c_str(), nullptr);
    char *root = realpath(top.c_str(), nullptr);
    // The slash after the root matters: without it "/w/www2/x" would pass as lying inside
    // "/w/www".
    std::string out = real && root && std::string(real).rfind(std::string(root) + "/", 0) == 0 ? real : "";
    std::free(real);
    std::free(root);
    return out;
}

std::vector<std::string> files_under(const std::string &dir)
{
    std::vector<std::string> out;
    if (GDir *d = g_dir_open(dir.c_str(), 0, nullptr)) {
        while (const char *n = g_dir_read_name(d)) {
            const std::string path = dir + "/" + n;
            if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
                for (const std::string &f : files_under(path))
                    out.push_back(f);
            else
                out.push_back(path);
        }
        g_dir_close(d);
    }
    return out;
}

/* The game speaks Japanese: the questions are answered by their Japanese texts. */
Script quitting(const std::string &name)
{
    // Role 3 is the Knight, who has one race and one alignment. The '#' key opens the extended
    // command, the quit is confirmed, and the question about possessions is declined.
    Script s;
    s.name = name;
    s.role = 3;
    s.keys = {'#'};
    s.extcmds = {"quit"};
    s.answers = {{"本当に終了", 'y'}, {"持ち物", 'n'}};
    return s;
}

Script escaping(const std::string &name)
{
    // Ends the game by another road than quitting: it climbs the stairs at once and says yes when
    // asked whether to go up all the same.
    Script s;
    s.name = name;
    s.role = 3;
    s.keys = {'<'};
    s.answers = {{"それでも昇り", 'y'}};
    return s;
}

/* One server's home with a few games played with --www, shared by the cases. */
class ScoreSite : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/jumbra-www-XXXXXX";
        // mkdtemp writes the chosen name into the array itself, so the template must be writable;
        // on failure home_ stays empty and the assertion below stops the setup.
        home_ = mkdtemp(tmpl) ? tmpl : "";
        ASSERT_FALSE(home_.empty());
        www_ = home_ + "/www";
        g_unsetenv("STATE_DIRECTORY");
        g_setenv("XDG_DATA_HOME", home_.c_str(), TRUE); /* the database the games write, read here */
        g_setenv("XDG_RUNTIME_DIR", home_.c_str(), TRUE);
        /* accounts no login would allow, as a database may still hold them */
        std::vector<jumbra::ScoreEntry> list;
        int rank = 0;
        for (const std::string &account : {HOSTILE_ACCOUNT, SLASHED_ACCOUNT}) {
            jumbra::ScoreEntry e;
            e.points = 77;
            e.when = long(std::time(nullptr)) - 3600;
            // The "Evil" prefix tells these rows from the game actually played under HOSTILE_HERO.
            e.name = "Evil" + HOSTILE_HERO;
            e.role = "Knight";
            // Left unescaped, this cause would close its cell and row and open new ones, which
            // rows_fit() notices as a wrong number of cells.
            e.cause = "quit </td></tr><tr><td>";
            e.account = account;
            e.level = 2;
            e.turns = 40;
            ASSERT_TRUE(jumbra::record_score(jumbra::score_file(JUMBRA_DATA), e, list, rank));
        }
        const std::vector<std::string> args = {"--seed", "4",         "--lang", "ja",
                                               "--data", JUMBRA_DATA, "--www",  www_};
        // Each script is taken by copy because data_home has to be filled in before play. All
        // three games run without an account.
        for (Script s : {quitting("Tester"), escaping(HOSTILE_HERO), quitting("二郎")}) {
            s.data_home = home_;
            scripted::Result r = scripted::play(s, args);
            const std::string log = r.all();
            // On failure only the last 3000 bytes of the log are printed.
            ASSERT_TRUE(r.exited) << s.name << ": " << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        }
        // XDG_DATA_HOME stays set on purpose: scores() still needs it to find the database while
        // the cases run.
        g_unsetenv("XDG_RUNTIME_DIR");
    }

    static void TearDownTestSuite() { scripted::detail::remove_home(home_); }

    static std::vector<jumbra::ScoreEntry> scores()
    {
        return jumbra::read_scores(jumbra::score_file(JUMBRA_DATA));
    }

    // Static because the setup runs once, before a fixture object exists, and all cases read the
    // same site.
    static std::string home_, www_;
};

std::string ScoreSite::home_, ScoreSite::www_;

/* The row showing a score: its hero, role, level, turns and end as the database has them. */
const Row *row_of(const std::vector<Row> &rows, const jumbra::ScoreEntry &e)
{
    // The pointer returned points into the caller's vector and is valid only as long as that
    // vector is. The first matching row wins, null means none.
    for (const Row &r : rows)
        if (r.has(e.name) && r.has(std::to_string(e.points)) && r.has(e.role) &&
            r.has(std::to_string(e.level)) && r.has(std::to_string(e.turns)) && r.has(e.cause))
            return &r;
    return nullptr;
}

} // namespace

TEST_F(ScoreSite, TheIndexListsEveryGameWithItsDumpAndRecordingInsideTheSite)
{
    const std::string index_path = www_ + "/index.html";
    const std::string index = slurp(index_path);
    ASSERT_FALSE(index.empty()) << "no index in " << www_;
    EXPECT_EQ(index.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(index.find("<html lang=\"ja\">"), std::string::npos);
    EXPECT_NE(index.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(index.find("ハイスコア"), std::string::npos) << "in Japanese";

    const std::vector<jumbra::ScoreEntry> all = scores();
    ASSERT_EQ(all.size(), 5u) << "three games played and two put in";
    const std::vector<Row> table = rows(index);
    int played = 0;
    for (const jumbra::ScoreEntry &e : all) {
        SCOPED_TRACE(e.account + " " + e.name);
        // Wraps one row at a time in a vector so that row_of() can serve as the test for a single
        // row. A game without an account must show the Japanese label for no login instead.
        const int shown = int(std::count_if(table.begin(), table.end(), [&](const Row &r) {
            return row_of(std::vector<Row>{r}, e) != nullptr &&
                   r.has(e.account.empty() ? "（ログインなし）" : e.account);
        }));
        EXPECT_EQ(shown, 2) << "among the high scores and the latest games";
        const Row *r = row_of(table, e);
        ASSERT_TRUE(r);
        if (!e.account.empty()) {
            continue; /* put in by hand: no archive entry */
        }
        ++played;
        std::string dump, recording;
        for (const std::string &link : r->links) {
            // An empty result stands for a link that is dead or leads outside, so the two
            // assertions after the loop cover both.
            const std::string to = resolve(www_, index_path, link);
            if (g_str_has_suffix(link.c_str(), ".txt"))
                dump = to;
            if (g_str_has_suffix(link.c_str(), ".dhrec"))
                recording = to;
        }
        ASSERT_FALSE(dump.empty()) << "a dump inside the site";
        ASSERT_FALSE(recording.empty()) << "a recording inside the site";
        EXPECT_NE(slurp(dump).find("名前：" + e.name + "\n"), std::string::npos) << slurp(dump);
        EXPECT_GT(slurp(recording).size(), 0u);
    }
    // Makes sure the dump and recording checks really ran for the three played games and weren't
    // all passed over.
    EXPECT_EQ(played, 3);
}

TEST_F(ScoreSite, NamesFromTheDatabaseStayTextAndEveryLinkStaysInside)
{
    // The order is relied on below: 0 is the index, 1 the page of games without a login, 2
    // HOSTILE_ACCOUNT, 3 SLASHED_ACCOUNT.
    std::vector<std::string> pages = {www_ + "/index.html"};
    for (const std::string &account : {std::string(), HOSTILE_ACCOUNT, SLASHED_ACCOUNT})
        pages.push_back(www_ + "/accounts/" + jumbra::archive_account_folder(account) + ".html");
    for (const std::string &page : pages) {
        SCOPED_TRACE(page);
        const std::string html = slurp(page);
        ASSERT_FALSE(html.empty()) << "no page";
        // Tag names ignore case in HTML, so the search does too. The lambda takes unsigned char
        // because the page holds UTF-8 bytes, and tolower is undefined for negative values.
        std::string lower = html;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        EXPECT_EQ(lower.find("<script"), std::string::npos) << "a name let out as markup";
        EXPECT_EQ(lower.find("<b>"), std::string::npos) << "a name let out as markup";
        std::string why;
        EXPECT_TRUE(rows_fit(html, why)) << why;
        for (const std::string &href : hrefs(html))
            EXPECT_FALSE(resolve(www_, page, href).empty())
                << "a link outside the site or to nothing: " << href;
    }
    const std::vector<Row> index = rows(slurp(pages[0]));
    bool hostile_hero = false, hostile_account = false;
    for (const Row &r : index) {
        hostile_hero = hostile_hero || r.has(HOSTILE_HERO);
        hostile_account = hostile_account || r.has(HOSTILE_ACCOUNT);
    }
    EXPECT_TRUE(hostile_hero) << "the hero's name shown as it is";
    EXPECT_TRUE(hostile_account) << "the account's name shown as it is";

    /* an account's page: its own games only */
    const std::vector<Row> own = rows(slurp(pages[2]));
    // Without this an empty page would pass the loop below unchecked.
    ASSERT_FALSE(own.empty());
    for (const Row &r : own)
        EXPECT_TRUE(r.has("Evil" + HOSTILE_HERO)) << "another account's game";
    const std::vector<Row> local = rows(slurp(pages[1]));
    EXPECT_TRUE(std::any_of(local.begin(), local.end(), [](const Row &r) { return r.has("二郎"); }));

    for (const std::string &f : files_under(www_)) {
        const std::string name = f.substr(f.rfind('/') + 1);
        EXPECT_NE(name.rfind(".tmp", 0), 0u) << "a temporary file left: " << f;
    }
}

TEST_F(ScoreSite, ABrowserShowsTheRows)
{
    gchar *chromium = g_find_program_in_path("chromium");
    if (!chromium)
        GTEST_SKIP()
            << "chromium is not installed (Debian package chromium): the site is not shown in a browser";
    const std::string url = "file://" + www_ + "/index.html";
    const std::string shot = home_ + "/shot.png";
    // Runs the browser once with the given action, puts its standard output in out, and returns an
    // empty string on success or its error output on failure.
    auto run = [&](const std::string &what, std::string &out) {
        const std::string profile = home_ + "/chromium";
        std::vector<std::string> args = {chromium,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--user-data-dir=" + profile,
                                         "--window-size=1000,800",
                                         what,
                                         url};
        // Holds pointers into the strings of args, so args must not change until the call is over;
        // the closing null ends the list.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        gchar *so = nullptr, *se = nullptr;
        gint status = -1;
        const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &so,
                                      &se, &status, nullptr);
        out = so ? so : "";
        const std::string err = se ? se : "";
        g_free(so);
        g_free(se);
        return ran && g_spawn_check_wait_status(status, nullptr) ? std::string() : err;
    };
    std::string dom, ignored;
    const std::string failed = run("--screenshot=" + shot, ignored);
    ASSERT_EQ(failed, "") << "the screenshot";
    const std::string png = slurp(shot);
    ASSERT_GT(png.size(), 8u);
    // A PNG file opens with an eight-byte signature whose first byte is not a letter; the name
    // follows at offset 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    ASSERT_EQ(run("--dump-dom", dom), "") << "the DOM";
    g_free(chromium);

    // This is the page as the browser parsed it and wrote it out again, so a row broken up by a
    // name would show here.
    const std::vector<Row> table = rows(dom);
    for (const jumbra::ScoreEntry &e : scores()) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(row_of(table, e)) << "the browser's table lacks a game\n" << dom.substr(0, 4000);
    }
    EXPECT_EQ(dom.find("<script"), std::string::npos);
}

TEST(SiteText, MarkupAndPathCharactersAreEscaped)
{
    // Each case gives a text, its form inside HTML, and its form as one piece of a URL. The slash
    // is kept in HTML but becomes %2F in a URL, so a name can't add path levels. The percent sign
    // is itself escaped: "%2E" turns into "%252E", which decodes once to "%2E" and not to a dot.
    // Non-ASCII text is escaped byte by byte, three bytes for each of the two characters here.
    struct {
        std::string text, html, url;
    } cases[] = {
        {"Tester", "Tester", "Tester"},
        {"<script>", "&lt;script&gt;", "%3Cscript%3E"},
        {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;", "a%26b%20%22c%22%20%27d%27"},
        {"../x/y", "../x/y", "..%2Fx%2Fy"},
        {"%2E@local", "%2E@local", "%252E%40local"},
        {"太郎", "太郎", "%E5%A4%AA%E9%83%8E"},
        {"a-b_c.d~e", "a-b_c.d~e", "a-b_c.d~e"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jumbra::html_escape(c.text), c.html);
        EXPECT_EQ(jumbra::url_escape(c.text), c.url);
    }
}
