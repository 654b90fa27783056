// The login dialog: what the shell answers when a game server asks the
// user to authenticate, with the user name the connection remembers.
#include "login.h"
#include "prxyclnt.h"
#include "secure.h"
#include "shell.h"
#include "support.h"
#include "winGTK.h"

namespace {

// Answers a game server's request to authenticate. The handler picks a method from a bit mask,
// runs a modal dialog if user and password are wanted, and hands the result to the session as
// tags; it returns 0 to go on, or 1 with the reason in the "mesg" tag. The dialog's entries and
// check box hang on it as named object data, which is how the handler reaches them once
// create_Authentication has returned. The labels of the rows share a size group, so the entries
// line up.
GtkWidget *auth_row(GtkSizeGroup *group, const char *mnemonic, GtkWidget *entry)
{
    GtkWidget *row = gtk_hbox_new(FALSE, 6);
    GtkWidget *label = gtk_label_new_with_mnemonic(mnemonic);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_size_group_add_widget(group, label);
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
    return row;
}

// Enter in the user field moves on to the password instead of answering the dialog.
void focus_password(GtkEntry *, gpointer password)
{
    gtk_widget_grab_focus(GTK_WIDGET(password));
}

// The caller owns both the dialog and the group, and releases them after the answer.
GtkWidget *create_Authentication(GtkSizeGroup *group)
{
    // main_window serves as parent only once GTK_initialized is set; before that the dialog has
    // none.
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("Authentication", GTK_initialized ? GTK_WINDOW(main_window) : nullptr,
                                    GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                    GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);
    gtk_widget_set_name(dialog, "Authentication");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_container_set_border_width(GTK_CONTAINER(dialog), 12);

    GtkWidget *outer = gtk_vbox_new(FALSE, 18);
    GtkWidget *section = gtk_vbox_new(FALSE, 6);
    GtkWidget *heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), "<span weight=\"bold\">Your details</span>");
    gtk_misc_set_alignment(GTK_MISC(heading), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(section), heading, FALSE, FALSE, 0);

    GtkWidget *user = gtk_entry_new();
    GtkWidget *password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    // Together with the default response above, Enter in this field presses OK.
    gtk_entry_set_activates_default(GTK_ENTRY(password), TRUE);
    g_signal_connect(user, "activate", G_CALLBACK(focus_password), password);
    gtk_widget_set_name(user, "AuthUser");
    gtk_widget_set_name(password, "AuthPassword");
    // Plain pointers without a reference: they are good only while the dialog exists.
    g_object_set_data(G_OBJECT(dialog), "AuthUser", user);
    g_object_set_data(G_OBJECT(dialog), "AuthPassword", password);

    GtkWidget *indented = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(indented), gtk_label_new("    "), FALSE, FALSE, 0);
    GtkWidget *rows = gtk_vbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(rows), auth_row(group, "_User:", user), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(rows), auth_row(group, "_Password:", password), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(indented), rows, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(section), indented, FALSE, FALSE, 0);
    // The conversion from the locale's encoding yields null on failure, and the check box then has
    // an empty label.
    gchar *remember_label = g_locale_to_utf8("ユーザ名を記憶する(_R)", -1, nullptr, nullptr, nullptr);
    GtkWidget *remember = gtk_check_button_new_with_mnemonic(remember_label ? remember_label : "");
    g_free(remember_label);
    // On from the start, so the user name is remembered unless the user unticks it.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember), TRUE);
    gtk_widget_set_name(remember, "AuthRemember");
    g_object_set_data(G_OBJECT(dialog), "AuthRemember", remember);
    gtk_box_pack_start(GTK_BOX(section), remember, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), section, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), outer, TRUE, TRUE, 0);
    // Shows the contents only; the dialog itself appears when it is run.
    gtk_widget_show_all(outer);
    return dialog;
}

} // namespace

// Bit 2 is tested before bit 1: methods 3 leads to the password dialog, 1 answers without asking,
// and 4 matches neither and ends in the error message.
int GTK_proxy_clnt_authhandler(unsigned long methods)
{
    if (methods & 2) {
        // Checked before the dialog opens, so nobody types a password that would not be sent. With
        // methods 3 this refuses as well and does not fall back to bit 1.
        if (!GTK_password_may_be_sent()) {
            win_proxy_clnt_settag("mesg", "Password not sent over an unprotected connection");
            return 1;
        }
        GtkSizeGroup *group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
        GtkWidget *dialog = create_Authentication(group);
        // A remembered name is filled in and the focus goes straight to the password. The string
        // is ours to free.
        if (gchar *known = GTK_current_connection_user()) {
            gtk_entry_set_text(GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "AuthUser")), known);
            gtk_widget_grab_focus(GTK_WIDGET(g_object_get_data(G_OBJECT(dialog), "AuthPassword")));
            g_free(known);
        }
        /* There is no way to go on without an answer: closing asks again. */
        while (dh_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_OK)
            ;
        auto *user = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "AuthUser"));
        auto *password = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "AuthPassword"));
        win_proxy_clnt_settag("authmethod", "1");
        // The text still belongs to the entry, so it must be passed on before the entry is emptied
        // or destroyed.
        win_proxy_clnt_settag("username", gtk_entry_get_text(user));
        win_proxy_clnt_settag("password", gtk_entry_get_text(password));
        auto *remember = GTK_TOGGLE_BUTTON(g_object_get_data(G_OBJECT(dialog), "AuthRemember"));
        // An unticked box passes null in place of a name.
        GTK_current_connection_remember_user(gtk_toggle_button_get_active(remember) ? gtk_entry_get_text(user)
                                                                                    : nullptr);
        /* The session has its copy; a hidden entry wipes what it deletes. */
        gtk_editable_delete_text(GTK_EDITABLE(password), 0, -1);
        // Drops only the reference made here.
        g_object_unref(group);
        gtk_widget_destroy(dialog);
        return 0;
    }
    if (methods & 1) {
        win_proxy_clnt_settag("authmethod", "0");
        return 0;
    }
    // Read only for the message, which shows an empty list if the tag is not set.
    const char *asked = win_proxy_clnt_gettag("authmethods");
    gchar *msg =
        g_strdup_printf("ゲームサーバが認証を要求していますが，\nこのタイプの認証には対応していません．\n\n"
                        "対応している認証方法： 0,1\n要求された認証方法： %s",
                        asked ? asked : "");
    GTK_proxy_clnt_errhandler(msg);
    g_free(msg);
    // The user has seen the long message by now; this short reason goes to the session.
    win_proxy_clnt_settag("mesg", "No supported authentication methods");
    return 1;
}
