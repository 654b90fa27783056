/* Helpers for the shell's GUI tests: a private configuration directory for
 * the profile store, captured scanner messages, the stored profile values,
 * and answers for the modal dialogs the shell runs. Header-only. */
#ifndef SHELL_SUPPORT_H
#define SHELL_SUPPORT_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell.h"
#include "startup.h"
#include "support.h"
#include "platform.h"
#include "winGTK.h"

namespace shell_test {

/* GLib reads XDG_CONFIG_HOME once, so the program shares one temporary
 * configuration directory, set before main runs. Constructed before the
 * profile writer is registered, so it is removed after the writer ran. */
struct ConfigHome {
    std::string dir;
    ConfigHome()
    {
        char tmpl[] = "/tmp/delver-shell-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ConfigHome()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};
inline ConfigHome config_home;

/* The program hands the rooms to each other (the profile's owners among
 * them) before it reads the profile; so do the programs of these tests. */
inline const bool rooms_linked = (GTK_link_rooms(), true);

/* The profile this version reads and writes, and the per-version keys of
 * earlier versions it migrates from. */
inline const char *const key_02 = "profile";
inline const char *const key_old_02 = "Software\\Duskhold\\JGtkDelver\\0.2";
inline const char *const key_01 = "Software\\Duskhold\\JGtkDelver\\0.1";
inline const char *const key_00 = "Software\\Duskhold\\JGtkDelver\\0.0";

using Values = std::vector<std::pair<std::string, std::string>>;

inline void clear_profiles()
{
    for (const char *k : {key_00, key_01, key_old_02, key_02})
        plat_key_delete(k);
}

/* Replaces a key with exactly these values, in this order. */
inline void store_values(const char *path, const Values &values)
{
    plat_key *key = plat_key_open(path, PLAT_KEY_CREATE | PLAT_KEY_REPLACE);
    ASSERT_NE(key, nullptr);
    for (const auto &[name, data] : values)
        plat_key_set_value(key, name.data(), name.size(), data.data(), data.size());
    ASSERT_EQ(plat_key_close(key), 0);
}

/* name -> data of a stored key; empty when it does not exist. */
inline std::map<std::string, std::string> stored_values(const char *path)
{
    std::map<std::string, std::string> out;
    plat_key *key = plat_key_open(path, 0);
    if (!key)
        return out;
    for (int i = 0; i < plat_key_n_values(key); i++) {
        const char *name, *data;
        size_t nl, dl;
        if (plat_key_enum_value(key, i, &name, &nl, &data, &dl))
            out[std::string(name, nl)] = std::string(data, dl);
    }
    plat_key_close(key);
    return out;
}

inline bool key_exists(const char *path)
{
    plat_key *key = plat_key_open(path, 0);
    if (key)
        plat_key_close(key);
    return key != nullptr;
}

/* Collects what goes to g_printerr (the profile scanner's messages). */
struct PrinterrCapture {
    static std::string &text()
    {
        static std::string t;
        return t;
    }
    GPrintFunc old;
    PrinterrCapture()
    {
        text().clear();
        old = g_set_printerr_handler([](const gchar *s) { text() += s; });
    }
    ~PrinterrCapture() { g_set_printerr_handler(old); }
};

/* A fresh, empty connection list with no default, as at start-up. */
inline void reset_connections()
{
    if (GTK_default_connection)
        gtk_tree_row_reference_free(GTK_default_connection);
    GTK_default_connection = nullptr;
    if (GTK_current_connection)
        gtk_tree_row_reference_free(GTK_current_connection);
    GTK_current_connection = nullptr;
    if (GTK_connections)
        g_object_unref(GTK_connections);
    GTK_connections = GTK_connections_new();
}

struct Row {
    std::string name, scheme, address;
    unsigned long flags;
    bool operator==(const Row &o) const
    {
        return name == o.name && scheme == o.scheme && address == o.address && flags == o.flags;
    }
};

inline std::vector<Row> connection_rows()
{
    std::vector<Row> rows;
    GtkTreeModel *m = GTK_TREE_MODEL(GTK_connections);
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        gchar *n, *s, *a;
        gulong f;
        gtk_tree_model_get(m, &it, 0, &n, 1, &s, 2, &a, 3, &f, -1);
        rows.push_back({n ? n : "", s ? s : "", a ? a : "", f});
        g_free(n);
        g_free(s);
        g_free(a);
    }
    return rows;
}

/* Name of the default row, or "" when there is no valid default. */
inline std::string default_name()
{
    if (!GTK_default_connection || !gtk_tree_row_reference_valid(GTK_default_connection))
        return "";
    GtkTreePath *p = gtk_tree_row_reference_get_path(GTK_default_connection);
    GtkTreeIter it;
    std::string out;
    if (gtk_tree_model_get_iter(GTK_TREE_MODEL(GTK_connections), &it, p)) {
        gchar *n;
        gtk_tree_model_get(GTK_TREE_MODEL(GTK_connections), &it, 0, &n, -1);
        out = n ? n : "";
        g_free(n);
    }
    gtk_tree_path_free(p);
    return out;
}

inline void drain()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

/* The text of a message dialog (primary text), in UTF-8. */
inline std::string message_text(GtkDialog *dialog)
{
    if (!GTK_IS_MESSAGE_DIALOG(dialog))
        return "";
    gchar *text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

/* Answers the shell's modal dialogs in turn: each answer sees the real,
 * built dialog and returns the response the user would have given. A
 * dialog run with no answer left is refused with GTK_RESPONSE_NONE and
 * counted, so a test never hangs on one. */
struct DialogScript {
    using Answer = std::function<gint(GtkDialog *)>;
    std::vector<Answer> answers;
    size_t next = 0;
    int unexpected = 0;
    std::vector<std::string> seen; /* message texts or window names, in order */

    static DialogScript *&current()
    {
        static DialogScript *c;
        return c;
    }
    static gint run(GtkDialog *d)
    {
        DialogScript *s = current();
        std::string what = message_text(d);
        s->seen.push_back(what.empty() ? gtk_widget_get_name(GTK_WIDGET(d)) : what);
        if (s->next >= s->answers.size()) {
            /* A loop that will not take no for an answer would spin here
             * for ever: stop the program rather than hang the suite. */
            if (++s->unexpected > 20) {
                ADD_FAILURE() << "a dialog keeps coming back: " << s->seen.back();
                std::fprintf(stderr, "dialog script exhausted: %s\n", s->seen.back().c_str());
                std::abort();
            }
            return GTK_RESPONSE_NONE;
        }
        return s->answers[s->next++](d);
    }
    explicit DialogScript(std::vector<Answer> a) : answers(std::move(a))
    {
        current() = this;
        dh_dialog_run_hook = run;
    }
    ~DialogScript()
    {
        dh_dialog_run_hook = nullptr;
        current() = nullptr;
    }
};

/* Runs the dialog for real; if nothing ends it within a few seconds, it is
 * ended with GTK_RESPONSE_NONE so a broken key path fails instead of hanging. */
inline gint run_with_watchdog(GtkDialog *d)
{
    struct Watch {
        GtkDialog *d;
        bool fired;
    } watch{d, false};
    guint watchdog = g_timeout_add_seconds(
        5,
        +[](gpointer p) {
            auto *w = static_cast<Watch *>(p);
            w->fired = true;
            gtk_dialog_response(w->d, GTK_RESPONSE_NONE);
            return gboolean(FALSE);
        },
        &watch);
    gint r = gtk_dialog_run(d);
    if (!watch.fired)
        g_source_remove(watchdog);
    return r;
}

inline DialogScript::Answer respond(gint response)
{
    return [response](GtkDialog *) { return response; };
}

} // namespace shell_test

#endif
