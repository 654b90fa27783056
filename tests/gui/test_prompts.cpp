// The one-key question, the text line and the extended command chooser,
// driven by keys and clicks from inside their waits.
#include "keys.h"
#include "locale_conv.h"
#include "menubar.h"
#include "text.h"
#include "connect.h"
#include "radar.h"
#include "message.h"
#include "progress.h"
#include "prompts.h"
#include "status.h"
#include "support.h"
#include "test_prompts_peer.h"

#include <cstdlib>
#include <string>

namespace {

// Seven commands, the last "?": the Cancel button then opens a row of its own.
const std::vector<std::string> commands = {"adjust", "technique", "Pray", "turn", "twoweapon", "quit", "?"};

// Adds two things to the shared fixture: the fixed command list that the chooser tests index into,
// and a reset of the number pad setting after each test.
class Prompts : public PromptTest {
public:
    static void SetUpTestSuite()
    {
        // The base creates server, so it has to run before set_commands goes through that pointer.
        PromptTest::SetUpTestSuite();
        server->set_commands(commands);
    }

protected:
    void TearDown() override
    {
        // copts is global: a direction test that leaves the pad switched on would change the keys
        // and labels seen by the tests after it.
        copts.num_pad = 0;
        PromptTest::TearDown();
    }
};

// Null both before the question window appears and after it has gone, since shown_toplevel skips
// hidden windows. The tests use it for either check.
GtkWidget *question(void)
{
    return shown_toplevel("yn_function");
}

std::string frame_title(GtkWidget *w)
{
    GtkWidget *frame = gtk_bin_get_child(GTK_BIN(w));
    const char *l = GTK_IS_FRAME(frame) ? gtk_frame_get_label(GTK_FRAME(frame)) : nullptr;
    return l ? l : "<none>";
}

/* Labels of every button below root, in packing order. */
void button_labels(GtkWidget *root, std::vector<std::string> &out)
{
    // The walk stops at a button, so the label or image inside it is not visited. A button without
    // a label is recorded as an empty string and so keeps its place in the expected list.
    if (GTK_IS_BUTTON(root)) {
        const char *l = gtk_button_get_label(GTK_BUTTON(root));
        out.push_back(l ? l : "");
        return;
    }
    if (!GTK_IS_CONTAINER(root))
        return;
    // The list is a new one and its nodes are freed below; the widgets in it still belong to the
    // container.
    GList *children = gtk_container_get_children(GTK_CONTAINER(root));
    // Tables list their children newest first.
    if (GTK_IS_TABLE(root))
        children = g_list_reverse(children);
    for (GList *l = children; l; l = l->next)
        button_labels(GTK_WIDGET(l->data), out);
    g_list_free(children);
}

// What a timer callback saw while the call under test was blocking. The test function owns it, and
// seen stays false if no question was up when the timer fired.
struct Shown {
    std::string title;
    std::vector<std::string> buttons;
    bool seen = false;
};

// Looks at the question once it has appeared, then answers with a key.
void answer_after_showing(Shown *shown, guint keyval, const char *text)
{
    // Must be called before the blocking question. The lambda copies the pointer, so the Shown has
    // to outlive the wait. 700 ms lies past the half second during which the window is held back.
    // Without a window the key goes to the main window, so the wait still gets a key and the test
    // can report seen as false.
    later(700, [=] {
        GtkWidget *w = question();
        if (w) {
            shown->seen = true;
            shown->title = frame_title(w);
            button_labels(w, shown->buttons);
        }
        send_key(w ? w : main_window, keyval, text);
    });
}

using Labels = std::vector<std::string>;

// Each case blocks in GTK_ext_yn_function while the timer reads the title and buttons and then
// sends Escape.
TEST_F(Prompts, QuestionTitleAndButtonsFollowTheAnswerSet)
{
    struct Case {
        const char *resp;
        char def;
        const char *query;
        std::string title;
        Labels buttons;
    };
    // The title is the query, the answers in brackets, the default in parentheses if there is one,
    // and a space. Answers from an Escape character onwards are accepted but hidden: "yn\033ae"
    // shows as [yn]. The octal form matters there, as it ends after three digits, while a hex
    // escape would swallow the letters behind it. '#' appears in the title but gets no button.
    // With an empty set nothing is appended but the space, and the List buttons come from the
    // query's own "[* or ?]".
    const Case cases[] = {
        {"yn", 'n', "Really attack?", "Really attack? [yn](n) ", {"gtk-yes", "gtk-no"}},
        {"ynq", 'q', "Continue?", "Continue? [ynq](q) ", {"gtk-yes", "gtk-no", "gtk-cancel"}},
        {"ynaq", 'y', "Drop it?", "Drop it? [ynaq](y) ", {"gtk-yes", "gtk-no", "All", "gtk-cancel"}},
        {"yn#aq", 0, "Pay?", "Pay? [yn#aq] ", {"gtk-yes", "gtk-no", "All", "gtk-cancel"}},
        {"abc", 'a', "Which?", "Which? [abc](a) ", {}},
        {"yn\033ae", 'n', "Hidden?", "Hidden? [yn](n) ", {}},
        {"",
         0,
         "What do you want to drop? [* or ?]",
         "What do you want to drop? [* or ?] ",
         {"List", "All List"}},
        {"", 0, "Name it:", "Name it: ", {}},
    };
    for (const Case &c : cases) {
        Shown shown;
        answer_after_showing(&shown, GDK_Escape, "\033");
        char got = GTK_ext_yn_function(c.query, c.resp, c.def, nullptr);
        EXPECT_TRUE(shown.seen) << c.query;
        EXPECT_EQ(shown.title, c.title);
        EXPECT_EQ(shown.buttons, c.buttons) << c.query;
        // Escape answers the default, unless it is an allowed answer itself.
        bool escape_allowed = !*c.resp || strchr(c.resp, 27);
        // Worked through: "abc" has no Escape, so the default 'a' comes back; "yn\033ae" contains
        // it, so 27 comes back although the default is 'n'.
        EXPECT_EQ(got, escape_allowed ? 27 : c.def) << c.query;
        EXPECT_EQ(question(), nullptr) << "the window goes with the answer";
    }
}

TEST_F(Prompts, KeysInTheQuestion)
{
    // An expected value of 0 is a real result: it is what Escape gives when the question has no
    // default.
    struct Case {
        const char *resp;
        char def;
        guint keyval;
        const char *text;
        char expected;
    };
    // Return, Escape and space fall back to the default, while 'e' is accepted from the hidden
    // part of the set and 'y' beats the default 'n'.
    const Case cases[] = {
        {"yn", 'n', GDK_Return, "\r", 'n'}, {"ynq", 'q', GDK_Escape, "\033", 'q'},
        {"yn", 0, GDK_Escape, "\033", 0},   {"yn", 'y', GDK_space, " ", 'y'},
        {"yn\033ae", 'n', GDK_e, "e", 'e'}, {"yn", 'n', GDK_y, "y", 'y'},
    };
    for (const Case &c : cases) {
        Shown shown;
        answer_after_showing(&shown, c.keyval, c.text);
        EXPECT_EQ(GTK_ext_yn_function("Sure?", c.resp, c.def, nullptr), c.expected)
            << c.resp << " key " << c.keyval;
    }
}

TEST_F(Prompts, KeysThatAreNotAnswersLeaveTheQuestionOpen)
{
    // Both wrong keys arrive before the window is due: 'x' is not in the set and Shift carries no
    // text. Neither may end the wait.
    later(100, [] { send_key(main_window, GDK_x, "x"); });
    later(200, [] { send_key(main_window, GDK_Shift_L, ""); });
    // Starts as false, so a question that ended early on a wrong key cannot pass.
    bool open_after_wrong_keys = false;
    later(700, [&] {
        open_after_wrong_keys = question() != nullptr;
        send_key(main_window, GDK_y, "y");
    });
    EXPECT_EQ(GTK_ext_yn_function("Sure?", "yn", 'n', nullptr), 'y');
    EXPECT_TRUE(open_after_wrong_keys);
}

TEST_F(Prompts, AnAnswerWithinHalfASecondNeverShowsTheWindow)
{
    // Starts as true, so the test fails if the callback has not run by the time the question
    // returns.
    bool shown_early = true;
    later(50, [&] {
        shown_early = question() != nullptr;
        send_key(main_window, GDK_n, "n");
    });
    // The key differs from the default 'y', which shows that the key itself gave the answer.
    EXPECT_EQ(GTK_ext_yn_function("Sure?", "yn", 'y', nullptr), 'n');
    EXPECT_FALSE(shown_early);
    // The timer is gone with the question: nothing pops up afterwards.
    pump(700);
    EXPECT_EQ(question(), nullptr);
}

TEST_F(Prompts, TypeAheadCountsOnlyTheLastKey)
{
    // Two keys are queued before the question is asked. It takes 'y', the last one, and must leave
    // the queue empty, or 'x' would leak into the next prompt.
    dh_key_add('x');
    dh_key_add('y');
    EXPECT_EQ(GTK_ext_yn_function("Sure?", "yn", 'n', nullptr), 'y');
    EXPECT_FALSE(dh_key_check());

    dh_key_add('\n'); // Return typed ahead takes the default
    EXPECT_EQ(GTK_ext_yn_function("Sure?", "yn", 'n', nullptr), 'n');

    // The last key is not an answer: the question opens and waits.
    dh_key_add('y');
    // The valid 'y' queued before it does not count either. The default is 'y' and the key sent
    // later is 'n', so an 'n' can come from the opened window alone.
    dh_key_add('x');
    Shown shown;
    answer_after_showing(&shown, GDK_n, "n");
    EXPECT_EQ(GTK_ext_yn_function("Sure?", "yn", 'y', nullptr), 'n');
    EXPECT_TRUE(shown.seen);
}

TEST_F(Prompts, ClosingTheQuestionAnswersTheDefault)
{
    // Destroying the window from inside its own wait has to end that wait with the default.
    bool closed = false;
    later(700, [&] {
        if (GtkWidget *w = question()) {
            closed = true;
            gtk_widget_destroy(w);
        }
    });
    EXPECT_EQ(GTK_ext_yn_function("Sure?", "ynq", 'q', nullptr), 'q');
    EXPECT_TRUE(closed);
}

TEST_F(Prompts, ButtonsAnswerWithTheirKeys)
{
    // The lambda copies the label pointer, which refers to a string literal and so stays valid
    // until the timer fires. find_button takes a null root, so a missing window does not crash the
    // callback.
    for (const char *button : {"gtk-yes", "gtk-no", "All", "gtk-cancel"}) {
        later(700, [=] {
            if (GtkWidget *b = find_button(question(), button))
                gtk_button_clicked(GTK_BUTTON(b));
        });
        char got = GTK_ext_yn_function("Drop?", "ynaq", 'n', nullptr);
        char expected = strcmp(button, "gtk-yes") == 0  ? 'y'
                        : strcmp(button, "gtk-no") == 0 ? 'n'
                        : strcmp(button, "All") == 0    ? 'a'
                                                        : 'q';
        EXPECT_EQ(got, expected) << button;
    }
}

TEST_F(Prompts, DirectionQuestionShowsThePadForTheNumberPadSetting)
{
    // Three rows of three directions, then Up, a button with an empty label, and Down. The order
    // is the one button_labels reports.
    const Labels letters = {"Y", "K", "U", "H", ".", "L", "B", "J", "N", "Up", "", "Down"};
    const Labels digits = {"7", "8", "9", "4", ".", "6", "1", "2", "3", "Up", "", "Down"};
    // The answer set is empty here as it is for "Name it:" above, so it is the query text that
    // brings up the pad. The same arrow key gives '8' with the number pad on and 'k' with it off.
    for (int pad : {0, 1}) {
        copts.num_pad = (unsigned char)pad;
        Shown shown;
        // The arrow key is read through the direction converter.
        answer_after_showing(&shown, GDK_Up, "");
        char got = GTK_ext_yn_function("In what direction?", "", 0, nullptr);
        EXPECT_EQ(shown.buttons, pad ? digits : letters);
        EXPECT_EQ(got, pad ? '8' : 'k');
    }
    copts.num_pad = 0;
    later(700, [] {
        if (GtkWidget *b = find_button(question(), "Down"))
            gtk_button_clicked(GTK_BUTTON(b));
    });
    // Buttons answer with the game's key rather than their label: Down gives '>'.
    EXPECT_EQ(GTK_ext_yn_function("In what direction?", "", 0, nullptr), '>');
}

/* ---- the text line ---- */

GtkWidget *line_window(void)
{
    return shown_toplevel("getlin");
}

// Arms a timer that replaces the whole entry text and clicks the button. Call it before the
// blocking prompt, with strings that live until the timer fires, since just the pointers are
// copied.
void type_and_click(const char *text, const char *button)
{
    later(100, [=] {
        GtkWidget *w = line_window();
        if (!w)
            return;
        gtk_entry_set_text(GTK_ENTRY(find_widget(w, "getlin_entry")), text);
        if (GtkWidget *b = find_button(w, button))
            gtk_button_clicked(GTK_BUTTON(b));
    });
}

// Takes ownership of the string a prompt returns and frees it. A null result turns into "<null>",
// so it cannot pass for an empty line.
std::string line(char *s)
{
    std::string r = s ? s : "<null>";
    free(s);
    return r;
}

TEST_F(Prompts, TextLineReturnsWhatWasTyped)
{
    std::string title;
    // Fires at 50 ms, ahead of the click at 100 ms, while the window is still up.
    later(50, [&] { title = frame_title(line_window()); });
    type_and_click("Elbereth", "gtk-ok");
    EXPECT_EQ(line(GTK_ext_getlin("What do you want to engrave here?")), "Elbereth");
    EXPECT_EQ(title, "What do you want to engrave here?");

    // Multi-byte text has to come back unchanged.
    type_and_click("勇者の剣", "gtk-ok");
    EXPECT_EQ(line(GTK_ext_getlin("Call it:")), "勇者の剣");

    // Return in the entry is the OK button.
    later(100, [] {
        GtkWidget *entry = find_widget(line_window(), "getlin_entry");
        gtk_entry_set_text(GTK_ENTRY(entry), "north");
        gtk_widget_activate(entry);
    });
    EXPECT_EQ(line(GTK_ext_getlin("Which way?")), "north");
}

TEST_F(Prompts, TextLineCancelledOrEmptyGivesAnEmptyString)
{
    // Four ways to end without text: Cancel, OK on an empty entry, Escape, and destroying the
    // window. Typed text is dropped, and the result is an empty string, not null.
    type_and_click("discarded", "gtk-cancel");
    EXPECT_EQ(line(GTK_ext_getlin("Name?")), "");
    type_and_click("", "gtk-ok");
    EXPECT_EQ(line(GTK_ext_getlin("Name?")), "");
    later(100, [] {
        GtkWidget *w = line_window();
        gtk_entry_set_text(GTK_ENTRY(find_widget(w, "getlin_entry")), "discarded");
        send_key(w, GDK_Escape, "\033");
    });
    EXPECT_EQ(line(GTK_ext_getlin("Name?")), "");
    later(100, [] { gtk_widget_destroy(line_window()); });
    EXPECT_EQ(line(GTK_ext_getlin("Name?")), "");
    EXPECT_EQ(line_window(), nullptr);
}

TEST_F(Prompts, TextLineButtonsSitAtTheRightCancelLast)
{
    // Equal starting values make the comparison below fail if the callback did not get to read the
    // positions.
    int ok_x = -1, cancel_x = -1;
    bool cancel_without = true;
    later(100, [&] {
        GtkWidget *w = line_window();
        GtkAllocation ok, cancel;
        // Positions exist once the window has been laid out, so they are read during the wait and
        // kept for the checks after it.
        gtk_widget_get_allocation(find_button(w, "gtk-ok"), &ok);
        gtk_widget_get_allocation(find_button(w, "gtk-cancel"), &cancel);
        ok_x = ok.x;
        cancel_x = cancel.x;
        gtk_button_clicked(GTK_BUTTON(find_button(w, "gtk-ok")));
    });
    // The text does not matter here; line() is called to free it.
    line(GTK_getline("Name?", TRUE));
    EXPECT_LT(ok_x, cancel_x);

    later(100, [&] {
        GtkWidget *w = line_window();
        // cancel_without started as true, so a callback that did not run would fail the check.
        cancel_without = find_button(w, "gtk-cancel") != nullptr;
        gtk_entry_set_text(GTK_ENTRY(find_widget(w, "getlin_entry")), "Ayla");
        gtk_button_clicked(GTK_BUTTON(find_button(w, "gtk-ok")));
    });
    EXPECT_EQ(line(GTK_ext_askname()), "Ayla");
    EXPECT_FALSE(cancel_without) << "the name question cannot be cancelled";
}

/* ---- extended commands ---- */

GtkWidget *chooser(void)
{
    return shown_toplevel("ext_cmd");
}

TEST_F(Prompts, ExtendedCommandKeyRuleLastMatchWins)
{
    struct Case {
        std::vector<std::pair<guint, const char *>> keys;
        int expected;
    };
    // Results are indexes into commands: "t" matches technique (1), turn (3) and twoweapon (4),
    // giving 4. A small "p" does not match "Pray", so the chooser stays open until Escape gives
    // -1.
    const Case cases[] = {
        {{{GDK_t, "t"}}, 4}, // technique, turn, twoweapon: the last
        {{{GDK_P, "P"}}, 2},
        {{{GDK_z, "z"}, {GDK_q, "q"}}, 5},          // a key matching nothing is ignored
        {{{GDK_p, "p"}, {GDK_Escape, "\033"}}, -1}, // names match by case
    };
    for (const Case &c : cases) {
        later(100, [&] {
            for (auto &k : c.keys)
                send_key(chooser(), k.first, k.second);
        });
        EXPECT_EQ(GTK_get_ext_cmd(), c.expected);
        EXPECT_EQ(chooser(), nullptr);
    }
}

TEST_F(Prompts, ExtendedCommandButtonsAndCancelPlacement)
{
    // The starting 9s match no expected position, so values that were not read show up as
    // failures.
    guint rows = 0, cancel_left = 9, cancel_top = 9;
    std::vector<std::string> labels;
    later(100, [&] {
        GtkWidget *table = find_widget(chooser(), "ext_cmd_table");
        g_object_get(table, "n-rows", &rows, nullptr);
        GtkWidget *cancel = find_button(table, "gtk-cancel");
        gtk_container_child_get(GTK_CONTAINER(table), cancel, "left-attach", &cancel_left, "top-attach",
                                &cancel_top, nullptr);
        button_labels(table, labels);
        gtk_button_clicked(GTK_BUTTON(find_button(table, "turn")));
    });
    EXPECT_EQ(GTK_get_ext_cmd(), 3);
    // Attach positions count from 0: top 2 is the last of three rows. Cancel sits in its second
    // column rather than its first.
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(cancel_top, 2u);
    EXPECT_EQ(cancel_left, 1u);
    // "?" is in the command list but gets no button, so Cancel follows "quit" directly.
    EXPECT_EQ(labels, Labels({"adjust", "technique", "Pray", "turn", "twoweapon", "quit", "gtk-cancel"}));

    later(100, [] { gtk_button_clicked(GTK_BUTTON(find_button(chooser(), "gtk-cancel"))); });
    EXPECT_EQ(GTK_get_ext_cmd(), -1);
    later(100, [] { gtk_widget_destroy(chooser()); });
    EXPECT_EQ(GTK_get_ext_cmd(), -1);
}

TEST_F(Prompts, PresetAnswersWithoutADialog)
{
    struct Case {
        int cmd;        // index into the main menu's command names
        int set_result; // what the preset reports
        int answer;     // what the next question answers
        bool dialog;
    };
    // The preset looks up the menu's name in the fetched list: entry 14, "pray", is found at index
    // 2. "borrow" is not found and reports 7, the length of the list, and the question then
    // answers -1. Index 0 reports 0 like the out of range ones, but leaves the dialog to open.
    const Case cases[] = {
        {14, 2, 2, false},                    // "pray" matches "Pray" whatever the case
        {15, 5, 5, false},                    // "quit"
        {1, 7, -1, false},                    // "borrow" is not in the list: cancelled
        {26, 0, -1, false},                   // out of range
        {-1, 0, -1, false}, {0, 0, -1, true}, // the first command cannot be preset: the dialog opens
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GTK_extcmd_set(c.cmd), c.set_result) << c.cmd;
        bool dialog = false;
        // Closes a chooser that opens, so the wait below ends. It holds a reference to dialog, a
        // local of this loop pass, so the pump after the question must outlast its 300 ms.
        later(300, [&] {
            if (GtkWidget *w = chooser()) {
                dialog = true;
                gtk_widget_destroy(w);
            }
        });
        EXPECT_EQ(GTK_get_ext_cmd(), c.answer) << c.cmd;
        pump(350); // the guard runs even when no dialog held the loop
        EXPECT_EQ(dialog, c.dialog) << c.cmd;
    }
    // A preset is spent by one question.
    later(100, [] { send_key(chooser(), GDK_a, "a"); });
    // With no preset left the chooser opens again, and "a" picks adjust at index 0.
    EXPECT_EQ(GTK_get_ext_cmd(), 0);
    // Six presets and one plain question have run by now, and still just one request has reached
    // the server.
    EXPECT_EQ(server->count(EXT_CID_GET_EXTENDED_COMMANDS), 1) << "the list is fetched once";
}

} // namespace
