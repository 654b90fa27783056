// Builders of the connection dialogs. Each named widget is kept on its
// top-level under its name; texts pass through the locale wrappers.
#include "connect.h"
#include "locale_conv.h"
#include "replay.h"
#include "support.h"
#include "winGTK.h"

namespace {

/* A left-aligned label with the given horizontal padding. */
GtkWidget *aligned_label(GtkWidget *top, const char *name, const char *text, int xpad, bool mnemonic)
{
    // With mnemonic set, an underscore in the text marks the Alt key. The key's target is not set
    // here, so callers tie it to an entry with gtk_label_set_mnemonic_widget once that entry
    // exists.
    GtkWidget *label = mnemonic ? GTK_j_label_new_with_mnemonic(text) : GTK_j_label_new(text);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_misc_set_padding(GTK_MISC(label), xpad, 0);
    // The label is registered on top and shown, but not packed. Each caller must put the returned
    // label into a box or table.
    dh_hookup_object(top, label, name);
    gtk_widget_show(label);
    return label;
}

// Returns a shown button registered on top but not yet placed; the callers hand it to
// gtk_dialog_add_action_widget. GTK_CAN_DEFAULT has to be set before gtk_widget_grab_default can
// work on it, as cancel_and_ok does with OK.
GtkWidget *stock_button(GtkWidget *top, const char *name, const char *stock)
{
    GtkWidget *button = gtk_button_new_from_stock(stock);
    GTK_WIDGET_SET_FLAGS(button, GTK_CAN_DEFAULT);
    dh_hookup_object(top, button, name);
    gtk_widget_show(button);
    return button;
}

// Packs the line without expanding, so extra height in the box goes to its other children.
GtkWidget *separator(GtkWidget *top, GtkWidget *box, const char *name)
{
    GtkWidget *sep = gtk_hseparator_new();
    dh_hookup_object(top, sep, name);
    dh_gtk_new_and_pack(sep, box, "", FALSE, TRUE, 0);
    return sep;
}

/* A modal dialog of ours; the caller destroys it. */
GtkWidget *modal_dialog(const char *name, const char *title)
{
    // The dialog is returned hidden. Callers fill it, connect its handlers and in some cases
    // preset its fields before they show it.
    GtkWidget *dialog = gtk_dialog_new();
    GTK_j_window_set_title(GTK_WINDOW(dialog), title);
    // While shown, a modal dialog keeps input from the program's other windows, so the list cannot
    // be clicked halfway through adding or editing a connection.
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    /* over the chooser, so that a click on the chooser cannot bury it */
    if (GtkWindow *parent = dh_dialog_parent())
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    // The dialog is registered on itself through the no_ref variant, because a widget that held a
    // counted reference to itself would never be finalised.
    dh_hookup_object_no_ref(dialog, dialog, name);
    dh_hookup_object(dialog, gtk_dialog_get_content_area(GTK_DIALOG(dialog)), "dialog-vbox");
    dh_hookup_object(dialog, gtk_dialog_get_action_area(GTK_DIALOG(dialog)), "dialog-action_area");
    return dialog;
}

// Finds the window from the clicked button, so one handler serves every dialog built with
// cancel_and_ok and needs no user data.
void destroy_toplevel(GtkButton *button, gpointer)
{
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(button)));
}

/* Cancel and OK of the small dialogs: Cancel closes, OK calls ok_handler. */
void cancel_and_ok(GtkWidget *dialog, const char *cancel_name, const char *ok_name, GCallback ok_handler,
                   gpointer ok_data)
{
    // gtk_dialog_add_action_widget attaches its own "clicked" handler, which emits the dialog's
    // response. Handlers run in the order they were connected, so the response goes out before
    // destroy_toplevel or ok_handler can destroy the dialog. Keep the add calls ahead of the
    // connects.
    GtkWidget *cancel = stock_button(dialog, cancel_name, GTK_STOCK_CANCEL);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), cancel, GTK_RESPONSE_CANCEL);
    GtkWidget *ok = stock_button(dialog, ok_name, GTK_STOCK_OK);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), ok, GTK_RESPONSE_OK);
    g_signal_connect(cancel, "clicked", G_CALLBACK(destroy_toplevel), nullptr);
    // Swapped, so ok_handler gets ok_data as its first argument: the dialog for
    // GTK_create_connection and GTK_add_tcp_server, but the path entry for GTK_add_file_server.
    // The pointer type passed must match the handler, since G_CALLBACK hides a mismatch from the
    // compiler.
    g_signal_connect_swapped(ok, "clicked", ok_handler, ok_data);
    /* Enter in a field that activates the default button means OK. */
    gtk_widget_grab_default(ok);
}

