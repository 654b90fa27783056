/* A game server for the prompt, menu and player-selection tests: a real
 * engine over a socket pair whose peer thread answers the callbacks these
 * windows make (extended commands, player choices, valid selections, the
 * inventory's window id, menu commands, options) and counts what it was
 * asked. The main window is built once per program against it. */
#ifndef TEST_PROMPTS_PEER_H
#define TEST_PROMPTS_PEER_H

#include <map>
#include <string>
#include <vector>

#include "scripted_peer.h"
#include "windows_fixture.h"
#include "window_table.h"

/* The handlers run on the peer thread and capture this. They are registered before start(), and
   the setters take the lock because they change members that those handlers read. */
class PromptPeer : public ScriptedPeer {
public:
    struct Choices {
        std::vector<std::string> roles, races, genders, aligns;
    };

    PromptPeer()
    {
        on(EXT_CID_GET_EXTENDED_COMMANDS, [this](Peer &p, const Peer::Call &c) {
            /* The array points into the strings of commands_, so they have to stay in place until
               the reply is encoded. */
            auto names = pointers(commands_);
            proxycb_get_extended_commands_res res{unsigned(names.size()), names.data()};
            p.reply(c, Enc().rec(proxycb_xdr_get_extended_commands_res, &res));
        });
        on(EXT_CID_GET_PLAYER_CHOICES, [this](Peer &p, const Peer::Call &c) { reply_choices(p, c); });
        on(EXT_CID_GET_VALID_SELECTIONS, [this](Peer &p, const Peer::Call &c) {
            /* Sizes go out as roles, races, aligns, genders, which is not the order of the fields
               in Choices. */
            proxycb_get_valid_selections_res res{int(choices_.roles.size()),  int(choices_.races.size()),
                                                 int(choices_.aligns.size()), int(choices_.genders.size()),
                                                 unsigned(masks_.size()),     masks_.data()};
            p.reply(c, Enc().rec(proxycb_xdr_get_valid_selections_res, &res));
        });
        on(EXT_CID_GET_STANDARD_WINID, [this](Peer &p, const Peer::Call &c) {
            auto it = winids_.find(str_at(c.body, 0));
            /* A window name that was not set answers -1. */
            p.reply(c, Enc().i(it == winids_.end() ? -1 : it->second));
        });
        on(EXT_CID_MAP_MENU_CMD, [this](Peer &p, const Peer::Call &c) {
            int key = int_at(c.body, 0);
            auto it = menu_cmds_.find(key);
            /* A key without a mapping is returned as it came. */
            p.reply(c, Enc().i(it == menu_cmds_.end() ? key : it->second));
        });
        on(EXT_CID_GET_OPTION, [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().str("no")); });
        on(EXT_CID_PARSE_OPTIONS, [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().i(0)); });
        /* Comes last, when all handlers are in place, so an early request finds its answer. */
        start();
    }
    /* Stopping here rather than leaving it to the base keeps the handlers away from members that
       are about to be destroyed. */
    ~PromptPeer() override { stop(); }

    void set_winid(const std::string &name, int id)
    {
        auto g = lock();
        winids_[name] = id;
    }
    void set_commands(std::vector<std::string> names)
    {
        auto g = lock();
        commands_ = std::move(names);
    }
    void set_menu_cmd(int key, int cmd)
    {
        auto g = lock();
        menu_cmds_[key] = cmd;
    }
    /* valid(role, race, gend, align) decides each bit of the masks. */
    template <class F> void set_choices(const Choices &c, F valid)
    {
        auto g = lock();
        choices_ = c;
        int nr = int(c.roles.size()), ns = int(c.races.size()), ng = int(c.genders.size()),
            na = int(c.aligns.size());
        /* How many role, race and alignment combinations share one 32-bit word, each taking one
           bit per gender: 16 for two genders, 10 for three with two bits unused. An empty gender
           list counts as one to avoid dividing by zero. */
        int per_word = 32 / (ng ? ng : 1);
        /* Rounds up: 195 combinations at 16 per word need 13 words. */
        masks_.assign((nr * ns * na + per_word - 1) / per_word, 0u);
        for (int r = 0; r < nr; r++)
            for (int s = 0; s < ns; s++)
                for (int a = 0; a < na; a++)
                    for (int gd = 0; gd < ng; gd++) {
                        /* Alignment varies fastest, then race, then role. With 5 races, 3
                           alignments and 2 genders, role 1, race 2, alignment 1 gives (5 + 2) * 3
                           + 1 = 22; gender 1 is then bit 6 * 2 + 1 = 13 of word 1. */
                        int index = (r * ns + s) * na + a;
                        if (valid(r, s, gd, a))
                            masks_[index / per_word] |= 1u << ((index % per_word) * ng + gd);
                    }
    }

