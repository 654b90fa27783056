/* GUI test support for the window procedures: the main window built once per
 * test program against an answering game server, and small widget helpers.
 * Header-only; link with gtkfront. */
#ifndef WINDOWS_FIXTURE_H
#define WINDOWS_FIXTURE_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkkeysyms.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "answering_peer.h"
#include "keys.h"
#include "winGTK.h"
#include "window_table.h"

inline void drain_events()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

inline GtkWidget *find_widget(GtkWidget *root, const char *name)
{
    if (!root)
        return nullptr;
    if (strcmp(gtk_widget_get_name(root), name) == 0)
        return root;
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    struct Search {
        const char *name;
        GtkWidget *found;
    } s{name, nullptr};
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget *child, gpointer data) {
            auto *s = static_cast<Search *>(data);
            if (!s->found)
                s->found = find_widget(child, s->name);
        },
        &s);
    return s.found;
}

/* The first widget of that name in any top-level window. */
inline GtkWidget *find_anywhere(const char *name)
{
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    for (GList *l = tops; l && !found; l = l->next)
        found = find_widget(GTK_WIDGET(l->data), name);
    g_list_free(tops);
    return found;
}

/* Top-level windows whose widget name is name. */
inline int count_toplevels(const char *name)
{
    GList *tops = gtk_window_list_toplevels();
    int n = 0;
    for (GList *l = tops; l; l = l->next)
        n += strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), name) == 0 &&
             GTK_WIDGET_VISIBLE(GTK_WIDGET(l->data));
    g_list_free(tops);
    return n;
}

inline GdkEventKey key_event(GtkWidget *w, guint keyval, const char *text = "", guint state = 0)
{
    GdkEventKey ev{};
    ev.type = GDK_KEY_PRESS;
    ev.window = w ? w->window : nullptr;
    ev.send_event = TRUE;
    ev.keyval = keyval;
    ev.state = state;
    ev.string = const_cast<gchar *>(text);
    ev.length = (gint)strlen(text);
    // Key bindings look keys up by their hardware code.
    GdkKeymapKey *keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0) {
        ev.hardware_keycode = (guint16)keys[0].keycode;
        ev.group = (guint8)keys[0].group;
    }
    g_free(keys);
    return ev;
}

inline gboolean send_key(GtkWidget *w, guint keyval, const char *text = "")
{
    GdkEventKey ev = key_event(w, keyval, text);
    return gtk_widget_event(w, reinterpret_cast<GdkEvent *>(&ev));
}

inline void drop_keys()
{
    while (dh_key_check())
        dh_key_get();
}

/* Runs f from the main loop after ms milliseconds (inside a wait, say). */
inline void later(int ms, std::function<void()> f)
{
    auto *fn = new std::function<void()>(std::move(f));
    g_timeout_add(
        ms,
        [](gpointer p) -> gboolean {
            auto *fn = static_cast<std::function<void()> *>(p);
            (*fn)();
            delete fn;
            return FALSE;
        },
        fn);
}

/* The main window and its panes, built once for the whole program. */
class MainWindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (server)
            return;
        server = new AnsweringPeer(2);
        char **capv = nullptr;
        GTK_init_dhwindows(&capv);
        drain_events();
    }
    static AnsweringPeer *server;

protected:
    void SetUp() override
    {
        drop_keys();
        server->clear();
    }
};

inline AnsweringPeer *MainWindowTest::server = nullptr;

#endif
