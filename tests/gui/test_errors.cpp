/* The shell's error notices for a session: each kind of error gets its
 * dialog, a repeat only a line in the connection log, and a flood of them
 * ends the session. Kinds are texts that differ only in their numbers. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell.h"
#include "errors.h"
#include "shell_support.h"

using namespace shell_test;

namespace {

// GTK_log_text hands over a string the caller must release with g_free, so the text is copied
// first and callers can keep the result.
std::string log_text()
{
    gchar *text = GTK_log_text();
    std::string out = text;
    g_free(text);
    return out;
}

// Errors are counted for the whole process, not per test, so each test starts with logging on, an
// empty log and the counts reset; otherwise errors of one test would use up dialogs and the limit
// of the next.
class ErrorNotices : public ::testing::Test {
protected:
    void SetUp() override
    {
        gtkdelver_enable_logging(1);
        GTK_log_clear();
        GTK_errors_reset();
    }
    void TearDown() override { gtkdelver_enable_logging(0); }

    /* The dialogs shown for these errors, in order. */
    static std::vector<std::string> shown(const std::vector<const char *> &texts)
    {
        // One answer is queued per error, enough even if every error opens a dialog. Repeats open
        // none, so the list returned may be shorter than the input.
        DialogScript script(std::vector<DialogScript::Answer>(texts.size(), respond(GTK_RESPONSE_CLOSE)));
        for (const char *t : texts)
            GTK_proxy_clnt_errhandler(t);
        return script.seen;
    }
};

// The errors are reported in this order within one session; the dialogs expected are the first
// text of each kind, with its own numbers unmasked.
struct Sequence {
    const char *what;
    std::vector<const char *> errors;
    std::vector<std::string> dialogs;
};

// A kind is the text with its numbers masked. Serials 1000, 100A and FFFF with IDs 9, E and 1C all
// give "Invalid parameter(s) in RPC serial # (ID #)", so only the first opens a dialog, while
// "Decoding error" with the same numbers is a second kind.
const Sequence sequences[] = {
    {"the client's call unknown to the server, then a call of the server unknown to us",
     {"Procedure 17 not supported by remote end", "Procedure 49 not supported"},
     {"Procedure 17 not supported by remote end", "Procedure 49 not supported"}},
    {"two unknown procedures of the server: one kind",
     {"Procedure 49 not supported", "Procedure 200 not supported", "Procedure 65534 not supported"},
     {"Procedure 49 not supported"}},
    {"serials and IDs in hexadecimal",
     {"Invalid parameter(s) in RPC serial 1000 (ID 9)", "Invalid parameter(s) in RPC serial 100A (ID E)",
      "Invalid parameter(s) in RPC serial FFFF (ID 1C)", "Decoding error in RPC serial 1000 (ID 9)"},
     {"Invalid parameter(s) in RPC serial 1000 (ID 9)", "Decoding error in RPC serial 1000 (ID 9)"}},
    {"the same numbers in different texts",
     {"Mismatch in RPC ID 5 reply length (4 of 8 unused)",
      "Mismatch in callback ID 5 request length (4 of 8 unused)",
      "Mismatch in RPC ID 19 reply length (12 of 40 unused)"},
     {"Mismatch in RPC ID 5 reply length (4 of 8 unused)",
      "Mismatch in callback ID 5 request length (4 of 8 unused)"}},
    {"texts that differ after their first number",
     {"Short reply received for protocol 3 (received 0)",
      "Short reply received for protocol 3 (received 0) here", "Error 77 in RPC serial 2 (ID 9)",
      "Error 77 in RPC serial 2 (ID 9): again"},
     {"Short reply received for protocol 3 (received 0)",
      "Short reply received for protocol 3 (received 0) here", "Error 77 in RPC serial 2 (ID 9)",
      "Error 77 in RPC serial 2 (ID 9): again"}},
    {"words with digits in them are words",
     {"bad x86 value", "bad x64 value", "bad 0x10 value", "bad 0x2f value"},
     {"bad x86 value", "bad x64 value", "bad 0x10 value"}},
    {"texts without numbers",
     {"Ignoring packet with zero ID", "Ignoring packet with zero ID", "Codec failed"},
     {"Ignoring packet with zero ID", "Codec failed"}},
};

} // namespace