// One button of the column beside the list. The caller connects "clicked", because the handlers
// differ in whether they take the view, the dialog or nothing.
GtkWidget *connections_button(GtkWidget *top, GtkWidget *box, const char *name, const char *text)
{
    GtkWidget *button = GTK_j_button_new_with_mnemonic(text);
    GTK_WIDGET_SET_FLAGS(button, GTK_CAN_DEFAULT);
    dh_hookup_object(top, button, name);
    dh_gtk_new_and_add(button, box, "");
    return button;
}

// Builds by hand what a stock button would give, to pair the stock "yes" icon with a label of its
// own. The alignment's zero scales keep icon and text at their natural size, centred when the
// button is wider.
GtkWidget *connect_button(GtkWidget *top)
{
    GtkWidget *button = gtk_button_new();
    GTK_WIDGET_SET_FLAGS(button, GTK_CAN_DEFAULT);
    dh_hookup_object(top, button, "connectbutton1");
    GtkWidget *align = dh_gtk_new_and_add(gtk_alignment_new(0.5, 0.5, 0, 0), button, "");
    GtkWidget *hbox = dh_gtk_new_and_add(gtk_hbox_new(FALSE, 2), align, "");
    dh_gtk_new_and_pack(gtk_image_new_from_stock(GTK_STOCK_YES, GTK_ICON_SIZE_BUTTON), hbox, "", FALSE, FALSE,
                        0);
    GtkWidget *label = GTK_j_label_new_with_mnemonic("接続(_o)");
    // The label sits two containers deep inside the button, so its Alt+O is pointed at the button
    // explicitly.
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), button);
    dh_gtk_new_and_pack(label, hbox, "", FALSE, FALSE, 0);
    gtk_widget_show(button);
    return button;
}

} // namespace

