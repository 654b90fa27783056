// The message pane: the game's running commentary, one line per message,
// trimmed to the last few thousand characters, red while the hero is in trouble.
#include "locale_conv.h"
#include "message.h"
#include "status.h"
#include "winGTK.h"

#include <glib.h>
#include <initializer_list>
#include <string>

namespace {

GtkWidget *message_text;

// The history keeps at most this many characters, trimmed at whole lines.
constexpr int message_history_chars = 4096;

// The pane keeps to its end: whenever its text or its size changes (the
// text view lays new lines out in the background and learns their height
// only then), it scrolls to show the newest line whole at the bottom, until
// the player scrolls back to read; the next message brings it to the end.
bool follow_end = true;

void keep_to_end(GtkAdjustment *adj, gpointer)
{
    if (follow_end && adj->value != adj->upper - adj->page_size)
        gtk_adjustment_set_value(adj, adj->upper - adj->page_size);
}

void scrolled_by_player(GtkAdjustment *adj, gpointer)
{
    follow_end = adj->value >= adj->upper - adj->page_size;
}

// Some fonts draw past their line: the resource file's draws the tails of
// g, p and y a pixel below it. The text view redraws only the lines an
// update touches, so a message added below, or the pane scrolled by a line,
// would cut the tails off. Lines are spaced to hold all the ink, once the
// view has the layout that keeps the spacing (from its realisation on).
void space_for_ink(GtkWidget *view)
{
    if (!gtk_widget_get_realized(view))
        return;
    int above = 0, below = 0;
    for (const char *sample : {"gjpqy_,;", "ÅÉÑ", "迷宮へようこそ"}) {
        PangoLayout *layout = gtk_widget_create_pango_layout(view, sample);
        PangoRectangle ink, logical;
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        g_object_unref(layout);
        above = MAX(above, logical.y - ink.y);
        below = MAX(below, ink.y + ink.height - (logical.y + logical.height));
    }
    gtk_text_view_set_pixels_above_lines(GTK_TEXT_VIEW(view), above);
    gtk_text_view_set_pixels_below_lines(GTK_TEXT_VIEW(view), below);
}

void realized(GtkWidget *view, gpointer)
{
    space_for_ink(view);
}

void restyled(GtkWidget *view, GtkStyle *, gpointer)
{
    space_for_ink(view);
}

} // namespace

GtkWidget *dh_message_new(void)
{
    GtkWidget *handle = gtk_handle_box_new();
    gtk_widget_show(handle);

    GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(handle), scrolled);
    gtk_widget_show(scrolled);
    GtkAdjustment *vadj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    g_signal_connect(vadj, "changed", G_CALLBACK(keep_to_end), nullptr);
    g_signal_connect(vadj, "value-changed", G_CALLBACK(scrolled_by_player), nullptr);

    message_text = gtk_text_view_new();
    gtk_widget_set_name(message_text, "message_text");
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(message_text), GTK_WRAP_WORD);
    // Keys must keep going to the main window, which feeds the game.
    gtk_widget_set_can_focus(message_text, FALSE);
    g_signal_connect_after(message_text, "realize", G_CALLBACK(realized), nullptr);
    g_signal_connect(message_text, "style-set", G_CALLBACK(restyled), nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), message_text);
    gtk_widget_show(message_text);

    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(message_text));
    gtk_text_buffer_create_tag(buffer, "warning", "foreground", "red", nullptr);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_create_mark(buffer, "dh_end", &end, FALSE);
    // The pane goes with the main window; forget it when it does.
    g_signal_connect(message_text, "destroy", G_CALLBACK(gtk_widget_destroyed), &message_text);
    return handle;
}

// Drops the oldest lines whole so that at most the history limit remains.
namespace {

void message_trim(GtkTextBuffer *buffer)
{
    int n = gtk_text_buffer_get_char_count(buffer);
    if (n <= message_history_chars)
        return;
    GtkTextIter limit, start, cut;
    gtk_text_buffer_get_iter_at_offset(buffer, &limit, n - message_history_chars);
    int line = gtk_text_iter_get_line(&limit);
    // A single message longer than the limit is the newest line: keep it
    // rather than empty the pane.
    int last = gtk_text_buffer_get_line_count(buffer) - 1;
    if (line + 1 > last)
        line = last - 1;
    if (line < 0)
        return;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_text_buffer_get_iter_at_line(buffer, &cut, line + 1);
    gtk_text_buffer_delete(buffer, &start, &cut);
}

} // namespace

void dh_message_putstr(const char *str)
{
    if (!message_text)
        return;
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(message_text));
    std::string line = "\n";
    if (str)
        line += str;
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    if (dh_status_in_trouble())
        GTK_j_text_buffer_insert_with_tags_by_name(buffer, &end, line.c_str(), -1, "warning");
    else
        GTK_j_text_buffer_insert(buffer, &end, line.c_str(), -1);
    message_trim(buffer);
    follow_end = true;
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(message_text), gtk_text_buffer_get_mark(buffer, "dh_end"), 0.0,
                                 TRUE, 0.0, 1.0);
}

void dh_message_hint(const char *str)
{
    if (!message_text)
        return;
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(message_text));
    GtkTextMark *start = gtk_text_buffer_get_mark(buffer, "dh_hint_start");
    GtkTextMark *end = gtk_text_buffer_get_mark(buffer, "dh_hint_end");
    if (start && end) {
        GtkTextIter a, b;
        gtk_text_buffer_get_iter_at_mark(buffer, &a, start);
        gtk_text_buffer_get_iter_at_mark(buffer, &b, end);
        gtk_text_buffer_delete(buffer, &a, &b);
        gtk_text_buffer_delete_mark(buffer, start);
        gtk_text_buffer_delete_mark(buffer, end);
    }
    if (!str)
        return;
    // Both marks keep left of what is inserted at them: messages that come
    // while the hint shows go after it and stay when it goes.
    GtkTextIter at;
    gtk_text_buffer_get_end_iter(buffer, &at);
    gtk_text_buffer_create_mark(buffer, "dh_hint_start", &at, TRUE);
    std::string line = std::string("\n") + str;
    GTK_j_text_buffer_insert(buffer, &at, line.c_str(), -1);
    gtk_text_buffer_get_end_iter(buffer, &at);
    gtk_text_buffer_create_mark(buffer, "dh_hint_end", &at, TRUE);
    follow_end = true;
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(message_text), gtk_text_buffer_get_mark(buffer, "dh_end"), 0.0,
                                 TRUE, 0.0, 1.0);
}

void dh_message_destroy(void)
{
    message_text = nullptr;
}
