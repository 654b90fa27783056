// Thin wrappers that take interface and server texts in the locale encoding
// and hand UTF-8 to the toolkit, plus the show-and-pack helpers every dialog
// uses. A text the locale cannot convert is shown as UTF-8.
#include "locale_conv.h"
#include "panic.h"
#include "winGTK.h"

#include <memory>

namespace {

// The text wrappers pass their string through to_utf8, which lets null through and otherwise calls
// GTK_locale_to_utf8. The result sits in a smart pointer that releases it with g_free once the
// toolkit call has returned, since GTK keeps its own copy. G_j_locale_to_utf8_menu converts a
// whole menu table instead and hands the ownership to its caller. The dh_gtk_new helpers touch no
// text: they show a finished widget, place it where a parent is used and return it, so creating
// and placing fit in one expression.
struct GFreeDeleter {
    void operator()(char *p) const { g_free(p); }
};
using Utf8 = std::unique_ptr<char, GFreeDeleter>;

// A missing text stays missing: the constructors that accept null get null.
Utf8 to_utf8(const char *text, gssize len = -1)
{
    // GTK_locale_to_utf8 has no null check of its own, so null must stop here. A null frame label,
    // for instance, makes gtk_frame_new build a frame without one.
    if (!text)
        return Utf8(nullptr);
    return Utf8(GTK_locale_to_utf8(text, len));
}

} // namespace

/* Our own texts are UTF-8: a locale whose character set cannot hold them
 * (LANG=C) would leave every label empty, so such a text is shown as
 * UTF-8 (with replacement characters where it is none), and why once on
 * stderr. */
char *GTK_locale_to_utf8(const char *text, gssize len)
{
    // GLib signals a failed conversion by returning null; the byte counts and the error are not
    // asked for.
    if (gchar *s = g_locale_to_utf8(text, len, nullptr, nullptr, nullptr))
        return s;
    // Kept across calls, so fifty labels that cannot be converted print the warning once.
    static bool told;
    if (!told) {
        const char *charset = nullptr;
        g_get_charset(&charset);
        g_printerr("gtkdelver: the locale's character set (%s) cannot show the interface texts; "
                   "they are shown as UTF-8\n",
                   charset ? charset : "?");
        told = true;
    }
    // This too is a new string, never text itself, so the caller can g_free the result whichever
    // path was taken.
    return g_utf8_make_valid(text, len);
}

void GTK_j_text_buffer_insert(GtkTextBuffer *buffer, GtkTextIter *iter, const char *text, int len)
{
    Utf8 s = to_utf8(text, len);
    // len measured the locale text and no longer fits: a two-byte EUC-JP kanji becomes three bytes
    // in UTF-8. With -1 GTK measures the converted string itself.
    gtk_text_buffer_insert(buffer, iter, s.get(), -1);
}

void GTK_j_text_buffer_insert_at_cursor(GtkTextBuffer *buffer, const char *text, int len)
{
    Utf8 s = to_utf8(text, len);
    gtk_text_buffer_insert_at_cursor(buffer, s.get(), -1);
}

void GTK_j_text_buffer_insert_with_tags_by_name(GtkTextBuffer *buffer, GtkTextIter *iter, const char *buf,
                                                int len, const char *tag)
{
    Utf8 s = to_utf8(buf, len);
    // The last null ends the list of tag names. The tag is looked up in the buffer's tag table, so
    // it must have been created there first.
    gtk_text_buffer_insert_with_tags_by_name(buffer, iter, s.get(), -1, tag, nullptr);
}

void GTK_j_label_set_text(GtkLabel *label, const char *str)
{
    // The temporary lives until the whole statement ends, so the pointer stays valid during the
    // call. The wrappers below rely on the same rule.
    gtk_label_set_text(label, to_utf8(str).get());
}

void GTK_j_frame_set_label(GtkFrame *frame, const char *label)
{
    gtk_frame_set_label(frame, to_utf8(label).get());
}

void GTK_j_window_set_title(GtkWindow *window, const char *title)
{
    gtk_window_set_title(window, to_utf8(title).get());
}

void GTK_j_entry_set_text(GtkEntry *entry, const char *text)
{
    gtk_entry_set_text(entry, to_utf8(text).get());
}

void GTK_j_notebook_set_tab_label_text(GtkNotebook *notebook, GtkWidget *child, const char *tab_text)
{
    gtk_notebook_set_tab_label_text(notebook, child, to_utf8(tab_text).get());
}

