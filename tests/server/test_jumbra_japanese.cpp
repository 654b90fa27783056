/* A Japanese game says everything in Japanese: what a scripted client sees
 * from `jumbra --lang ja`, at the far look, the farewells, the score list,
 * the options menu, the handshake's refusals and the watch list. */
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>

#include "dhxdr.h"
#include "scripted_client.h"

using scripted::Result;
using scripted::Script;

namespace {

// Also false when no line has the prefix, so a check that English is absent says something only
// beside one that finds the Japanese on the same prefix.
bool any_line(const Result &r, const std::string &prefix, const std::string &part)
{
    for (const auto &l : r.lines(prefix))
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

/* The scripted client's log of a game in Japanese, in a neutral locale. */
Result play_ja(Script s, std::vector<std::string> args = {})
{
    // The fixed seed goes in with the language, ahead of the caller's own arguments, so that runs
    // are repeatable.
    args.insert(args.begin(), {"--lang", "ja", "--seed", "4"});
    return scripted::play(std::move(s), args);
}

/* What a descriptor gives within ms, up to the end of `until` (or its close). */
std::string read_for(int fd, int ms, const char *until)
{
    std::string got;
    // One deadline in microseconds covers the whole reading; bytes that trickle in do not extend
    // it, since each poll gets just the time left.
    gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    char buf[4096];
    for (;;) {
        int left = int((end - g_get_monotonic_time()) / 1000);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
        // Searches all that has come so far, because the marker may be split between two reads.
        // The result may run on past the marker, and on a timeout or close it is whatever had
        // arrived.
        if (got.find(until) != std::string::npos)
            break;
    }
    return got;
}

/* The handshake line jumbra --proxy --lang ja answers an acknowledgement with. */
std::string answer_to(const std::string &ack)
{
    int to[2], from[2];
    if (pipe(to) || pipe(from))
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(to[0], 0);
        dup2(from[1], 1);
        // A copy of the write end left open in the child would keep its own standard input from
        // ever ending.
        close(to[1]);
        close(from[0]);
        execl(JUMBRA_BINARY, JUMBRA_BINARY, "--proxy", "--lang", "ja", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(to[0]);
    // Without this the parent would hold the pipe open itself, and a child that exits early would
    // show up as a 10 s wait instead of an end of file.
    close(from[1]);
    std::string hello = read_for(from[0], 10000, "\n");
    std::string answer;
    // The acknowledgement is sent only after the greeting has come; if exec failed or the greeting
    // is wrong, the answer stays empty.
    if (hello.rfind("DhExt", 0) == 0 && write(to[1], ack.data(), ack.size()) == ssize_t(ack.size()))
        answer = read_for(from[0], 10000, "\n");
    // Closed before waitpid, so that a child still reading its input meets the end of it while the
    // parent waits.
    close(to[1]);
    close(from[0]);
    waitpid(pid, nullptr, 0);
    return answer;
}

std::string error_line(const char *text)
{
    // Reserves four bytes for each byte of text and three more; the encoder returns the end of
    // what it wrote, and the string is then cut to that length.
    std::string enc(std::strlen(text) * 4 + 3, '\0');
    enc.resize(size_t(dhext_subprotocol0_encode_value(enc.data(), text) - enc.data()));
    return "Error mesg " + enc + "\n";
}

/* `jumbra --listen 127.0.0.1:0 --watch-port 0 --lang ja` and its ports. */
struct Listener {
    // When the setup fails, pid stays -1 or the ports stay 0, which the test checks before it
    // plays.
    pid_t pid = -1;
    int port = 0, watch_port = 0;
    std::string home;
    Listener()
    {
        int fds[2];
        char tmpl[] = "/tmp/jumbra-home-XXXXXX";
        if (pipe(fds) || !mkdtemp(tmpl))
            return;
        home = tmpl;
        pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
            // The line that tells the ports is read from standard error. They have to be learned
            // this way because port 0 lets the system pick a free one.
            dup2(fds[1], 2);
            close(fds[0]);
            execl(JUMBRA_BINARY, JUMBRA_BINARY, "--listen", "127.0.0.1:0", "--watch-port", "0", "--lang",
                  "ja", "--seed", "3", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string got;
        char c;
        // Read byte by byte up to the first line feed; a server that dies early ends the loop
        // through the closed pipe.
        while (got.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1)
            got += c;
        close(fds[0]);
        size_t p = got.find("(port ");
        if (p != std::string::npos) {
            // "(port " is six characters long, so the number starts at p + 6. The first match is
            // the game port and the second the watch port.
            port = std::atoi(got.c_str() + p + 6);
            if ((p = got.find("(port ", p + 1)) != std::string::npos)
                watch_port = std::atoi(got.c_str() + p + 6);
        }
    }
    ~Listener()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // The server is reaped before its home is removed, so it can no longer be writing
            // there.
            waitpid(pid, nullptr, 0);
        }
        scripted::detail::remove_home(home);
    }
};

// The hook captures nothing and reads the port from here; it must be set before the child starts,
// which then has its own copy.
int watch_port_seen; /* for the scripted game's key hook, in its child */

} // namespace

TEST(JapaneseGame, WhatThePlayerIsToldIsJapanese)
{
    // A prompt and the key that answers it. The prompt is matched in Japanese too, so the scripts
    // depend on the translated question.
    const std::pair<std::string, int> save = {"本当に保存しますか", 'y'};
    struct {
        const char *what;
        Script script;
        const char *prefix, *japanese, *english;
    } cases[] = {
        {"the far look at oneself",
         [&] {
             Script s;
             s.keys = {';', '.'};
             s.answers = {save};
             return s;
         }(),
         "putstr 1 0 ", "人間かエルフ（あなた自身，Tester）．", "yourself"},
        {"the farewell of a saved game",
         [&] {
             Script s;
             s.answers = {save};
             return s;
         }(),
         "exit_dhwindows ", "またお会いしましょう…", "Be seeing you"},
        {"the score list's heading",
         [] {
             Script s;
             s.keys = {'#'};
             s.extcmds = {"quit"};
             // Quitting for real, instead of saving, is what brings up the score list; the second
             // question is declined.
             s.answers = {{"本当に終了しますか", 'y'}, {"持ち物を識別しますか", 'n'}};
             return s;
         }(),
         "putstr ", " 順位    得点  名前，職業，到達した階，最期", "No  Points"},
        {"the default fruit in the options menu",
         [&] {
             Script s;
             s.keys = {'O'};
             s.menu_picks = {{}};
             s.answers = {save};
             return s;
         }(),
         "add_menu ", "fruit             [スライムモールド]", "slime mold"},
        {"the options menu's headings",
         [&] {
             Script s;
             s.keys = {'O'};
             s.menu_picks = {{}};
             s.answers = {save};
             return s;
         }(),
         "add_menu ", "オン・オフの設定（選ぶと切り替わります）：", "Booleans"},
        {"leaving at the character choice",
         [] {
             Script s;
             s.leave_at_selection = true;
             return s;
         }(),
         "raw_print ", "物語が始まる前に立ち去った．", "You leave"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case plays a new game, so no script depends on what an earlier one left.
        Result r = play_ja(c.script);
        EXPECT_TRUE(any_line(r, c.prefix, c.japanese)) << r.all().substr(0, 3000);
        EXPECT_FALSE(any_line(r, c.prefix, c.english));
        // The Japanese text alone is not enough: the game must also have come to its end.
        EXPECT_TRUE(r.exited);
    }
}

// A handshake line's values are printable ASCII: a client reading them as
// the protocol says drops a translated reason, so a Japanese game's
// refusals go out in the words the client can read.
TEST(JapaneseGame, TheHandshakesRefusalsStayReadableToTheClient)
{
    struct {
        const char *ack, *reason;
    } cases[] = {
        {"Ack windowtype \"scripted\" protocol \"9\"\n", "Unsupported protocol"},
        {"Ack windowtype \"scripted\"\n", "Malformed acknowledgement"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ack);
        const std::string answer = answer_to(c.ack);
        // The whole line is compared, line feed included, so a translated reason or additional
        // text fails.
        EXPECT_EQ(answer, error_line(c.reason));
        ASSERT_FALSE(answer.empty());
        // Stops before the last byte, the line feed, which lies outside the printable range. Bytes
        // of UTF-8 Japanese fail the test whether char is signed (negative) or unsigned (above
        // 0x7e).
        for (size_t i = 0; i + 1 < answer.size(); i++)
            EXPECT_TRUE(answer[i] >= 0x20 && answer[i] <= 0x7e) << "byte " << i << " of " << answer;
    }
}

TEST(JapaneseGame, TheWatchListNamesTheRoleInJapanese)
{
    Listener srv;
    ASSERT_GT(srv.port, 0);
    ASSERT_GT(srv.watch_port, 0);
    watch_port_seen = srv.watch_port;
    Script s;
    s.role = 3; /* Knight */
    s.keys = {'s', 's'};
    s.answers = {{"本当に保存しますか", 'y'}};
    s.at_key = [](std::vector<std::string> &log) {
        // The hook may run at more than one key; the static flag limits it to one look at the
        // list.
        static bool looked;
        if (looked)
            return;
        looked = true;
        // Connects from inside the game being played, so the list is asked for while that game is
        // running.
        int fd = scripted::connect_to(watch_port_seen);
        // The list ends with a line holding a single dot. A failed connection gives "none", which
        // then fails the check for the Japanese role.
        std::string list = fd >= 0 ? read_for(fd, 5000, "\n.\n") : "none";
        std::replace(list.begin(), list.end(), '\n', '|'); /* one line of the log */
        log.push_back("watch list " + list);
        if (fd >= 0)
            close(fd);
    };
    Result r = scripted::play_in_child(s, [&] {
        int fd = scripted::connect_to(srv.port);
        // The descriptor itself travels in the pointer, with nothing allocated; the read and write
        // callbacks are given the same one.
        void *h = reinterpret_cast<void *>(intptr_t(fd));
        if (fd >= 0 && win_proxy_clnt_init(client_read_skt, h, client_write_skt, h))
            scripted::serve_to_the_end();
    });
    // The tabs on both sides require the role to be a field of its own, not part of a longer text.
    EXPECT_TRUE(any_line(r, "watch list ", "\t騎士\t")) << r.all().substr(0, 3000);
    EXPECT_FALSE(any_line(r, "watch list ", "Knight"));
}
