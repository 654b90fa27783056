// Trust on first use, the unprotected-password warning and remembered user
// names. Texts are in the locale encoding, as everywhere in the shell.
#include "locale_conv.h"
#include "prxyclnt.h"
#include "secure.h"
#include "shell.h"
#include "support.h"
#include "winGTK.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

// Asks the user before a connection goes ahead on a certificate that does not verify, or before a
// password travels unencrypted. Both questions build a warning with the same helpers, run it, and
// take any answer but an explicit accept as a refusal. The password question and the user name
// functions work on the row of GTK_connections that GTK_current_connection refers to, and what
// they store there goes into the profile when the list is next saved. Loopback hosts need no
// password question; that test is reached through this pointer.
int (*GTK_host_is_loopback)(const char *host) = GTK_resolves_to_loopback;

namespace {

// Text that does not convert from the locale still comes back, with replacement characters for the
// bad bytes, so callers need no null check. The result is theirs to g_free.
gchar *to_utf8(const char *locale_text)
{
    gchar *utf8 = g_locale_to_utf8(locale_text, -1, nullptr, nullptr, nullptr);
    return utf8 ? utf8 : g_utf8_make_valid(locale_text, -1);
}

// A row reference turns invalid once its row is deleted, so it is tested on every use. iter may be
// used only after a true return.
bool current_row(GtkTreeIter *iter)
{
    if (!GTK_current_connection || !gtk_tree_row_reference_valid(GTK_current_connection))
        return false;
    GtkTreePath *path = gtk_tree_row_reference_get_path(GTK_current_connection);
    bool ok = gtk_tree_model_get_iter(GTK_TREE_MODEL(GTK_connections), iter, path);
    gtk_tree_path_free(path);
    return ok;
}

/* The host part of "host:port" or "[v6]:port". */
std::string host_of(const char *address)
{
    // The brackets are dropped, since the resolver wants a bare address: "[::1]:4000" gives "::1".
    // Without a closing bracket the text is handled like any other.
    if (address[0] == '[') {
        if (const char *end = std::strchr(address, ']'))
            return std::string(address + 1, end);
    }
    // The last colon starts the port: "localhost:4000" gives "localhost".
    const char *colon = std::strrchr(address, ':');
    return colon ? std::string(address, colon) : std::string(address);
}

bool is_loopback(const struct sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        /* ::ffff:127.x.y.z */
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

GtkWidget *warning_dialog(const char *name, const char *title, const char *text)
{
    // The text may hold percent signs from an address or a connection name, so it is passed as an
    // argument to "%s", never as the format itself. No buttons are made here; each caller adds
    // those its question allows.
    gchar *utf8 = to_utf8(text);
    GtkWidget *dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", utf8);
    g_free(utf8);
    gtk_widget_set_name(dialog, name);
    GTK_j_window_set_title(GTK_WINDOW(dialog), title);
    return dialog;
}

GtkWidget *add_button(GtkWidget *dialog, const char *mnemonic, gint response)
{
    gchar *utf8 = to_utf8(mnemonic);
    GtkWidget *button = gtk_dialog_add_button(GTK_DIALOG(dialog), utf8, response);
    g_free(utf8);
    return button;
}

/* One line for each reason the certificate does not verify. */
std::string reasons(const char *hostport, unsigned problems)
{
    // The problems are bits that can be set together, so one certificate may yield several lines.
    std::string out;
    if (problems & PROXY_CLNT_CERT_EXPIRED)
        out += "・証明書の有効期限が切れています．\n";
    if (problems & PROXY_CLNT_CERT_NOT_YET_VALID)
        out += "・証明書はまだ有効ではありません（有効期間の開始前です）．\n";
    if (problems & PROXY_CLNT_CERT_OTHER_HOST)
        out += "・証明書のホスト名が接続先（" + host_of(hostport) + "）と一致しません．\n";
    if (problems & PROXY_CLNT_CERT_UNKNOWN_ISSUER)
        out += "・証明書の発行者が信頼されていません（自己署名の証明書など）．\n";
    if (problems & PROXY_CLNT_CERT_OTHER_PROBLEM)
        out += "・証明書を検証できませんでした（失効している，署名が安全でないなど）．\n";
    return out;
}

void follow_toggle(GtkToggleButton *check, gpointer button)
{
    gtk_widget_set_sensitive(GTK_WIDGET(button), gtk_toggle_button_get_active(check));
}

} // namespace

int GTK_resolves_to_loopback(const char *host)
{
    // Asking for one socket type keeps the resolver from listing each address once per type.
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    // A name that does not resolve counts as not loopback, which leads to the warning rather than
    // past it.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return 0;
    bool all = true;
    for (struct addrinfo *ai = found; ai; ai = ai->ai_next)
        all = all && is_loopback(ai->ai_addr);
    freeaddrinfo(found);
    return all;
}

int GTK_proxy_clnt_certhandler(const char *hostport, const char *fingerprint, unsigned problems)
{
    /* Two lines of sixteen pairs read more easily than one of thirty-two. */
    std::string shown(fingerprint);
    // Sixteen pairs with their separators take 16 * 3 = 48 characters, so index 47 is the
    // separator after the sixteenth pair; the line break replaces it and the length stays the
    // same.
    if (shown.size() > 48)
        shown[47] = '\n';
    /* A certificate outside its validity is not the server's to vouch for
     * any more (or not yet): there is nothing the user could check. */
    const bool out_of_time = problems & PROXY_CLNT_CERT_OUT_OF_TIME;
    gchar *text =
        out_of_time
            ? g_strdup_printf("%s の証明書を確認できませんでした．\n\n%s\n"
                              "有効期間外の証明書は信頼できないため，接続できません．"
                              "サーバの管理者に証明書の更新を依頼してください．\n\n"
                              "SHA-256 指紋：\n%s",
                              hostport, reasons(hostport, problems).c_str(), shown.c_str())
            : g_strdup_printf("%s の証明書を確認できませんでした．\n\n%s\n"
                              "初めて接続するサーバなら，管理者から知らされた指紋と下の指紋が一致することを"
                              "確かめてください．\n\n"
                              "SHA-256 指紋：\n%s\n\n"
                              "信頼すると，この証明書を %s のものとして記憶し，次回からは確認しません．"
                              "証明書が変わった場合は接続を拒否します．",
                              hostport, reasons(hostport, problems).c_str(), shown.c_str(), hostport);
    GtkWidget *dialog = warning_dialog("CertificateDialog", "GtkDelver: 証明書の確認", text);
    g_free(text);
    add_button(dialog, "接続しない(_C)", GTK_RESPONSE_CANCEL);
    if (!out_of_time)
        add_button(dialog, "信頼して接続(_T)", GTK_RESPONSE_ACCEPT);
    /* Declining is what a stray Enter does. */
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The validity test is repeated here, so acceptance does not depend on the missing button
    // alone.
    const bool accepted = dh_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT && !out_of_time;
    gtk_widget_destroy(dialog);
    return accepted;
}

bool GTK_password_may_be_sent(void)
{
    GtkTreeIter iter;
    // With no current row there is no scheme to judge and nowhere to keep a consent, so no
    // question is asked.
    if (!current_row(&iter))
        return true;
    gchar *name, *scheme, *address;
    gulong flags;
    gtk_tree_model_get(GTK_TREE_MODEL(GTK_connections), &iter, CONN_COL_NAME, &name, CONN_COL_SCHEME, &scheme,
                       CONN_COL_ADDRESS, &address, CONN_COL_FLAGS, &flags, -1);
    // The loopback test stands last because it may wait on the resolver; another scheme or an
    // earlier consent settles the matter without it. A row with no scheme is not "tcp" and passes.
    bool allowed = !scheme || std::strcmp(scheme, "tcp") || (flags & GTK_CONNECTION_PLAIN_PASSWORD) ||
                   GTK_host_is_loopback(host_of(address ? address : "").c_str());
    if (!allowed) {
        gchar *text =
            g_strdup_printf("接続「%s」（%s）は暗号化されていません．\n\n"
                            "このままパスワードを送ると，経路上の誰でも読み取ることができます．"
                            "サーバがTLSに対応していれば，接続の設定で「TLSで暗号化する」を選んでください．",
                            name ? name : "", address ? address : "");
        GtkWidget *dialog = warning_dialog("PlainPasswordWarning", "GtkDelver: パスワードの警告", text);
        g_free(text);
        gchar *label = to_utf8("この接続では暗号化せずにパスワードを送ることを許可する(_A)");
        GtkWidget *check = gtk_check_button_new_with_mnemonic(label);
        g_free(label);
        gtk_widget_set_name(check, "AllowPlainPassword");
        // Lets code that holds only the dialog find the check box.
        g_object_set_data(G_OBJECT(dialog), "AllowPlainPassword", check);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), check, FALSE, FALSE, 6);
        gtk_widget_show(check);
        add_button(dialog, "送信しない(_C)", GTK_RESPONSE_CANCEL);
        GtkWidget *send = add_button(dialog, "送信する(_S)", GTK_RESPONSE_ACCEPT);
        // "toggled" fires only on a change, so the button has to start out matching the unticked
        // box.
        gtk_widget_set_sensitive(send, FALSE);
        g_signal_connect(check, "toggled", G_CALLBACK(follow_toggle), send);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        // The box belongs to the dialog, so its state is read before the dialog is destroyed.
        allowed = dh_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT &&
                  gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
        gtk_widget_destroy(dialog);
        // The row is looked up again because the list may have changed while the dialog ran.
        if (allowed && current_row(&iter))
            gtk_list_store_set(GTK_connections, &iter, CONN_COL_FLAGS,
                               gulong(flags | GTK_CONNECTION_PLAIN_PASSWORD), -1);
    }
    g_free(name);
    g_free(scheme);
    g_free(address);
    return allowed;
}

gchar *GTK_current_connection_user(void)
{
    GtkTreeIter iter;
    // Stays null when there is no current row or the row has no name stored.
    gchar *user = nullptr;
    if (current_row(&iter))
        gtk_tree_model_get(GTK_TREE_MODEL(GTK_connections), &iter, CONN_COL_USER, &user, -1);
    return user;
}

void GTK_current_connection_remember_user(const char *user)
{
    GtkTreeIter iter;
    // The list store copies the string, so the caller keeps its own. Without a current row nothing
    // is remembered.
    if (current_row(&iter))
        gtk_list_store_set(GTK_connections, &iter, CONN_COL_USER, user && *user ? user : nullptr, -1);
}
