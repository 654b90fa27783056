/* Locale wrappers around the toolkit, the menu-bar tables in UTF-8, the
 * show-and-pack helpers and the dialog top-levels. */
#ifndef COMMON_LOCALE_CONV_H
#define COMMON_LOCALE_CONV_H

#include <gtk/gtk.h>

/* Each wrapper converts its text argument from the locale encoding to
 * UTF-8 for the toolkit; a null text stays null, and one the locale cannot
 * convert reaches the toolkit as UTF-8 (see GTK_locale_to_utf8). */
// Inserts text (len bytes, -1: to its end) at iter.
void GTK_j_text_buffer_insert(GtkTextBuffer *buffer, GtkTextIter *iter, const char *text, int len);
// Inserts text (len bytes, -1: to its end) at the buffer's cursor.
void GTK_j_text_buffer_insert_at_cursor(GtkTextBuffer *buffer, const char *text, int len);
// Inserts buf (len bytes, -1: to its end) at iter with the named tag.
void GTK_j_text_buffer_insert_with_tags_by_name(GtkTextBuffer *buffer, GtkTextIter *iter, const char *buf,
                                                int len, const char *tag);
// Sets a label's text.
void GTK_j_label_set_text(GtkLabel *label, const char *str);
// Sets a frame's label.
void GTK_j_frame_set_label(GtkFrame *frame, const char *label);
// Sets a window's title.
void GTK_j_window_set_title(GtkWindow *window, const char *title);
// Sets an entry's text.
void GTK_j_entry_set_text(GtkEntry *entry, const char *text);
// Sets the tab label of a notebook page.
void GTK_j_notebook_set_tab_label_text(GtkNotebook *notebook, GtkWidget *child, const char *tab_text);
// A new frame with a label.
GtkWidget *GTK_j_frame_new(const char *label);
// A new label.
GtkWidget *GTK_j_label_new(const char *label);
// A new label whose underscored letter is its mnemonic.
GtkWidget *GTK_j_label_new_with_mnemonic(const char *label);
// A new button with a label.
GtkWidget *GTK_j_button_new_with_label(const char *label);
// A new button whose label has a mnemonic.
GtkWidget *GTK_j_button_new_with_mnemonic(const char *label);
// A new check button with a label.
GtkWidget *GTK_j_check_button_new_with_label(const char *label);
// A new check button whose label has a mnemonic.
GtkWidget *GTK_j_check_button_new_with_mnemonic(const char *label);
// A new radio button in group with a label.
GtkWidget *GTK_j_radio_button_new_with_label(GSList *group, const char *label);
// A new radio button in group whose label has a mnemonic.
GtkWidget *GTK_j_radio_button_new_with_mnemonic(GSList *group, const char *label);
// A new menu item with a label.
GtkWidget *GTK_j_menu_item_new_with_label(const char *label);
// A new menu item whose label has a mnemonic.
GtkWidget *GTK_j_menu_item_new_with_mnemonic(const char *label);
// A new file selection dialog with a title.
GtkWidget *GTK_j_file_selection_new(const char *title);
/* Locale text to UTF-8 (g_free); UTF-8 as it is when the locale cannot convert it. */
char *GTK_locale_to_utf8(const char *text, gssize len);

/* Menu-bar tables converted to UTF-8, between create_utf8_menu and
 * destroy_utf8_menu (the stored tables belong to the window procedures). */
// A copy of n_items entries with their paths in UTF-8 (free it, and each path with g_free).
GtkItemFactoryEntry *G_j_locale_to_utf8_menu(int n_items, const GtkItemFactoryEntry *locale_items);
// Makes the UTF-8 copies of the three menu-bar tables, where not made yet.
void create_utf8_menu(void);
// Frees the UTF-8 copies of the menu-bar tables.
void destroy_utf8_menu(void);
extern GtkItemFactoryEntry *mainmenu_items, *helpmenu_items, *playmenu_items;
extern int n_mainmenu_items, n_helpmenu_items, n_playmenu_items;

/* Show-and-pack helpers; lbl is not used. All return w. */
// Shows w.
GtkWidget *dh_gtk_new(GtkWidget *w, GtkWidget *parent, const char *lbl);
// Shows w and adds it to the container parent.
GtkWidget *dh_gtk_new_and_add(GtkWidget *w, GtkWidget *parent, const char *lbl);
// Shows w and packs it at the start of the box parent.
GtkWidget *dh_gtk_new_and_pack(GtkWidget *w, GtkWidget *parent, const char *lbl, gboolean expand,
                               gboolean fill, guint padding);
// Shows w and attaches it to the table parent with the default options.
GtkWidget *dh_gtk_new_and_attach(GtkWidget *w, GtkWidget *parent, const char *lbl, guint left, guint right,
                                 guint top, guint bottom);
// Shows w and attaches it to the table parent with the given options and padding.
GtkWidget *dh_gtk_new_and_attach2(GtkWidget *w, GtkWidget *parent, const char *lbl, guint left, guint right,
                                  guint top, guint bottom, GtkAttachOptions xoptions,
                                  GtkAttachOptions yoptions, guint xpadding, guint ypadding);
/* A top-level transient for the main window; a non-modal one holds the
 * partial grab (menus and accelerators of the main window off) while it lives. */
GtkWidget *dh_gtk_window_dialog(int is_modal);
// Takes the partial grab (data not null) or releases it (null: a "destroy" handler).
gboolean dh_dialog_partial_grab(GtkWidget *widget, gpointer data);

#endif