// Builds the chooser and returns it hidden. Unlike the small dialogs it is neither modal nor given
// a transient parent here.
GtkWidget *create_Connections(void)
{
    GtkWidget *dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "GtkDelver");
    /* Room for a few connections with their whole addresses. */
    gtk_window_set_default_size(GTK_WINDOW(dialog), 560, 320);
    dh_hookup_object_no_ref(dialog, dialog, "Connections");
    GtkWidget *vbox = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    dh_hookup_object(dialog, vbox, "dialog-vbox1");

    GtkWidget *intro = aligned_label(
        dialog, "label1", "接続するサーバを選択するか、新しいサーバを設定してください．", 10, false);
    gtk_label_set_justify(GTK_LABEL(intro), GTK_JUSTIFY_LEFT);
    gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
    gtk_box_pack_start(GTK_BOX(vbox), intro, FALSE, FALSE, 0);
    separator(dialog, vbox, "hseparator1");

    // This row takes the spare height of the window. Inside it the scrolled list expands while the
    // button column does not, so enlarging the window enlarges the list.
    GtkWidget *hbox = gtk_hbox_new(FALSE, 0);
    dh_hookup_object(dialog, hbox, "hbox1");
    dh_gtk_new_and_pack(hbox, vbox, "", TRUE, TRUE, 5);

    GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    dh_hookup_object(dialog, scrolled, "scrolledwindow1");
    dh_gtk_new_and_pack(scrolled, hbox, "", TRUE, TRUE, 5);
    // The view gets neither a model nor columns here. The handlers read the CONN_COL_ columns of
    // its model, and GTK_delete_connection casts that model to GtkListStore, so such a store must
    // be attached before the buttons are used. Reordering by drag also relies on the model's
    // support, which GtkListStore has.
    GtkWidget *view = gtk_tree_view_new();
    gtk_tree_view_set_reorderable(GTK_TREE_VIEW(view), TRUE);
    dh_hookup_object(dialog, view, "ConnectionsTreeView");
    dh_gtk_new_and_add(view, scrolled, "");

    GtkWidget *buttons = gtk_vbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_START);
    gtk_box_set_spacing(GTK_BOX(buttons), 5);
    gtk_container_set_border_width(GTK_CONTAINER(buttons), 5);
    dh_hookup_object(dialog, buttons, "vbuttonbox1");
    dh_gtk_new_and_pack(buttons, hbox, "", FALSE, TRUE, 7);
    // The Alt keys in this window must stay distinct: A, E, D, S, P and W in this column, O on the
    // connect button, besides those of the stock buttons. On a clash GTK merely moves the focus
    // between the candidates instead of pressing one.
    GtkWidget *add = connections_button(dialog, buttons, "button1", "追加(_A)...");
    GtkWidget *edit = connections_button(dialog, buttons, "button2", "編集(_E)...");
    GtkWidget *del = connections_button(dialog, buttons, "button3", "削除(_D)");
    GtkWidget *def = connections_button(dialog, buttons, "button4", "デフォルトに設定(_S)");
    /* Alt+R belongs to the stock revert button, in English and Japanese alike. */
    GtkWidget *replay = connections_button(dialog, buttons, "ReplayButton", "記録の再生(_P)...");
    GtkWidget *watch = connections_button(dialog, buttons, "WatchButton", "観戦(_W)...");

    GtkWidget *actions = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
    dh_hookup_object(dialog, actions, "dialog-action_area1");
    gtk_button_box_set_layout(GTK_BUTTON_BOX(actions), GTK_BUTTONBOX_END);
    // Response 0 differs from GTK's predefined responses, which are negative, so a revert can be
    // told from Cancel and OK. The reloading itself is done by the "clicked" handler connected
    // below.
    GtkWidget *revert = stock_button(dialog, "revertbutton1", GTK_STOCK_REVERT_TO_SAVED);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), revert, 0);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), stock_button(dialog, "cancelbutton1", GTK_STOCK_CANCEL),
                                 GTK_RESPONSE_CANCEL);
    GtkWidget *connect = connect_button(dialog);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), connect, GTK_RESPONSE_OK);

    // GTK_add_connection takes no arguments, so a plain connect will do. The others are swapped so
    // that the view or the dialog arrives as their first argument in place of the button.
    g_signal_connect(add, "clicked", G_CALLBACK(GTK_add_connection), nullptr);
    g_signal_connect_swapped(edit, "clicked", G_CALLBACK(GTK_edit_connection), view);
    g_signal_connect_swapped(del, "clicked", G_CALLBACK(GTK_delete_connection), view);
    g_signal_connect_swapped(def, "clicked", G_CALLBACK(GTK_set_default_connection), view);
    g_signal_connect_swapped(replay, "clicked", G_CALLBACK(GTK_replay_choose), dialog);
    g_signal_connect_swapped(watch, "clicked", G_CALLBACK(GTK_watch_choose), dialog);
    g_signal_connect_swapped(revert, "clicked", G_CALLBACK(GTK_revert_connections), view);
    /* a double click (or Enter) on a row connects to it */
    g_signal_connect_swapped(view, "row-activated", G_CALLBACK(gtk_button_clicked), connect);

    // Done last because a button can become the default only once it is inside the window. Enter
    // then connects right away when the chooser opens.
    gtk_widget_grab_focus(connect);
    gtk_widget_grab_default(connect);
    return dialog;
}