private:
    /* Takes the strings by non-const reference because the reply structures want writable char
       pointers. The result is valid as long as the strings are neither changed nor destroyed. */
    static std::vector<char *> pointers(std::vector<std::string> &v)
    {
        std::vector<char *> p;
        for (std::string &s : v)
            p.push_back(s.data());
        return p;
    }

    void reply_choices(Peer &p, const Peer::Call &c)
    {
        auto aligns = pointers(choices_.aligns), genders = pointers(choices_.genders),
             races = pointers(choices_.races);
        std::vector<proxycb_get_player_choices_res_role> roles;
        /* Both fields of a role record get the same string. */
        for (std::string &s : choices_.roles)
            roles.push_back({s.data(), s.data()});
        proxycb_get_player_choices_res res{
            unsigned(aligns.size()), aligns.data(), unsigned(genders.size()), genders.data(),
            unsigned(races.size()),  races.data(),  unsigned(roles.size()),   roles.data()};
        p.reply(c, Enc().rec(proxycb_xdr_get_player_choices_res, &res));
    }

    std::map<std::string, int> winids_;
    std::map<int, int> menu_cmds_;
    std::vector<std::string> commands_;
    Choices choices_;
    std::vector<uint32_t> masks_;
};

/* The main window against a PromptPeer, built once for the whole program. */
class PromptTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        /* server is shared by every suite built on this class, so the later ones find it set and
           keep the existing window. */
        if (server)
            return;
        /* Has to exist before the windows are set up, as they are built against it. */
        server = new PromptPeer;
        char **capv = nullptr;
        GTK_init_dhwindows(&capv);
        drain_events();
    }
    static PromptPeer *server;

protected:
    /* Keys left in the queue would answer the next test's prompt at once, so it is emptied before
       and after each test. */
    void SetUp() override { drop_keys(); }
    void TearDown() override
    {
        drop_keys();
        drain_events();
    }
};

/* inline lets several test sources include this definition without a duplicate symbol. */
inline PromptPeer *PromptTest::server = nullptr;

/* A button below root by its label (the stock id for stock buttons). */
inline GtkWidget *find_button(GtkWidget *root, const char *label)
{
    /* Lets callers pass the result of a window lookup straight in, even when no window was found. */
    if (!root)
        return nullptr;
    /* A button whose label differs is not the end of the search: it is a container too, so its
       children are looked at next. The first match in depth-first order is returned. */
    if (GTK_IS_BUTTON(root)) {
        const char *l = gtk_button_get_label(GTK_BUTTON(root));
        if (l && strcmp(l, label) == 0)
            return root;
    }
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    GtkWidget *found = nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList *l = children; l && !found; l = l->next)
        found = find_button(GTK_WIDGET(l->data), label);
    g_list_free(children);
    return found;
}

/* Runs the main loop for ms milliseconds. */
inline void pump(int ms)
{
    /* A nested loop, so other timers and events are handled during the wait. The callback has no
       captures, as a GLib callback needs, and gets the loop through its data pointer; returning
       FALSE removes the timer. */
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        ms,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(l));
            return FALSE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

/* The visible top-level whose widget name is name, or null. */
inline GtkWidget *shown_toplevel(const char *name)
{
    /* Only the list is freed; the windows are not owned by the caller. Hidden windows are passed
       over, so a window kept but hidden counts as gone. */
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    for (GList *l = tops; l && !found; l = l->next) {
        GtkWidget *w = GTK_WIDGET(l->data);
        if (strcmp(gtk_widget_get_name(w), name) == 0 && gtk_widget_get_visible(w))
            found = w;
    }
    g_list_free(tops);
    return found;
}

#endif