TEST(ErrorKind, NumbersAreMaskedAndWordsKept)
{
    // Only a number standing as a word of its own is masked: the 7 in ID_7 and the 86 in x86 stay.
    // A lone capital A counts as hexadecimal, but lower-case "add" stays a word although all its
    // letters are hexadecimal digits. Signs and points are kept, so 12.5 becomes "#.#".
    const std::pair<const char *, const char *> cases[] = {
        {"Procedure 49 not supported", "Procedure # not supported"},
        {"Unavailable function 1C in RPC serial FFFF", "Unavailable function # in RPC serial #"},
        {"Error 0x4ff3bef0, 0X1 and -5 (3 of 12.5)", "Error #, # and -# (# of #.#)"},
        {"Bad key in proxy rpc (16385)", "Bad key in proxy rpc (#)"},
        {"x86 DEADLY ID_7 add A", "x86 DEADLY ID_7 add #"},
        {"ゲームサーバが接続を拒否しました：The server is full (3 games)",
         "ゲームサーバが接続を拒否しました：The server is full (# games)"},
        {"", ""},
    };
    for (const auto &[text, kind] : cases)
        EXPECT_EQ(GTK_error_kind(text), kind) << text;
}

TEST_F(ErrorNotices, EachKindGetsOneDialog)
{
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.what);
        // Sequences share kinds: "Procedure # not supported" opens a dialog in both of the first
        // two, which it could not without this reset.
        GTK_errors_reset();
        EXPECT_EQ(shown(s.errors), s.dialogs);
    }
}

TEST_F(ErrorNotices, ARepeatGoesToTheLogAndANewSessionShowsItAgain)
{
    EXPECT_EQ(shown({"Procedure 49 not supported", "Procedure 50 not supported"}),
              std::vector<std::string>{"Procedure 49 not supported"});
    // The log line carries the repeat's own text, with its 50, not the masked kind or the text
    // first shown.
    EXPECT_NE(log_text().find("Repeated error (2 times): Procedure 50 not supported\n"), std::string::npos)
        << log_text();
    GTK_errors_reset();
    EXPECT_EQ(shown({"Procedure 51 not supported"}), std::vector<std::string>{"Procedure 51 not supported"});
}

/* Twenty errors of a session are borne, of one kind or of many; the next
 * ends the program with its own notice. */
TEST_F(ErrorNotices, TheTwentyFirstErrorEndsTheSession)
{
    // In this style the child runs the test binary anew instead of going on from a bare fork, so
    // the code ahead of the death test runs again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "one kind" : "each of its own kind");
        std::vector<std::string> texts;
        // Numbers alone do not separate kinds, so the second variant also varies a letter: "Error
        // number 0 of kind a" up to "Error number 20 of kind u".
        for (int k = 0; k < 21; k++)
            texts.push_back(same ? "Procedure " + std::to_string(100 + k) + " not supported"
                                 : "Error number " + std::to_string(k) + " of kind " +
                                       std::string(1, char('a' + k)));
        auto run = [&](size_t n) {
            // The pointers borrow from texts, which must stay unchanged while run is in use.
            std::vector<const char *> p;
            for (size_t k = 0; k < n; k++)
                p.push_back(texts[k].c_str());
            return shown(p);
        };
        GTK_errors_reset();
        EXPECT_EQ(run(20).size(), same ? 1u : 20u);
        // The twenty errors just reported would otherwise count towards the limit, and the first
        // one in the death test would already end the program.
        GTK_errors_reset();
        // The dialog expected right before the closing notice. With one kind that is the very
        // first error's, as the other nineteen open none; with many it is the twentieth's, k = 19,
        // letter t. The twenty-first error shows only the notice.
        const char *last =
            same ? "dialog: Procedure 100 not supported\n" : "dialog: Error number 19 of kind t\n";
        // The parent cannot see the child's DialogScript, so each dialog is printed to stderr,
        // where the pattern is searched for. Thirty answers are more than the 21 dialogs that can
        // come. Reaching exit(0) means no error ended the program, and fails the check for code 1.
        EXPECT_EXIT(
            {
                auto tell = [](GtkDialog *d) {
                    std::fprintf(stderr, "dialog: %s\n", message_text(d).c_str());
                    return gint(GTK_RESPONSE_CLOSE);
                };
                DialogScript script(std::vector<DialogScript::Answer>(30, tell));
                for (const std::string &t : texts)
                    GTK_proxy_clnt_errhandler(t.c_str());
                std::exit(0);
            },
            testing::ExitedWithCode(1),
            std::string(last) +
                "dialog: ゲームサーバから不正なデータが続いたため，接続を終了します．\n\n\\(エラー 21 "
                "件\\)\n");
    }
}
