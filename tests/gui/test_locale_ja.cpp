// The chooser in the Japanese locale the client is played in: GTK's own
// stock buttons speak Japanese beside the client's texts.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <clocale>
#include <iterator>
#include <map>
#include <string>

#include "connect.h"
#include "options.h"
#include "support.h"
#include "winGTK.h"

namespace {

// The text a stock button shows: the label inside its box.
std::string shown_label(GtkWidget *w)
{
    if (GTK_IS_LABEL(w))
        return gtk_label_get_label(GTK_LABEL(w));
    if (!GTK_IS_CONTAINER(w))
        return "";
    std::string found;
    GList *children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList *l = children; l && found.empty(); l = l->next)
        found = shown_label(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
}

TEST(JapaneseLocale, TheChoosersStockButtonsAreJapanese)
{
    g_unsetenv("LANGUAGE");
    if (!setlocale(LC_ALL, "ja_JP.UTF-8"))
        GTEST_SKIP() << "ja_JP.UTF-8 is not generated here";
    GtkWidget *dialog = create_Connections();
    const struct {
        const char *name, *label;
    } buttons[] = {{"cancelbutton1", "キャンセル(_C)"}, {"revertbutton1", "元に戻す(_R)"}};
    for (const auto &b : buttons)
        EXPECT_EQ(shown_label(lookup_widget(dialog, b.name)), b.label) << b.name;
    gtk_widget_destroy(dialog);
    setlocale(LC_ALL, "C.UTF-8");
}

// The labels below w that carry a mnemonic, by key; internal children
// (a combo's button, a dialog's areas) count as well.
void collect_mnemonics(GtkWidget *w, std::multimap<guint, std::string> *out)
{
    if (GTK_IS_LABEL(w)) {
        guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(w));
        if (key != GDK_VoidSymbol)
            out->emplace(gdk_keyval_to_lower(key), gtk_label_get_label(GTK_LABEL(w)));
    }
    if (GTK_IS_CONTAINER(w))
        gtk_container_forall(
            GTK_CONTAINER(w),
            [](GtkWidget *child, gpointer data) {
                collect_mnemonics(child, static_cast<std::multimap<guint, std::string> *>(data));
            },
            out);
}

// Two labels of one window on the same key: Alt and that key reaches only
// the first, so the second is out of reach from the keyboard. Both the
// Japanese stock texts and the untranslated ones are checked.
TEST(JapaneseLocale, NoTwoMnemonicsOfAWindowShareAKey)
{
    g_unsetenv("LANGUAGE");
    const struct {
        const char *name;
        GtkWidget *(*build)(void);
    } windows[] = {{"Connections", create_Connections},
                   {"AddConnection", create_AddConnection},
                   {"RemoteMachine", create_RemoteMachine},
                   {"LocalExecutable", create_LocalExecutable},
                   {"preferences", GTK_preferences_new}};
    for (const char *locale : {"ja_JP.UTF-8", "C.UTF-8"}) {
        if (!setlocale(LC_ALL, locale))
            continue;
        for (const auto &w : windows) {
            SCOPED_TRACE(std::string(locale) + " " + w.name);
            GtkWidget *top = w.build();
            std::multimap<guint, std::string> keys;
            collect_mnemonics(top, &keys);
            EXPECT_FALSE(keys.empty()) << "the walk found the labels";
            for (auto it = keys.begin(); it != keys.end();) {
                auto [first, last] = keys.equal_range(it->first);
                std::string labels;
                for (auto l = first; l != last; ++l)
                    labels += " \"" + l->second + "\"";
                EXPECT_EQ(std::distance(first, last), 1) << "one key for" << labels;
                it = last;
            }
            gtk_widget_destroy(top);
        }
    }
    setlocale(LC_ALL, "C.UTF-8");
}

} // namespace