// First of the two steps of adding or editing. GTK_create_connection reads the widgets by the
// names registered here and GTK_edit_connection fills them by the same names, so a renamed widget
// compiles but is no longer found at run time.
GtkWidget *create_AddConnection(void)
{
    GtkWidget *dialog = modal_dialog("AddConnection", "接続の追加");
    GtkWidget *vbox = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 5);

    gtk_box_pack_start(GTK_BOX(vbox),
                       aligned_label(dialog, "label9", "接続サーバ名を選択してください．", 10, false), FALSE,
                       FALSE, 0);
    GtkWidget *hbox5 = gtk_hbox_new(FALSE, 5);
    dh_hookup_object(dialog, hbox5, "hbox5");
    dh_gtk_new_and_pack(hbox5, vbox, "", TRUE, TRUE, 0);
    GtkWidget *label10 = aligned_label(dialog, "label10", "接続名(_N):", 0, true); /* Alt+C: Cancel */
    gtk_box_pack_start(GTK_BOX(hbox5), label10, FALSE, FALSE, 0);
    GtkWidget *name = gtk_entry_new();
    dh_hookup_object(dialog, name, "ConnectionName");
    // Enter in this field presses the window's default button, which cancel_and_ok makes OK.
    gtk_entry_set_activates_default(GTK_ENTRY(name), TRUE);
    dh_gtk_new_and_pack(name, hbox5, "", TRUE, TRUE, 0);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label10), name);

    separator(dialog, vbox, "hseparator2");
    GtkWidget *label3 =
        aligned_label(dialog, "label3", "接続したいサーバタイプを選択してください：", 0, false);
    gtk_label_set_line_wrap(GTK_LABEL(label3), TRUE);
    gtk_box_pack_start(GTK_BOX(vbox), label3, FALSE, FALSE, 0);

    GtkWidget *hbox3 = gtk_hbox_new(FALSE, 5);
    dh_hookup_object(dialog, hbox3, "hbox3");
    dh_gtk_new_and_pack(hbox3, vbox, "", TRUE, TRUE, 0);
    GtkWidget *label4 = aligned_label(dialog, "label4", "サーバタイプ(_S)：", 0, true);
    gtk_box_pack_start(GTK_BOX(hbox3), label4, FALSE, FALSE, 0);
    GtkWidget *combo = gtk_combo_new();
    // TRUE, FALSE: the value must be one from the list, and an empty one is not accepted.
    gtk_combo_set_value_in_list(GTK_COMBO(combo), TRUE, FALSE);
    // These three strings are keys as well as labels. GTK_create_connection compares them exactly
    // and kServerTypes maps schemes to them, so they bypass the locale wrappers and must be
    // changed in all three places together.
    GList *types = g_list_append(nullptr, (gpointer) "Local executable");
    types = g_list_append(types, (gpointer) "Remote machine");
    types = g_list_append(types, (gpointer) "Remote machine (TLS)");
    gtk_combo_set_popdown_strings(GTK_COMBO(combo), types);
    // The combo has built its own items from the strings by now. Just the list nodes are freed, as
    // the strings are literals.
    g_list_free(types);
    dh_hookup_object(dialog, combo, "combo1");
    dh_gtk_new_and_pack(combo, hbox3, "", TRUE, TRUE, 0);
    // The combo's inner entry is what gets registered as "ServerType", so the choice can be read
    // and set like any text entry. Turning off editing stops typing, but gtk_entry_set_text still
    // works, which GTK_edit_connection needs.
    GtkWidget *type = GTK_COMBO(combo)->entry;
    gtk_editable_set_editable(GTK_EDITABLE(type), FALSE);
    gtk_entry_set_activates_default(GTK_ENTRY(type), TRUE);
    dh_hookup_object(dialog, type, "ServerType");
    gtk_label_set_mnemonic_widget(GTK_LABEL(label4), type);

    separator(dialog, vbox, "hseparator3");
    GtkWidget *label14 = aligned_label(dialog, "label14", "トラブル解決", 0, false);
    gtk_label_set_line_wrap(GTK_LABEL(label14), TRUE);
    gtk_box_pack_start(GTK_BOX(vbox), label14, FALSE, FALSE, 0);
    // This switch is a negative: ticked means GTK_CONNECTION_SYNCHRONOUS is set, while the two
    // below set their flag for the feature they name.
    GtkWidget *async =
        GTK_j_check_button_new_with_mnemonic("非同期サポートを無効化する(_a) (待ち時間が長くなるでしょう)");
    dh_hookup_object(dialog, async, "DisableAsync");
    dh_gtk_new_and_pack(async, vbox, "", FALSE, FALSE, 0);
    GtkWidget *logging = GTK_j_check_button_new_with_mnemonic("ログ出力を有効にする(_l)");
    dh_hookup_object(dialog, logging, "EnableLogging");
    dh_gtk_new_and_pack(logging, vbox, "", FALSE, FALSE, 0);
    GtkWidget *recording = GTK_j_check_button_new_with_mnemonic("ゲームを記録する(_r)");
    dh_hookup_object(dialog, recording, "EnableRecording");
    dh_gtk_new_and_pack(recording, vbox, "", FALSE, FALSE, 0);

    // The handler gets the whole dialog because it reads several fields. It destroys the dialog
    // itself, and leaves it open when the name is refused.
    cancel_and_ok(dialog, "cancelbutton2", "okbutton2", G_CALLBACK(GTK_create_connection), dialog);
    return dialog;
}

