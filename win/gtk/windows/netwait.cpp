// Waiting for the game server with the windows alive. The transports wait
// through GTK_wait_fd, which runs the main loop until the descriptor is
// ready, the attempt is cancelled or its limit passes; no call goes to the
// server meanwhile, as a packet may be half read. While the client waits
// for the player, a watch on the session notices a server that hung up.
#include "netwait.h"
#include "prxyclnt.h"
#include "support.h"
#include "winGTK.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

int exiting;

namespace {

int server_waits; // nesting of GTK_wait_fd
guint session_watch;
bool session_over; // the game has ended: the server may go as it likes

struct Wait {
    bool ready = false, timed_out = false;
    guint fd_source = 0, timer = 0;
};

gboolean fd_ready(gint, GIOCondition, gpointer data)
{
    auto *w = static_cast<Wait *>(data);
    w->ready = true;
    w->fd_source = 0;
    return G_SOURCE_REMOVE;
}

gboolean limit_passed(gpointer data)
{
    auto *w = static_cast<Wait *>(data);
    w->timed_out = true;
    w->timer = 0;
    return G_SOURCE_REMOVE;
}

/* The player closed the main window or chose Quit while the server keeps
 * us waiting: the server cannot ask its own question now, so we ask. */
void ask_quit_while_waiting()
{
    exiting = 0;
    gchar *utf8 = g_locale_to_utf8("ゲームサーバの応答を待っています．\n\nゲームを終了しますか？", -1,
                                   nullptr, nullptr, nullptr);
    GtkWidget *dialog =
        gtk_message_dialog_new(main_window ? GTK_WINDOW(main_window) : nullptr, GTK_DIALOG_MODAL,
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", utf8 ? utf8 : "");
    g_free(utf8);
    gtk_widget_set_name(dialog, "QuitWhileWaiting");
    const gint answer = dh_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (answer == GTK_RESPONSE_YES)
        std::exit(1);
}

/* Bytes still to be read before the end: a socket says so through a peek,
 * a pipe through its count. -1 when the connection failed. */
int unread(int fd)
{
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0)
        return int(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 1; // nothing has ended yet
    if (errno != ENOTSOCK)
        return -1;
    int count = 0;
    return ioctl(fd, FIONREAD, &count) < 0 ? -1 : count;
}

gboolean session_event(gint fd, GIOCondition, gpointer)
{
    if (server_waits > 0 || session_over)
        return G_SOURCE_CONTINUE; // the read under way meets the end itself
    session_watch = 0;
    // In sub-protocol 2 the server goes on sending while we wait (replies
    // to our calls, calls it needs no answer to): bytes left behind are a
    // normal end when the game's end is among them.
    if (unread(fd) < 0) {
        dhext_error(DHEXT_ERR_COMMS, "Read from proxy interface failed");
        return G_SOURCE_REMOVE;
    }
    const int finished = win_proxy_clnt_peer_finished();
    // The game is over and the server gone: what we still serve of its
    // last calls may fail to reach it, which is no lost connection.
    if (finished > 0)
        GTK_session_over();
    if (finished != 0)
        return G_SOURCE_REMOVE;
    dhext_error(DHEXT_ERR_COMMS, "Read from proxy interface failed");
    return G_SOURCE_REMOVE;
}

} // namespace

int GTK_wait_fd(int fd, short events, int timeout_ms)
{
    Wait w;
    w.fd_source = g_unix_fd_add(fd, GIOCondition(events | G_IO_HUP | G_IO_ERR), fd_ready, &w);
    if (timeout_ms >= 0)
        w.timer = g_timeout_add(guint(timeout_ms), limit_passed, &w);
    server_waits++;
    dhext_rpc_held++;
    while (!w.ready && !w.timed_out && !proxy_clnt_cancelled()) {
        gtk_main_iteration();
        if (exiting && GTK_initialized && !w.ready)
            ask_quit_while_waiting();
    }
    dhext_rpc_held--;
    server_waits--;
    if (w.fd_source)
        g_source_remove(w.fd_source);
    if (w.timer)
        g_source_remove(w.timer);
    if (w.ready)
        return 1;
    return w.timed_out ? 0 : -1;
}

int GTK_waiting_for_server(void)
{
    return server_waits > 0;
}

void GTK_watch_session(void)
{
    const int fd = proxy_clnt_session_fd();
    if (session_watch || session_over || fd < 0)
        return;
    // A socket whose peer has gone shows POLLRDHUP (it stays readable for
    // the end of file); a pipe shows a hang-up.
    session_watch = g_unix_fd_add(fd, GIOCondition(G_IO_HUP | G_IO_ERR | POLLRDHUP), session_event, nullptr);
}

void GTK_session_over(void)
{
    session_over = true;
    if (session_watch)
        g_source_remove(session_watch);
    session_watch = 0;
}

int GTK_session_is_over(void)
{
    return session_over;
}
