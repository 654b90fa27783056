/* Locale wrappers around the toolkit, the menu-bar tables in UTF-8, the
 * show-and-pack helpers and the dialog top-levels. */
#ifndef COMMON_LOCALE_CONV_H
#define COMMON_LOCALE_CONV_H

#include <gtk/gtk.h>

/* Each wrapper converts its text argument from the locale encoding to
 * UTF-8 for the toolkit; a text that does not convert reaches the toolkit
 * as null. */
void GTK_j_text_buffer_insert(GtkTextBuffer *buffer, GtkTextIter *iter, const char *text, int len);
void GTK_j_text_buffer_insert_at_cursor(GtkTextBuffer *buffer, const char *text, int len);
void GTK_j_text_buffer_insert_with_tags_by_name(GtkTextBuffer *buffer, GtkTextIter *iter, const char *buf,
                                                int len, const char *tag);
void GTK_j_label_set_text(GtkLabel *label, const char *str);
void GTK_j_frame_set_label(GtkFrame *frame, const char *label);
void GTK_j_window_set_title(GtkWindow *parent, const char *label);
void GTK_j_entry_set_text(GtkEntry *entry, const char *text);
void GTK_j_notebook_set_tab_label_text(GtkNotebook *notebook, GtkWidget *child, const char *tab_text);
GtkWidget *GTK_j_frame_new(const char *label);
GtkWidget *GTK_j_label_new(const char *label);
GtkWidget *GTK_j_label_new_with_mnemonic(const char *label);
GtkWidget *GTK_j_button_new_with_label(const char *label);
GtkWidget *GTK_j_button_new_with_mnemonic(const char *label);
GtkWidget *GTK_j_check_button_new_with_label(const char *label);
GtkWidget *GTK_j_check_button_new_with_mnemonic(const char *label);
GtkWidget *GTK_j_radio_button_new_with_label(GSList *group, const char *label);
GtkWidget *GTK_j_radio_button_new_with_mnemonic(GSList *group, const char *label);
GtkWidget *GTK_j_menu_item_new_with_label(const char *label);
GtkWidget *GTK_j_menu_item_new_with_mnemonic(const char *label);
GtkWidget *GTK_j_file_selection_new(const char *title);
/* Locale text to UTF-8 (g_free); UTF-8 as it is when the locale cannot convert it. */
char *GTK_locale_to_utf8(const char *text, gssize len);

/* Menu-bar tables converted to UTF-8, between create_utf8_menu and
 * destroy_utf8_menu (the stored tables belong to the window procedures). */
GtkItemFactoryEntry *G_j_locale_to_utf8_menu(int itemsize, const GtkItemFactoryEntry *locale_items);
void create_utf8_menu(void);
void destroy_utf8_menu(void);
extern GtkItemFactoryEntry *mainmenu_items, *helpmenu_items, *playmenu_items;
extern int n_mainmenu_items, n_helpmenu_items, n_playmenu_items;

/* Show-and-pack helpers; lbl is not used. All return w. */
GtkWidget *dh_gtk_new(GtkWidget *w, GtkWidget *parent, const char *lbl);
GtkWidget *dh_gtk_new_and_add(GtkWidget *w, GtkWidget *parent, const char *lbl);
GtkWidget *dh_gtk_new_and_pack(GtkWidget *w, GtkWidget *parent, const char *lbl, gboolean expand,
                               gboolean fill, guint padding);
GtkWidget *dh_gtk_new_and_attach(GtkWidget *w, GtkWidget *parent, const char *lbl, guint left, guint right,
                                 guint top, guint bottom);
GtkWidget *dh_gtk_new_and_attach2(GtkWidget *w, GtkWidget *parent, const char *lbl, guint left, guint right,
                                  guint top, guint bottom, GtkAttachOptions xoptions,
                                  GtkAttachOptions yoptions, guint xpadding, guint ypadding);
/* A top-level transient for the main window; a non-modal one holds the
 * partial grab (menus and accelerators of the main window off) while it lives. */
GtkWidget *dh_gtk_window_dialog(int is_modal);
gboolean dh_dialog_partial_grab(GtkWidget *widget, gpointer data);

#endif
