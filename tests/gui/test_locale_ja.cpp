// The chooser in the Japanese locale the client is played in: GTK's own
// stock buttons speak Japanese beside the client's texts.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "gtkconnect.h"
#include "gtksupport.h"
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

} // namespace
