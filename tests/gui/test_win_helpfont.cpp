// The help windows' font through the profile: the default on first use,
// written back, and read in again.
#include "shell_support.h"
#include "windows_fixture.h"

// The stored "help.font" setting, "" when there is none.
static std::string stored_help_font()
{
    auto values = shell_test::stored_values(shell_test::key_02);
    auto it = values.find("help.font");
    return it == values.end() ? "" : it->second;
}

static std::string shown_help_font()
{
    std::string font;
    later(100, [&] {
        GtkWidget *view = find_anywhere("help_text");
        if (view) {
            GtkTextBuffer *b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
            GtkTextTag *body = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(b), "body");
            gchar *f = nullptr;
            g_object_get(body, "font", &f, NULL);
            font = f ? f : "";
            g_free(f);
        }
        dh_key_add(27);
    });
    EXPECT_EQ(GTK_display_file("$(LICENSE)"), 1);
    return font;
}

class HelpFont : public MainWindowTest {};

TEST_F(HelpFont, DefaultIsUsedAndThenWrittenToTheProfile)
{
    server->set_file("$(LICENSE)", {"Free as in freedom.\n"});
    shell_test::clear_profiles();
    shell_test::reset_connections();
    dh_read_gtkdelverrc();
    EXPECT_EQ(dh_help_font(), nullptr);
    dh_write_gtkdelverrc();
    EXPECT_EQ(stored_help_font(), "") << "nothing to write yet";

    EXPECT_EQ(shown_help_font().rfind("ms pgothic", 0), 0u);
    dh_write_gtkdelverrc();
    EXPECT_EQ(stored_help_font(), "\"ms pgothic\"");
}

TEST_F(HelpFont, ProfileFontIsReadAndUsed)
{
    server->set_file("$(LICENSE)", {"Free as in freedom.\n"});
    shell_test::clear_profiles();
    shell_test::reset_connections();
    dh_set_help_font("Serif 9");
    dh_write_gtkdelverrc();
    dh_set_help_font(nullptr);
    dh_read_gtkdelverrc();
    EXPECT_STREQ(dh_help_font(), "Serif 9");
    EXPECT_EQ(shown_help_font().rfind("Serif 9", 0), 0u);
}
