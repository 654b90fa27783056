/* Player accounts on a jumbra listener: added by the operator with the
 * password from standard input, checked at login (names after NFC), made
 * by the player on an open server, and each with its own saved heroes,
 * scores and options. */
#include <gtest/gtest.h>

#include <poll.h>

#include <filesystem>

#include "accounts.h"
#include "ack_line.h"
#include "archive.h"
#include "db.h"
#include "scripted_client.h"

namespace {

/* A data home the server programs of one test share, removed after it. */
struct Home {
    // Declare a Home before any Listener that uses it: locals are destroyed in reverse order, so
    // the server has stopped before its folder is removed.
    std::string dir;
    Home()
    {
        char tmpl[] = "/tmp/jumbra-acct-XXXXXX";
        // mkdtemp() replaces the X's in tmpl itself, so tmpl holds the real path afterwards.
        dir = mkdtemp(tmpl) ? tmpl : "";
        setenv("XDG_DATA_HOME", dir.c_str(), 1); /* for the test's own look into the database */
    }
    ~Home()
    {
        unsetenv("XDG_DATA_HOME");
        scripted::detail::remove_home(dir);
    }
};

// status is the exit code, or 100 plus the signal that ended the program; 127 means it could not
// be started, and -1 that the pipes could not be made. err is all it wrote to standard error.
struct Outcome {
    int status = -1;
    std::string err;
};

/* jumbra ARGS with that standard input (a pipe, not a terminal). */
Outcome run_jumbra(const Home &home, const std::vector<std::string> &args, const std::string &input)
{
    int in[2], err[2];
    Outcome r;
    if (pipe(in) || pipe(err))
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", home.dir.c_str(), 1);
        dup2(in[0], 0);
        dup2(err[1], 2);
        // The child must not keep the write end of its own input, or it would wait for more after
        // the parent has closed its end.
        close(in[1]);
        close(err[0]);
        std::vector<char *> argv = {const_cast<char *>(JUMBRA_BINARY)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(JUMBRA_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    if (write(in[1], input.data(), input.size()) < 0) {
        /* it did not want it */
    }
    // Ends the program's input. The case with an empty input depends on this: the program sees the
    // end at once instead of waiting for a password.
    close(in[1]);
    char buf[4096];
    // Emptied before waitpid(), so that a program with much to say is not stuck on a full pipe
    // while the test waits for its exit.
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        r.err.append(buf, size_t(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return r;
}

// The hash kept for exactly these bytes, or "" when there is no such row. The name is not
// normalised here, so a lookup with the composed spelling shows which form was stored.
std::string stored_hash(const std::string &name)
{
    jumbra::Statement s(jumbra::db(), "SELECT hash FROM accounts WHERE name = ?");
    s.bind(name);
    return s.step() ? s.text(0) : "";
}

/* `jumbra --listen 127.0.0.1:0` on the home, with the port it chose. */
struct Listener {
    pid_t pid = -1;
    // Stays 0 if the server ended before naming its port; the tests that go on to connect mostly
    // assert that it is above 0.
    int port = 0;
    // The read end of the server's standard error. It stays open for the listener's whole life, so
    // that errors() can read what comes after the start.
    int err = -1;
    // Returns once the server has printed its port, so a client may connect right after
    // construction. The extra arguments follow the fixed ones on the command line.
    Listener(const Home &home, std::vector<std::string> extra)
    {
        int fds[2];
        if (pipe(fds))
            return;
        pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home.dir.c_str(), 1);
            dup2(fds[1], 2);
            close(fds[0]);
            std::vector<std::string> args = {JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--login-delay", "0"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char *> argv;
            // The pointers lead into args, which is complete by now; adding to it after this would
            // move the strings.
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(JUMBRA_BINARY, argv.data());
            _exit(127);
        }
        close(fds[1]);
        err = fds[0];
        std::string got;
        char c;
        // One byte at a time, so that nothing after the start line is swallowed; later messages
        // remain in the pipe for errors(). The end of the stream stops the loop as well, so a
        // server that fails to start does not hang the test.
        while (got.find(")\n") == std::string::npos && read(err, &c, 1) == 1)
            got += c;
        // Six characters past the start of "(port " the number begins: for "(port 40123)" atoi
        // reads 40123 and stops at the bracket.
        if (size_t p = got.find("(port "); p != std::string::npos)
            port = std::atoi(got.c_str() + p + 6);
    }
    ~Listener()
    {
        // The check matters beyond tidiness: pid is -1 when nothing was started, and kill(-1)
        // would signal every process the user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Waits for the server to finish before its error pipe is closed and, through the
            // order of destruction, before the home goes.
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0)
            close(err);
    }
    // What the server has logged since the last call. It allows 300 ms for the first text and 50
    // ms after each piece, and returns when it stays quiet that long. Text is used up by reading,
    // so keep the result if it is to be checked twice.
    std::string errors()
    {
        std::string out;
        pollfd p{err, POLLIN, 0};
        char buf[4096];
        for (int wait_ms = 300; poll(&p, 1, wait_ms) > 0; wait_ms = 50) {
            ssize_t n = read(err, buf, sizeof buf);
            // A closed pipe keeps poll() returning at once, so the end of the stream has to leave
            // the loop here.
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
        }
        return out;
    }
};

// The login callback takes just the methods, so play_as() leaves the name and password for it
// here, in the child's copy of these variables.
std::string user, password;
// The offered methods come as bits, method n being 1 << n: method 1 is the bit 2. If it is not
// offered, 1 is returned and no tag is set; otherwise the three tags go into the answer and 0 is
// returned.
int answer_login(unsigned long methods)
{
    if (!(methods & 2))
        return 1;
    win_proxy_clnt_settag("authmethod", "1");
    win_proxy_clnt_settag("username", user.c_str());
    win_proxy_clnt_settag("password", password.c_str());
    return 0;
}

// Logs in to a running listener and plays the script there. A refused login shows as a log without
// init_dhwindows. The server is not this child's process, so server_status stays -1; read exited
// or the log instead.
scripted::Result play_as(int port, scripted::Script script, const std::string &u, const std::string &p)
{
    return scripted::play_in_child(std::move(script), [&] {
        user = u;
        password = p;
        int fd = scripted::connect_to(port);
        // In place before the connection is initialised, since the login is asked for during the
        // handshake.
        proxy_clnt_set_authhandler(answer_login);
        // One socket serves both directions, so the same handle goes to the reading and the
        // writing function.
        void *h = reinterpret_cast<void *>(intptr_t(fd));
        if (fd >= 0 && win_proxy_clnt_init(client_read_skt, h, client_write_skt, h)) {
            scripted::detail::note("handshake ok");
            scripted::detail::note(std::string("authmethods ") +
                                   (win_proxy_clnt_gettag("authmethods") ?: "none"));
            scripted::serve_to_the_end();
        }
    });
}

// Both conditions must hold for the same line: it starts with prefix and has part somewhere in it.
bool said(const scripted::Result &r, const std::string &prefix, const std::string &part)
{
    for (const auto &l : r.lines(prefix))
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// Both are long enough to be accepted, so a refusal in these tests comes from a mismatch and not
// from the rule on length that "short" fails.
const std::string PW = "correct horse", PW2 = "battery staple";

} // namespace

TEST(Accounts, NamesAreLettersOfAnyScriptDigitsAndDashesComparedAfterNfc)
{
    // An empty name means the typed one is refused. The last letter of a mark-first case stands in
    // a literal of its own, because in \x8aa the a would be read as another hex digit.
    struct Case {
        const char *typed, *name;
    } cases[] = {
        {"alice", "alice"},
        {"太郎", "太郎"},
        {"Ivan_the-2nd", "Ivan_the-2nd"},
        {"A\xcc\x8a"
         "ke",
         "\xc3\x85ke"}, /* A + combining ring: Åke, composed */
        {"Ελένη", "Ελένη"},
        {"हिन्दी", "हिन्दी"}, /* vowel signs and virama after letters */
        {"12345678901234567890123456789012", "12345678901234567890123456789012"},
        {"123456789012345678901234567890123", ""}, /* 33 */
        {"", ""},
        {"a b", ""},
        {"../etc", ""},
        {"a/b", ""},
        {"\xcc\x8a"
         "a",
         ""}, /* a mark cannot come first */
        {"bad\xff", ""},
        {"tab\t", ""},
        {"%41", ""},
    };
    // An EXPECT, so one wrong name does not hide the results of the others.
    for (const Case &c : cases)
        EXPECT_EQ(jumbra::account_name(c.typed), c.name) << c.typed;
}

TEST(Accounts, TheOperatorAddsAccountsAndChangesPasswordsFromStandardInput)
{
    Home home;
    // The rows share one home and run in this order: the second adding of alice fails because the
    // first succeeded, and the composed spelling because the row before stored that name from its
    // decomposed one. Status 1 is a request that was refused, 2 a command line that is not valid.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
    } cases[] = {
        {{"--add-account", "alice"}, PW + "\n", 0},
        {{"--add-account", "alice"}, PW2 + "\n", 1}, /* there already */
        {{"--add-account", "bob"}, "short\n", 1},    /* too short a password */
        {{"--add-account", "bob"}, "", 1},           /* none at all */
        {{"--add-account", "b b"}, PW + "\n", 2},    /* not a name */
        {{"--passwd", "nobody"}, PW + "\n", 1},      /* no such account */
        {{"--add-account", "A\xcc\x8a"
                           "ke"},
         PW + "\n",
         0},
        {{"--add-account", "\xc3\x85ke"}, PW + "\n", 1}, /* the same name composed */
        {{"--add-account"}, "", 2},
    };
    for (const Case &c : cases) {
        Outcome r = run_jumbra(home, c.args, c.input);
        EXPECT_EQ(r.status, c.status)
            << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << ": " << r.err;
    }
    const std::string hash = stored_hash("alice");
    // rfind with position 0 can match nowhere but at the start, so this is a test of the prefix.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find(PW), std::string::npos);
    EXPECT_TRUE(jumbra::password_matches(hash, PW));
    EXPECT_FALSE(jumbra::password_matches(hash, PW2)) << "the second --add-account changed nothing";
    // Both attempts for bob failed on the password, and neither may leave a row behind.
    EXPECT_TRUE(stored_hash("bob").empty());
    EXPECT_FALSE(stored_hash("\xc3\x85ke").empty()) << "kept composed";

    // Asserted, since the two checks after it mean nothing if the change did not go through.
    ASSERT_EQ(run_jumbra(home, {"--passwd", "alice"}, PW2 + "\n").status, 0);
    EXPECT_TRUE(jumbra::password_matches(stored_hash("alice"), PW2));
    EXPECT_FALSE(jumbra::password_matches(stored_hash("alice"), PW));
    /* the database is the server's alone to read */
    EXPECT_EQ(std::filesystem::status(jumbra::db_path()).permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST(Accounts, ALoginIsCheckedAgainstTheAccounts)
{
    Home home;
    // Stored composed here, and tried below in both spellings.
    ASSERT_EQ(run_jumbra(home, {"--add-account", "\xc3\x85ke"}, PW + "\n").status, 0);
    ASSERT_EQ(run_jumbra(home, {"--add-account", "ann-1"}, PW + "\n").status, 0);
    /* the name as it was typed, composed or not */
    struct Direct {
        const char *typed;
        std::string pass;
        jumbra::Login::Kind kind;
    } direct[] = {
        {"\xc3\x85ke", PW, jumbra::Login::Good},
        {"A\xcc\x8a"
         "ke",
         PW, jumbra::Login::Good},
        {"A\xcc\x8a"
         "ke",
         PW2, jumbra::Login::Refused},
        {"Ake", PW, jumbra::Login::Refused},
    };
    // Calls the check inside the test process, with no server between, on the database that Home's
    // setenv points to.
    for (const Direct &d : direct) {
        jumbra::Login l = jumbra::account_login(d.typed, d.pass, false);
        EXPECT_EQ(l.kind, d.kind) << d.typed;
        // Checks the account just for accepted logins, which must name the composed form whichever
        // way it was typed. For a refused one the constant is compared with itself and passes.
        EXPECT_EQ(l.kind == jumbra::Login::Good ? l.account : "\xc3\x85ke", "\xc3\x85ke");
    }
    /* over the wire, the name as the client's login dialog sends it */
    Listener srv(home, {"--seed", "3"});
    ASSERT_GT(srv.port, 0);
    struct Case {
        const char *user;
        std::string pass;
        // Whether the game opens its windows, the sign that the login was accepted.
        bool plays;
    } cases[] = {
        {"ann-1", PW, true},
        {"ann-1", PW2, false},
        {"ann-1", "", false},
        {"Ann-1", PW, false}, /* names are told apart by case */
        {"nobody", PW, false},
        {"", "", false},
        {"\xc3\x85ke", PW, true}, /* UTF-8, which the line syntax alone does not carry */
        {"A\xcc\x8a"
         "ke",
         PW, true},
        {"\xc3\x85ke", PW2, false},
    };
    for (const Case &c : cases) {
        scripted::Script s;
        s.keys = {'s'};
        // An accepted login ends by saving its game, so the second login as the same account finds
        // a hero waiting; 'n' answers the question about restoring it.
        s.answers = {{"Restore", 'n'}};
        scripted::Result r = play_as(srv.port, s, c.user, c.pass);
        // Expected of the refused logins too: the methods are offered before any name is known.
        EXPECT_TRUE(r.has("authmethods 1")) << r.all();
        EXPECT_EQ(r.has("init_dhwindows"), c.plays) << c.user << " / " << c.pass << "\n" << r.all();
    }
    // Fetched once and kept, because errors() uses up what it reads and two checks need the same
    // text.
    const std::string log = srv.errors();
    EXPECT_NE(log.find("authorization failed for \"nobody\""), std::string::npos) << log;
    EXPECT_EQ(log.find(PW), std::string::npos) << "no password in the log";
}

// The acknowledgement read again from its bytes when a value holds UTF-8:
// every other rule of the line stays.
TEST(AckLine, AValueMayHoldUtf8TextButNothingElseBeyondTheSyntax)
{
    // 192 letters, of which the last case takes 65 for a tag one too long.
    const std::string k64(64 * 3, 'x');
    // 64 characters but 192 bytes: with the 65-character string beside it this shows that the
    // limit counts characters, not bytes.
    std::string kanji64, kanji65;
    for (int i = 0; i < 64; i++)
        kanji64 += "\xe5\xa4\xaa";
    kanji65 = kanji64 + "\xe5\xa4\xaa";
    struct Case {
        const char *what;
        std::string line;
        bool read;
        // nullptr where the value is not compared, which covers the refused lines as well.
        const char *user;
    } cases[] = {
        {"plain", "Ack windowtype \"gtk\" protocol \"2\"\n", true, nullptr},
        {"a name in kanji", "Ack authmethod \"1\" username \"\xe8\x8a\xb1\xe5\xad\x90\" password \"p\"\n",
         true, "\xe8\x8a\xb1\xe5\xad\x90"},
        {"escapes undone", "Ack username \"a\\\"b\\\\c\"\r\n", true, "a\"b\\c"},
        {"64 characters of three bytes", "Ack username \"" + kanji64 + "\"\n", true, nullptr},
        {"65 characters", "Ack username \"" + kanji65 + "\"\n", false, nullptr},
        {"a control character", "Ack username \"a\x01b\"\n", false, nullptr},
        {"DEL", "Ack username \"a\x7f\"\n", false, nullptr},
        {"not UTF-8", "Ack username \"\xff\xfe\"\n", false, nullptr},
        {"cut UTF-8", "Ack username \"\xe8\x8a\"\n", false, nullptr},
        {"bytes behind the line", "Ack username \"x\"\nmore", false, nullptr},
        {"no line feed", "Ack username \"x\"", false, nullptr},
        {"unquoted", "Ack username x\n", false, nullptr},
        {"unterminated", "Ack username \"x\n", false, nullptr},
        {"a tag with no value", "Ack username\n", false, nullptr},
        {"a 65-character tag", "Ack " + k64.substr(0, 65) + " \"x\"\n", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dhext_line *l = jumbra::ack_line_utf8(c.line.data(), c.line.size());
        EXPECT_EQ(l != nullptr, c.read);
        // For the escapes case the line carries a\"b\\c between its quotes and the value must come
        // out as a"b\c. That line also ends in CR LF, so both endings are covered.
        if (l && c.user) {
            EXPECT_STREQ(dhext_line_value(l, "username"), c.user);
        }
        if (l) {
            EXPECT_STREQ(l->type, "Ack");
        }
        dhext_subprotocol0_free_line(l);
    }
}

TEST(Accounts, AListenerWithoutAccountsAsksForNoLoginUnlessRegistrationIsOpen)
{
    Home home;
    struct Case {
        std::vector<std::string> args;
        const char *methods;
    } cases[] = {
        {{}, "authmethods none"},
        {{"--open-registration"}, "authmethods 1"},
    };
    for (const Case &c : cases) {
        // A new listener for each row, stopped at the end of its round, so the two share the home
        // but not a running server.
        Listener srv(home, c.args);
        scripted::Script s;
        s.keys = {'s'};
        // No game is expected here; what counts is the list of methods the client saw during the
        // handshake.
        scripted::Result r = play_as(srv.port, s, "x", "y");
        EXPECT_TRUE(r.has(c.methods)) << r.all();
    }
    // run_jumbra() returns when the program exits, so these two also show that the arguments are
    // rejected before any listening starts.
    EXPECT_EQ(run_jumbra(home, {"--proxy", "--open-registration"}, "").status, 2)
        << "registration needs a listener";
    EXPECT_EQ(
        run_jumbra(home, {"--listen", "127.0.0.1:0", "--auth", "a:b", "--open-registration"}, "").status, 2);
}

TEST(Accounts, AnUnknownNameOnAnOpenServerIsAskedAboutAndConfirmedByTheSameLoginAgain)
{
    Home home;
    Listener srv(home, {"--open-registration", "--lang", "ja", "--seed", "4"});
    ASSERT_GT(srv.port, 0);
    // answer goes to the question about a new account, if it is asked. The save question needs an
    // entry because the game runs in Japanese, and yn_function() recognises only the English text
    // by itself.
    auto login = [&](const std::string &name, const std::string &pass, int answer) {
        scripted::Script s;
        s.keys = {'s'};
        s.answers = {{"アカウント", answer}, {"本当に保存", 'y'}};
        return play_as(srv.port, s, name, pass);
    };
    /* declined: nothing kept, asked again next time */
    scripted::Result no = login("newbie", PW, 'n');
    EXPECT_TRUE(said(no, "yn_function ", "新しいアカウント「newbie」を作成しますか？")) << no.all();
    // The question comes before the game starts, so a refusal must leave no trace of choosing a
    // character.
    EXPECT_FALSE(no.has("player_selection")) << "no game before the account exists";
    EXPECT_TRUE(no.exited);
    scripted::Result again = login("newbie", PW, 'y');
    EXPECT_TRUE(said(again, "yn_function ", "新しいアカウント「newbie」を作成しますか？")) << again.all();
    // Saying yes creates nothing yet: the session ends with a request to log in once more.
    EXPECT_TRUE(said(again, "exit_dhwindows ", "もう一度")) << again.all();
    EXPECT_TRUE(stored_hash("newbie").empty()) << "not before the confirming login";

    /* the confirming login makes it and plays */
    scripted::Result confirm = login("newbie", PW, 'n');
    // The script would answer 'n' this time, so a question asked again would stop the game; that
    // it starts shows the matching login was enough.
    EXPECT_FALSE(said(confirm, "yn_function ", "アカウント")) << confirm.all();
    EXPECT_TRUE(confirm.has("player_selection")) << confirm.all();
    EXPECT_TRUE(jumbra::password_matches(stored_hash("newbie"), PW));
    EXPECT_FALSE(play_as(srv.port, scripted::Script{}, "newbie", PW2).has("init_dhwindows"))
        << "an account, its password checked";

    /* another password at the confirmation: refused, and the registration starts over */
    login("lost-1", PW, 'y');
    // Refused before any window call, since the password differs from the one the pending
    // registration was begun with.
    EXPECT_FALSE(login("lost-1", PW2, 'y').has("init_dhwindows"));
    EXPECT_TRUE(stored_hash("lost-1").empty());
    // Being asked again proves the pending registration was dropped. Had it been kept, this login
    // would have been compared with the old password and refused without a question.
    scripted::Result over = login("lost-1", PW2, 'y');
    EXPECT_TRUE(said(over, "yn_function ", "「lost-1」")) << over.all();

    /* a name no account may have, or a password too short, is refused at once */
    EXPECT_FALSE(login("a b", PW, 'y').has("init_dhwindows"));
    // 'y' is ready in case of a question, so the missing init_dhwindows shows that the refusal
    // came without one.
    EXPECT_FALSE(login("shorty", "short", 'y').has("init_dhwindows"));
}

TEST(Accounts, TwoAccountsEachKeepTheirOwnHeroOfTheSameName)
{
    Home home;
    for (const char *name : {"alice", "bob"})
        ASSERT_EQ(run_jumbra(home, {"--add-account", name}, PW + "\n").status, 0);
    Listener srv(home, {"--seed", "5"});
    // Every game uses the same hero name, so the account is all that can keep the saved games
    // apart. Questions without an entry get their default, and the save at the end is agreed to by
    // yn_function().
    auto play = [&](const char *account, std::vector<int> keys, std::vector<std::string> extcmds = {}) {
        scripted::Script s;
        s.name = "太郎";
        s.keys.assign(keys.begin(), keys.end());
        s.extcmds.assign(extcmds.begin(), extcmds.end());
        s.answers = {{"Really quit", 'y'}, {"possessions", 'n'}};
        return play_as(srv.port, s, account, PW);
    };
    scripted::Result a = play("alice", {'s', 's'}); /* then saved, as the script ends */
    ASSERT_TRUE(a.has("player_selection")) << a.all();
    // The file name is the hero's name in UTF-8 with each byte percent-encoded: 太 is E5 A4 AA and
    // 郎 is E9 83 8E.
    const std::string alices = home.dir + "/jumbra/accounts/alice/%E5%A4%AA%E9%83%8E.sav";
    EXPECT_TRUE(g_file_test(alices.c_str(), G_FILE_TEST_IS_REGULAR));

    // '#' makes the game ask for an extended command, which the script answers with quit. Bob's
    // game thus ends and is scored, where alice's is saved.
    scripted::Result b = play("bob", {'s', '#'}, {"quit"});
    EXPECT_FALSE(said(b, "yn_function ", "saved game")) << "alice's hero is not bob's\n" << b.all();
    EXPECT_TRUE(b.has("player_selection"));

    // No entry answers the question about the saved game, so it gets its default, and the greeting
    // below shows that this restores the hero.
    scripted::Result back = play("alice", {'s'});
    EXPECT_TRUE(said(back, "yn_function ", "There is a saved game of 太郎")) << back.all();
    EXPECT_TRUE(said(back, "putstr ", "welcome back")) << back.all();

    jumbra::Statement s(jumbra::db(), "SELECT account, hero, ended FROM scores");
    ASSERT_TRUE(s.step()) << "bob's game is on the list";
    EXPECT_EQ(s.text(0), "bob");
    EXPECT_EQ(s.text(1), "太郎");
    EXPECT_EQ(s.text(2), "quit");
    // No second row: alice's games were saved, not ended, and a saved game has no score yet.
    EXPECT_FALSE(s.step());
}

TEST(Accounts, TheOptionsAPlayerSetComeBackAtTheNextLogin)
{
    Home home;
    for (const char *name : {"alice", "bob"})
        ASSERT_EQ(run_jumbra(home, {"--add-account", name}, PW + "\n").status, 0);
    Listener srv(home, {"--seed", "6", "--lang", "en"});
    const char *asked[] = {"tileset", "language", "verbose", "pettype", "name"};
    auto play = [&](const char *account, const char *set) {
        scripted::Script s;
        s.keys = {'s'};
        // The restore and save questions are listed in both languages, since the option kept from
        // the first game changes the language of the next.
        s.answers = {{"Restore", 'n'}, {"再開", 'n'}, {"本当に保存", 'y'}};
        s.at_key = [set, &asked](std::vector<std::string> &log) {
            // Static, yet fresh for each game: every play runs in a forked child and the test
            // process itself never calls the hook, so each session reads the options once, at its
            // first key.
            static bool once;
            if (once)
                return;
            once = true;
            // Read before set is applied, so the log shows the options the session started with. A
            // later session therefore tells what was kept, not what it has just set.
            for (const char *o : asked) {
                char *v = proxy_cb_get_option(o);
                log.push_back(std::string("option ") + o + "=" + (v ? v : "?"));
                // The string returned is this caller's to free.
                std::free(v);
            }
            if (*set)
                log.push_back("parse " + std::to_string(proxy_cb_parse_options(set)));
        };
        return play_as(srv.port, s, account, PW);
    };
    scripted::Result first = play("alice", "tileset:Umbra 3D,language:ja,!verbose,pettype:dog");
    ASSERT_TRUE(first.has("parse 0")) << first.all();
    EXPECT_TRUE(first.has("option language="));

    // An empty set changes nothing, so whatever differs from the defaults here was brought back
    // from alice's earlier session.
    scripted::Result next = play("alice", "");
    for (const char *want :
         {"option tileset=Umbra 3D", "option language=ja", "option verbose=no", "option pettype=dog"})
        EXPECT_TRUE(next.has(want)) << want << "\n" << next.all();
    EXPECT_TRUE(next.has("askname")) << "the hero's name is asked for at each start";
    EXPECT_TRUE(said(next, "putstr ", "ようこそ")) << "the game in the language kept\n" << next.all();

    // The options belong to the account and not to the server: after alice's changes bob still
    // gets the defaults and an English greeting.
    scripted::Result other = play("bob", "");
    EXPECT_TRUE(other.has("option tileset=")) << other.all();
    EXPECT_TRUE(other.has("option verbose=yes"));
    EXPECT_TRUE(said(other, "putstr ", "welcome to Umbra")) << other.all();
}

TEST(Accounts, AGameIsArchivedUnderItsAccount)
{
    Home home;
    ASSERT_EQ(run_jumbra(home, {"--add-account", "alice"}, PW + "\n").status, 0);
    {
        // In a block of its own inside the home's scope, so the server has stopped while its files
        // are still there to be looked at.
        Listener srv(home, {"--seed", "5"});
        scripted::Script s;
        s.name = "太郎";
        s.keys = {'s'}; /* then saved, as the script ends */
        scripted::Result r = play_as(srv.port, s, "alice", PW);
        ASSERT_TRUE(r.has("player_selection")) << r.all();
    } /* a stopping listener waits for its games, which archive themselves */
    // Asks for more than the one game expected, so that a surplus entry would show in the size.
    const std::vector<jumbra::ArchivedGame> listed = jumbra::archive_recent(5);
    // Asserted, because the checks below index the first entry.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].account, "alice");
    EXPECT_EQ(listed[0].hero, "太郎");
    EXPECT_EQ(listed[0].how, "saved");
    // A test of the prefix again: the recording must lie in the folder named after the account,
    // whatever its file is called.
    EXPECT_EQ(listed[0].recording.rfind(home.dir + "/jumbra/archive/alice/", 0), 0u) << listed[0].recording;
}
