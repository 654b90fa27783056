// The help windows' font through the profile: the default (monospace) on first use,
// written back, and read in again.
#include "keys.h"
#include "text.h"
#include "profile.h"
#include "shell_support.h"
#include "windows_fixture.h"

// The stored "help.font" setting, "" when there is none.
static std::string stored_help_font()
{
    // Reads what is really in the store and not the program's copy in memory, so a setting that
    // was never written shows up as "".
    auto values = shell_test::stored_values(shell_test::key_02);
    auto it = values.find("help.font");
    return it == values.end() ? "" : it->second;
}

// Opens a help window and reads the font from the "body" tag of its text, which is the font in use
// and not just the setting. The callback has to be queued first, because GTK_display_file blocks
// until the Escape it sends.
static std::string shown_help_font()
{
    std::string font;
    later(100, [&] {
        GtkWidget *view = find_anywhere("help_text");
        if (view) {
            GtkTextBuffer *b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
            GtkTextTag *body = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(b), "body");
            gchar *f = nullptr;
            // g_object_get returns a copy that the caller must free, or null when no font is set.
            g_object_get(body, "font", &f, nullptr);
            font = f ? f : "";
            g_free(f);
        }
        dh_key_add(27);
    });
    EXPECT_EQ(GTK_display_file("$(LICENSE)"), 1);
    return font;
}

class HelpFont : public MainWindowTest {};

// The default is filled in by the first help window and not by reading the profile. Until then the
// font is null and writing stores nothing.
TEST_F(HelpFont, DefaultIsUsedAndThenWrittenToTheProfile)
{
    server->set_file("$(LICENSE)", {"Free as in freedom.\n"});
    shell_test::clear_profiles();
    shell_test::reset_connections();
    dh_read_gtkdelverrc();
    EXPECT_EQ(dh_help_font(), nullptr);
    dh_write_gtkdelverrc();
    EXPECT_EQ(stored_help_font(), "") << "nothing to write yet";

    std::string font = shown_help_font();
    // rfind from position 0 tests for a prefix: it gives 0 only when the font name starts with
    // this text.
    EXPECT_EQ(font.rfind("IPAGothic,Monospace 10", 0), 0u);
    dh_write_gtkdelverrc();
    // The stored value includes the quotation marks, so they are part of the comparison.
    EXPECT_EQ(stored_help_font(), "\"IPAGothic,Monospace 10\"");
    // columns line up: the default is a monospace font
    PangoFontDescription *d = pango_font_description_from_string(font.c_str());
    PangoLayout *l = gtk_widget_create_pango_layout(main_window, "iiiiiiii");
    // The layout comes from the main window and would use that window's font, so the help font is
    // set on it before measuring.
    pango_layout_set_font_description(l, d);
    int narrow, broad;
    pango_layout_get_pixel_size(l, &narrow, nullptr);
    pango_layout_set_text(l, "MMMMMMMM", -1);
    pango_layout_get_pixel_size(l, &broad, nullptr);
    g_object_unref(l);
    pango_font_description_free(d);
    EXPECT_EQ(narrow, broad);
}

TEST_F(HelpFont, ProfileFontIsReadAndUsed)
{
    server->set_file("$(LICENSE)", {"Free as in freedom.\n"});
    shell_test::clear_profiles();
    shell_test::reset_connections();
    dh_set_help_font("Serif 9");
    dh_write_gtkdelverrc();
    // Clears the value in memory, so that "Serif 9" can come back only from the profile.
    dh_set_help_font(nullptr);
    dh_read_gtkdelverrc();
    EXPECT_STREQ(dh_help_font(), "Serif 9");
    EXPECT_EQ(shown_help_font().rfind("Serif 9", 0), 0u);
}

// Hidden dialogs are not counted, so null means that no font dialog is on screen.
static GtkWidget *font_dialog()
{
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    int n = 0;
    for (GList *l = tops; l; l = l->next)
        if (GTK_IS_FONT_SELECTION_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data), n++;
    g_list_free(tops);
    EXPECT_LE(n, 1) << "one font dialog at a time";
    return found;
}

TEST_F(HelpFont, FontDialogAppliesToTheOpenTextAndLaterWindows)
{
    server->set_file("$(LICENSE)", {"Free as in freedom.\n"});
    std::string title, applied;
    bool closed = false;
    // The callback does the whole dialogue while the help window waits. The tag's font is read
    // after Apply and before OK, which shows that Apply alone changes the open text.
    later(100, [&] {
        GtkWidget *button = find_anywhere("help_font_button");
        ASSERT_NE(button, nullptr);
        gtk_button_clicked(GTK_BUTTON(button));
        gtk_button_clicked(GTK_BUTTON(button)); // raises the open dialog
        GtkWidget *d = font_dialog();
        ASSERT_NE(d, nullptr);
        title = gtk_window_get_title(GTK_WINDOW(d));
        GtkFontSelectionDialog *fsd = GTK_FONT_SELECTION_DIALOG(d);
        EXPECT_TRUE(gtk_widget_get_visible(fsd->apply_button));
        gtk_font_selection_dialog_set_font_name(fsd, "Monospace 13");
        gtk_button_clicked(GTK_BUTTON(fsd->apply_button));
        GtkTextBuffer *b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(find_anywhere("help_text")));
        GtkTextTag *body = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(b), "body");
        gchar *f = nullptr;
        g_object_get(body, "font", &f, nullptr);
        applied = f ? f : "";
        g_free(f);
        gtk_button_clicked(GTK_BUTTON(fsd->ok_button));
        closed = font_dialog() == nullptr;
        dh_key_add(27);
    });
    EXPECT_EQ(GTK_display_file("$(LICENSE)"), 1);
    EXPECT_EQ(title, "文書用フォント");
    EXPECT_EQ(applied.rfind("Monospace 13", 0), 0u) << applied;
    EXPECT_TRUE(closed);
    EXPECT_STREQ(dh_help_font(), "Monospace 13");
    // A help window opened afterwards starts with the chosen font.
    EXPECT_EQ(shown_help_font().rfind("Monospace 13", 0), 0u);
}