// Serves both remote kinds: the TLS check button, not a separate dialog, decides whether "tcp" or
// "tls" is saved.
GtkWidget *create_RemoteMachine(void)
{
    GtkWidget *dialog = modal_dialog("RemoteMachine", "リモート接続設定");
    GtkWidget *table = gtk_table_new(2, 2, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(table), 5);
    gtk_table_set_row_spacings(GTK_TABLE(table), 5);
    gtk_table_set_col_spacings(GTK_TABLE(table), 5);
    dh_hookup_object(dialog, table, "table1");
    dh_gtk_new_and_pack(table, gtk_dialog_get_content_area(GTK_DIALOG(dialog)), "", TRUE, TRUE, 0);

    struct Row {
        const char *label_name, *text, *entry_name;
    };
    static const Row rows[] = {{"label11", "ホスト名(_H)：", "RemoteMachineHostname"},
                               {"label6", "ポート(_P)：", "RemoteMachinePort"}};
    // Row i lies between table lines i and i + 1, so the host takes 0 to 1 and the port 1 to 2.
    // Labels keep their natural width in column 0 and entries stretch in column 1. A further field
    // needs the loop bound and the table size raised along with rows.
    for (guint i = 0; i < 2; i++) {
        GtkWidget *label = aligned_label(dialog, rows[i].label_name, rows[i].text, 0, true);
        gtk_table_attach(GTK_TABLE(table), label, 0, 1, i, i + 1, GTK_FILL, GtkAttachOptions(0), 0, 0);
        GtkWidget *entry = gtk_entry_new();
        dh_hookup_object(dialog, entry, rows[i].entry_name);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        dh_gtk_new_and_attach2(entry, table, "", 1, 2, i, i + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                               GtkAttachOptions(0), 0, 0);
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    }
    GtkWidget *tls = GTK_j_check_button_new_with_mnemonic("TLSで暗号化する(_T)");
    dh_hookup_object(dialog, tls, "RemoteMachineTls");
    gtk_container_set_border_width(GTK_CONTAINER(tls), 5);
    dh_gtk_new_and_pack(tls, gtk_dialog_get_content_area(GTK_DIALOG(dialog)), "", FALSE, FALSE, 0);
    // Connected while the dialog is being built, so the handler also runs when
    // GTK_create_connection ticks the box from code. That gives a new TLS connection port 2701,
    // while a plain one starts with the port empty.
    g_signal_connect(tls, "toggled", G_CALLBACK(GTK_remote_tls_toggled), dialog);
    cancel_and_ok(dialog, "cancelbutton3", "okbutton3", G_CALLBACK(GTK_add_tcp_server), dialog);
    return dialog;
}

GtkWidget *create_LocalExecutable(void)
{
    GtkWidget *dialog = modal_dialog("LocalExecutable", "ローカル実行環境の設定");
    GtkWidget *vbox = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 5);
    gtk_box_pack_start(GTK_BOX(vbox),
                       aligned_label(dialog, "label12", "実行するサーバ名を入力してください．", 10, false),
                       FALSE, FALSE, 0);
    GtkWidget *hbox = gtk_hbox_new(FALSE, 5);
    dh_hookup_object(dialog, hbox, "hbox6");
    dh_gtk_new_and_pack(hbox, vbox, "", TRUE, TRUE, 0);
    GtkWidget *path = gtk_entry_new();
    dh_hookup_object(dialog, path, "LocalExecutablePath");
    gtk_entry_set_activates_default(GTK_ENTRY(path), TRUE);
    dh_gtk_new_and_pack(path, hbox, "", TRUE, TRUE, 0);
    GtkWidget *browse = GTK_j_button_new_with_mnemonic("選択(_B)...");
    dh_hookup_object(dialog, browse, "button6");
    dh_gtk_new_and_pack(browse, hbox, "", FALSE, FALSE, 0);
    // The browse handler gets the entry, which it uses both as the starting point of the file
    // chooser and as the place for the result.
    g_signal_connect_swapped(browse, "clicked", G_CALLBACK(GTK_browse_server_executable), path);
    // OK passes the entry, not the dialog. GTK_add_file_server finds the dialog again by the name
    // "LocalExecutable", so that name must match the one given to modal_dialog above.
    cancel_and_ok(dialog, "cancelbutton4", "okbutton4", G_CALLBACK(GTK_add_file_server), path);
    return dialog;
}