GtkWidget *GTK_j_frame_new(const char *label)
{
    return gtk_frame_new(to_utf8(label).get());
}

GtkWidget *GTK_j_label_new(const char *label)
{
    return gtk_label_new(to_utf8(label).get());
}

GtkWidget *GTK_j_label_new_with_mnemonic(const char *label)
{
    return gtk_label_new_with_mnemonic(to_utf8(label).get());
}

GtkWidget *GTK_j_button_new_with_label(const char *label)
{
    return gtk_button_new_with_label(to_utf8(label).get());
}

GtkWidget *GTK_j_button_new_with_mnemonic(const char *label)
{
    return gtk_button_new_with_mnemonic(to_utf8(label).get());
}

GtkWidget *GTK_j_check_button_new_with_label(const char *label)
{
    return gtk_check_button_new_with_label(to_utf8(label).get());
}

GtkWidget *GTK_j_check_button_new_with_mnemonic(const char *label)
{
    return gtk_check_button_new_with_mnemonic(to_utf8(label).get());
}

GtkWidget *GTK_j_radio_button_new_with_label(GSList *group, const char *label)
{
    // A null group starts a new one. Adding a button changes the list head, so fetch the group
    // again from the newest button before adding another.
    return gtk_radio_button_new_with_label(group, to_utf8(label).get());
}

GtkWidget *GTK_j_radio_button_new_with_mnemonic(GSList *group, const char *label)
{
    return gtk_radio_button_new_with_mnemonic(group, to_utf8(label).get());
}

GtkWidget *GTK_j_menu_item_new_with_label(const char *label)
{
    return gtk_menu_item_new_with_label(to_utf8(label).get());
}

GtkWidget *GTK_j_menu_item_new_with_mnemonic(const char *label)
{
    return gtk_menu_item_new_with_mnemonic(to_utf8(label).get());
}

GtkWidget *GTK_j_file_selection_new(const char *title)
{
    return gtk_file_selection_new(to_utf8(title).get());
}

GtkItemFactoryEntry *G_j_locale_to_utf8_menu(int n_items, const GtkItemFactoryEntry *locale_items)
{
    auto *items = static_cast<GtkItemFactoryEntry *>(alloc(sizeof(GtkItemFactoryEntry) * n_items));
    for (int i = 0; i < n_items; i++) {
        // The copy shares every other pointer, such as the accelerator and item type, with the
        // source table; only path gets memory of its own.
        items[i] = locale_items[i];
        items[i].path = g_locale_to_utf8(locale_items[i].path, -1, nullptr, nullptr, nullptr);
    }
    return items;
}

GtkWidget *dh_gtk_new(GtkWidget *w, GtkWidget *, const char *)
{
    gtk_widget_show(w);
    return w;
}

GtkWidget *dh_gtk_new_and_add(GtkWidget *w, GtkWidget *parent, const char *)
{
    gtk_widget_show(w);
    gtk_container_add(GTK_CONTAINER(parent), w);
    return w;
}

GtkWidget *dh_gtk_new_and_pack(GtkWidget *w, GtkWidget *parent, const char *, gboolean expand, gboolean fill,
                               guint padding)
{
    gtk_widget_show(w);
    // Successive calls fill the box in call order; fill matters only where expand gives w spare
    // space.
    gtk_box_pack_start(GTK_BOX(parent), w, expand, fill, padding);
    return w;
}

GtkWidget *dh_gtk_new_and_attach(GtkWidget *w, GtkWidget *parent, const char *, guint left, guint right,
                                 guint top, guint bottom)
{
    gtk_widget_show(w);
    // The four numbers are cell edges, not counts: 0, 2, 1, 2 covers the first two columns of the
    // second row.
    gtk_table_attach_defaults(GTK_TABLE(parent), w, left, right, top, bottom);
    return w;
}

GtkWidget *dh_gtk_new_and_attach2(GtkWidget *w, GtkWidget *parent, const char *, guint left, guint right,
                                  guint top, guint bottom, GtkAttachOptions xoptions,
                                  GtkAttachOptions yoptions, guint xpadding, guint ypadding)
{
    gtk_widget_show(w);
    gtk_table_attach(GTK_TABLE(parent), w, left, right, top, bottom, xoptions, yoptions, xpadding, ypadding);
    return w;
}
