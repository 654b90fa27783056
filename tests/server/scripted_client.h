/* A headless front end for whole games: a window_ext_procs table that
 * answers jumbra from a script, driven through the real client library
 * over pipes to a real `jumbra --proxy`. Each game runs in a child process
 * of its own, since the client library keeps one session per process; the
 * child sends back one line per window call it served. */
#ifndef SCRIPTED_CLIENT_H
#define SCRIPTED_CLIENT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "proxycb.h"
#include "prxyclnt.h"

namespace scripted {

// Plays a game against a real server process and brings back a text log of what happened. play()
// forks a child that starts the server on two pipes and runs the client loop; play_in_child()
// forks one too but leaves connecting and looping to the caller's session. In the child the
// library calls the functions of the procs table, which take their answers from a Script through
// the pointer S and append lines through L, so both must be set before the library runs. The
// finished log crosses a pipe as newline-separated text, and collect_child() in the test process
// splits it into a Result. The script is used up in the child's copy of memory, so nothing but the
// log comes back to the test.
struct Script {
    // next_key() takes these from the front. An empty queue means the script is over, which also
    // makes yn_function() agree to "Really save".
    std::deque<int> keys;                             /* dhgetch / dh_poskey */
    // Searched in list order for the first part contained in the question, so a more specific part
    // belongs before a general one, and a question expected twice needs two entries.
    std::vector<std::pair<std::string, int>> answers; /* yn: query part -> key, used once each */
    std::deque<std::string> lines;                    /* getlin */
    std::deque<std::string> extcmds;                  /* get_ext_cmd, by name */
    // Three cases: no entry left lets select_menu() pick the first item it can, an empty entry
    // cancels, and other entries name the item ids. Menus shown with how == 0 take no entry.
    std::deque<std::vector<int>> menu_picks;          /* select_menu: items to pick; empty = cancel */
    int role = -1, race = -1, gend = -1, align = -1;  /* player_selection answer */
    bool leave_at_selection = false;
    long interface_mode = 3;  /* what init_dhwindows asks for */
    bool synchronous = false; /* ask for sub-protocol 1 */
    std::string name = "Tester";
    std::string config;                                              /* sent by send_config_file */
    // Like the other two hooks it runs in the forked child: what it writes to captured variables
    // is lost to the test, so findings have to go into log.
    std::function<void(std::vector<std::string> &log)> at_init;      /* extra callbacks */
    std::function<void(std::vector<std::string> &log)> at_key;       /* before every key is given */
    std::function<void(std::vector<std::string> &log)> at_selection; /* while choosing the character */
    // A click is pending while click_x >= 0. dh_poskey() alone delivers it; dhgetch() goes
    // straight to the keys.
    int click_x = -1, click_y = -1; /* a map click instead of the first key */
    std::string connection_log;     /* file for the client's connection log */
    // A folder given here is left in place after the game, so that several games can share it, and
    // its owner removes it. A fresh one is deleted by run_child().
    std::string data_home;          /* the server's XDG_DATA_HOME; fresh if empty */
};

struct Result {
    std::vector<std::string> log; /* one line per window call, and notes */
    // The exit code, or 100 plus the signal number: a server ended by SIGTERM (15) gives 115. It
    // stays -1 when the log has no server_status line, as for a session of play_in_child() that
    // notes none.
    int server_status = -1;
    bool exited = false; /* exit_dhwindows was called */
    // Set by the exact line "handshake ok". run_child() writes it; a session given to
    // play_in_child() has to note it itself.
    bool handshake = false;

    bool has(const std::string &prefix) const { return count(prefix) > 0; }
    // Matches from the start of each line and not by whole words: "putstr 1" counts "putstr 1 0
    // Hi" and "putstr 12 0 Hi" alike, so end the prefix with a space where a number must match
    // exactly.
    int count(const std::string &prefix) const
    {
        int n = 0;
        for (const auto &l : log)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::vector<std::string> lines(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const auto &l : log)
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    std::string all() const
    {
        std::string s;
        for (const auto &l : log)
            s += l + "\n";
        return s;
    }
};

namespace detail {

/* Removes a data folder a test made for the server, saved games, score lists and all. */
inline void remove_home(const std::string &home)
{
    // The error_code overload reports a failure here instead of throwing, so a folder that is
    // partly gone cannot end a test from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

// The window procedures are plain function pointers with no context argument, so the script and
// the log reach them through these globals. They point at locals of the child's run, which outlive
// the calls the library makes.
inline Script *S;
inline std::vector<std::string> *L;
// Ends the iteration loops: exit_dhwindows() sets it while a call is being served, and the loop
// sees it before it would wait for another.
inline bool exited;
inline int keys_given;
// Storage behind the pointer select_menu() hands out. It must outlive that call, hence a global;
// the next select_menu() clears it.
inline std::vector<proxy_mi> picks;
// Null-terminated, since init_dhwindows() passes on the bare array without a count.
inline char *capv[] = {const_cast<char *>("color"), const_cast<char *>("hilite_pet"),
                       const_cast<char *>("perm_invent"), nullptr};

// One note should hold one line. The log is joined with newlines on its way to the test, so text
// with a newline inside arrives there as two entries.
inline void note(const std::string &s)
{
    L->push_back(s);
}
inline std::string num(long v)
{
    return std::to_string(v);
}

inline int init_dhwindows(int *argc, char **argv, char ***cv)
{
    std::string a = "init_dhwindows";
    for (int i = 0; i < *argc; ++i)
        a += std::string(" ") + argv[i];
    note(a);
    *cv = capv;
    // Sent from inside the window call and ahead of at_init, so the hook runs with the interface
    // mode already given.
    proxy_cb_interface_mode(static_cast<unsigned long>(S->interface_mode));
    if (S->at_init)
        S->at_init(*L);
    return 1;
}
inline int player_selection(int *role, int *race, int *gend, int *align)
{
    // Logged before the four values are overwritten, so the line shows what the game proposed and
    // not what the script chose.
    note("player_selection " + num(*role) + " " + num(*race) + " " + num(*gend) + " " + num(*align));
    *role = S->role;
    *race = S->race;
    *gend = S->gend;
    *align = S->align;
    if (S->at_selection)
        S->at_selection(*L);
    return S->leave_at_selection;
}
inline char *askname()
{
    note("askname");
    // A heap copy of its own, so the caller gets no pointer into the Script's string; getlin()
    // does the same.
    return strdup(S->name.c_str());
}
inline void exit_dhwindows(const char *str)
{
    note(std::string("exit_dhwindows ") + str);
    exited = true;
    proxy_exit_client_services();
}
inline int create_dhwindow(int type)
{
    // Window ids count up from 1 and are not reused within a process, so an id in the log means
    // the same window throughout.
    static int next = 1;
    note("create_dhwindow " + num(type) + " -> " + num(next));
    return next++;
}
inline void clear_dhwindow(int w, int r, int c, int l)
{
    note("clear_dhwindow " + num(w) + " " + num(r) + " " + num(c) + " " + num(l));
}
inline void display_dhwindow(int w, int b)
{
    note("display_dhwindow " + num(w) + " " + num(b));
}
inline void destroy_dhwindow(int w)
{
    note("destroy_dhwindow " + num(w));
}
inline void curs(int w, int x, int y)
{
    note("curs " + num(w) + " " + num(x) + " " + num(y));
}
inline void putstr(int w, int attr, const char *s)
{
    note("putstr " + num(w) + " " + num(attr) + " " + s);
}
// Reads the file through the library's callback until it is exhausted and logs just the count and
// the first line. The count is of reads, so a line longer than the 4095 characters that fit in buf
// counts more than once.
inline void display_file(int fh)
{
    char buf[4096];
    int lines = 0;
    std::string first;
    while (proxy_cb_dlbh_fgets(buf, sizeof buf, fh)) {
        if (!lines++)
            first = buf;
    }
    // The newline that fgets leaves would split the note in two.
    if (!first.empty() && first.back() == '\n')
        first.pop_back();
    note("display_file " + num(fh) + " lines " + num(lines) + " first " + first);
}
inline void start_menu(int w)
{
    note("start_menu " + num(w));
}
inline void add_menu(int w, int glyph, int id, int ch, int gch, int attr, const char *str, int pre)
{
    // select_menu() parses this line back and expects window, glyph and id as the first three
    // numbers. Change their order here and the sscanf there must follow.
    note("add_menu " + num(w) + " " + num(glyph) + " " + num(id) + " " + num(ch) + " " + num(gch) + " " +
         num(attr) + " " + num(pre) + " " + str);
}
inline void end_menu(int w, const char *prompt)
{
    note(std::string("end_menu ") + num(w) + " " + prompt);
}
// Returns the number of items picked with *sel pointing at them, 0 for a menu that is just shown,
// or -1 for a cancelled one. Without a scripted pick it works out the first usable item from the
// log that start_menu() and add_menu() wrote.
inline int select_menu(int w, int how, proxy_mi **sel)
{
    note("select_menu " + num(w) + " " + num(how));
    picks.clear();
    *sel = nullptr;
    if (how == 0)
        return 0;
    if (!S->menu_picks.empty()) {
        // Copied before the pop, which destroys the queue's own vector.
        auto want = S->menu_picks.front();
        S->menu_picks.pop_front();
        if (want.empty())
            return -1;
        for (int item : want)
            picks.push_back({item, -1});
    } else {
        /* pick the first item that can be picked: our ids are positive */
        for (auto it = L->rbegin(); it != L->rend(); ++it) {
            if (it->compare(0, 11, "start_menu ") == 0)
                break;
        }
        // Goes through the whole log, and every start_menu of this window resets the choice, so
        // the window's latest menu wins. Items with id 0 are passed over: after "add_menu 4 90 0
        // ..." and "add_menu 4 91 7 ..." the pick for window 4 is 7.
        int first = -1;
        bool in_menu = false;
        for (const auto &l : *L) {
            if (l == "start_menu " + num(w)) {
                in_menu = true;
                first = -1;
            } else if (in_menu && l.compare(0, 9, "add_menu ") == 0 && first < 0) {
                int ww, glyph, id;
                // in_menu stays true once set, so the ww == w test is what keeps out items added
                // to other windows later in the log.
                if (std::sscanf(l.c_str(), "add_menu %d %d %d", &ww, &glyph, &id) == 3 && ww == w && id > 0)
                    first = id;
            }
        }
        // A menu of headings alone has nothing to pick and is answered as cancelled.
        if (first < 0)
            return -1;
        picks.push_back({first, -1});
    }
    *sel = picks.data();
    std::string s = "select_menu = ";
    for (auto &p : picks)
        s += num(p.item) + " ";
    note(s);
    return int(picks.size());
}
inline int message_menu(int, int, const char *m)
{
    note(std::string("message_menu ") + m);
    return 0;
}
inline void update_inventory()
{
    note("update_inventory");
}
inline void cliparound(int x, int y)
{
    note("cliparound " + num(x) + " " + num(y));
}
inline void print_glyph(int w, int x, int y, int g)
{
    note("print_glyph " + num(w) + " " + num(x) + " " + num(y) + " " + num(g));
}
inline void raw_print(const char *s)
{
    note(std::string("raw_print ") + s);
}
inline int next_key()
{
    // The hook comes before the key is taken, and runs as well for the 'S' given after the
    // script's end, so a hook meant to act once must remember that itself.
    if (S->at_key)
        S->at_key(*L);
    ++keys_given;
    if (!S->keys.empty()) {
        int k = S->keys.front();
        S->keys.pop_front();
        return k;
    }
    return 'S'; /* the script is over: save and leave */
}
inline int dhgetch()
{
    int k = next_key();
    note("dhgetch = " + num(k));
    return k;
}
inline int dh_poskey(int *x, int *y, int *mod)
{
    // A click is told from a key by the return value 0, with the position in x and y; a key comes
    // back as itself with all three outputs zeroed. The click goes out ahead of any scripted key,
    // and without a call to at_key.
    if (S->click_x >= 0) {
        *x = S->click_x;
        *y = S->click_y;
        *mod = 1;
        S->click_x = -1;
        note("dh_poskey = click " + num(*x) + " " + num(*y));
        return 0;
    }
    int k = next_key();
    *x = *y = *mod = 0;
    note("dh_poskey = " + num(k));
    return k;
}
inline void dhbell()
{
    note("dhbell");
}
// Picks the answer in this order: a matching script entry, 'y' to saving once the keys are used
// up, '.' for a direction, the question's default, and Escape (27) if it has none. The answer is
// logged with the question, so a test can check both.
inline char yn_function(const char *query, const char *resp, int def, int *)
{
    std::string q = query;
    int answer = -1;
    for (auto it = S->answers.begin(); it != S->answers.end(); ++it)
        if (q.find(it->first) != std::string::npos) {
            answer = it->second;
            // Erasing invalidates the iterator, so the loop has to be left right after it.
            S->answers.erase(it);
            break;
        }
    if (answer < 0) {
        // The condition on the keys keeps a save question in mid-script from being agreed to by
        // itself; there the default applies. The text is English, so a game in another language
        // needs its own entry in answers.
        if (S->keys.empty() && q.find("Really save") != std::string::npos)
            answer = 'y';
        else if (q.find("In what direction") != std::string::npos)
            answer = '.';
        else
            answer = def ? def : 27;
    }
    note(std::string("yn_function ") + query + " [" + resp + "] " + num(def) + " = " + num(answer));
    return char(answer);
}
inline char *getlin(const char *query)
{
    std::string s = S->lines.empty() ? "" : S->lines.front();
    if (!S->lines.empty())
        S->lines.pop_front();
    note(std::string("getlin ") + query + " = " + s);
    return strdup(s.c_str());
}
// Turns the scripted name into its index in the list the library returns, since the call is
// answered by number. It gives -1 when no name is left or the list does not hold it.
inline int get_ext_cmd()
{
    int idx = -1;
    if (!S->extcmds.empty()) {
        std::string want = S->extcmds.front();
        S->extcmds.pop_front();
        if (auto *list = proxy_cb_get_extended_commands()) {
            for (unsigned i = 0; i < list->n_commands; ++i)
                if (want == list->commands[i])
                    idx = int(i);
            // The list belongs to this function once received. want is a separate copy, and idx a
            // number, so nothing points into the list after this.
            proxy_cb_free_extended_commands(list);
        }
    }
    note("get_ext_cmd = " + num(idx));
    return idx;
}
inline void number_pad(int s)
{
    note("number_pad " + num(s));
}
inline void delay_output()
{
    note("delay_output");
}
inline int outrip(int w, char *s)
{
    note(std::string("outrip ") + num(w) + " " + s);
    return 1;
}
inline void preference_update(const char *o, const char *v)
{
    note(std::string("preference_update ") + o + " " + v);
}
inline void status(int reconfig, int nv, const char **values)
{
    std::string s = reconfig ? "status reconfig" : "status values";
    for (int i = 0; i < nv; ++i)
        s += std::string(" ") + values[i];
    note(s);
}
// Writes one cell line per glyph (layer, column, row, glyph), then a summary with the total. A
// layer starting at row 3 whose third row starts at column 10 gives its second glyph as "cell 0 11
// 5 ...": 10 + 1 and 3 + 2.
inline void print_glyph_layered(int w, int nl, proxy_glyph_layer *layers)
{
    int glyphs = 0;
    std::string s = "print_glyph_layered " + num(w) + " " + num(nl);
    for (int l = 0; l < nl; ++l)
        for (int r = 0; r < layers[l].nr; ++r) {
            glyphs += layers[l].rows[r].ng;
            for (int g = 0; g < layers[l].rows[r].ng; ++g)
                L->push_back("cell " + num(l) + " " + num(layers[l].rows[r].start + g) + " " +
                             num(layers[l].start + r) + " " + num(layers[l].rows[r].glyphs[g]));
        }
    note(s + " glyphs " + num(glyphs));
}
inline void send_config_file(int fh)
{
    note("send_config_file " + num(fh));
    // Element size 1 makes the count a number of bytes. With an empty config no write is made at
    // all.
    if (!S->config.empty())
        proxy_cb_dlbh_fwrite(S->config.data(), 1, int(S->config.size()), fh);
}

// Filled in by position, so the entries must keep the order of the members of window_ext_procs;
// nullptr marks a call this front end does not provide. raw_print stands in two neighbouring
// slots.
inline const window_ext_procs procs = {"scripted",
                                       init_dhwindows,
                                       player_selection,
                                       askname,
                                       nullptr,
                                       exit_dhwindows,
                                       nullptr,
                                       nullptr,
                                       create_dhwindow,
                                       clear_dhwindow,
                                       display_dhwindow,
                                       destroy_dhwindow,
                                       curs,
                                       putstr,
                                       display_file,
                                       start_menu,
                                       add_menu,
                                       end_menu,
                                       select_menu,
                                       message_menu,
                                       update_inventory,
                                       nullptr,
                                       nullptr,
                                       cliparound,
                                       nullptr,
                                       print_glyph,
                                       raw_print,
                                       raw_print,
                                       dhgetch,
                                       dh_poskey,
                                       dhbell,
                                       nullptr,
                                       yn_function,
                                       getlin,
                                       get_ext_cmd,
                                       number_pad,
                                       delay_output,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       outrip,
                                       preference_update,
                                       status,
                                       print_glyph_layered,
                                       send_config_file};

/* The game, in the child. Writes the log to fd and exits. */
[[noreturn]] inline void run_child(Script &script, const std::vector<std::string> &server_args, int fd)
{
    // Declared before the server starts and reached through L from every callback. It is written
    // to fd only at the very end, so a child killed earlier leaves the test an empty log.
    std::vector<std::string> log;
    S = &script;
    L = &log;
    // A game that hangs is ended by SIGALRM after two minutes, so the test fails instead of
    // waiting for ever. The alarm is not inherited by the server forked below.
    alarm(120);
    int to_server[2], from_server[2];
    // _exit() here and below, because this is a forked copy of the test program: its exit handlers
    // and buffered output belong to the parent.
    if (pipe(to_server) || pipe(from_server))
        _exit(3);
    std::string home = script.data_home;
    if (home.empty()) {
        char tmpl[] = "/tmp/jumbra-home-XXXXXX";
        home = mkdtemp(tmpl) ? tmpl : "/nonexistent";
    }
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", home.c_str(), 1); /* saved games stay out of the user's */
        dup2(to_server[0], 0);
        dup2(from_server[1], 1);
        // A server holding the write end of its own standard input would never see that input end.
        close(to_server[1]);
        close(from_server[0]);
        std::vector<char *> argv = {const_cast<char *>(JUMBRA_BINARY), const_cast<char *>("--proxy")};
        for (const auto &a : server_args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(JUMBRA_BINARY, argv.data());
        _exit(127);
    }
    // Without closing the server's ends, the client would hold from_server open for writing itself
    // and would not notice that the server has gone.
    close(to_server[0]);
    close(from_server[1]);
    proxy_clnt_set_errhandler([](const char *text) { L->push_back(std::string("error ") + text); });
    proxy_svc_set_ext_procs(nullptr, &procs);
    // Static, because the log callback is a lambda without captures, as a plain function pointer
    // requires, and can reach no local variable.
    static FILE *conn_log;
    if (!script.connection_log.empty() && (conn_log = std::fopen(script.connection_log.c_str(), "w")))
        win_proxy_clnt_log_open(
            [](void *, void *buf, unsigned len) { return int(std::fwrite(buf, 1, len, conn_log)); }, nullptr);
    win_proxy_clnt_set_flags(PROXY_CLNT_SYNCHRONOUS, script.synchronous ? PROXY_CLNT_SYNCHRONOUS : 0);
    if (win_proxy_clnt_init(client_read_file, reinterpret_cast<void *>(intptr_t(from_server[0])),
                            client_write_file, reinterpret_cast<void *>(intptr_t(to_server[1])))) {
        log.push_back("handshake ok");
        // Tells which protocol the script asked for; it is not read back from the connection.
        log.push_back(std::string("protocol ") + (script.synchronous ? "1" : "2"));
        while (!exited && win_proxy_clnt_iteration() >= 0) {
        }
    }
    // Taken away from the library before the file is closed, so that nothing is written to a
    // closed FILE.
    win_proxy_clnt_log_open(nullptr, nullptr);
    if (conn_log)
        std::fclose(conn_log);
    // Must come before waitpid(): a server still waiting for input ends when its pipe closes,
    // whereas waiting for it first could last until the alarm.
    close(to_server[1]);
    close(from_server[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // After the server has been reaped, since until then it may still be writing its files there.
    if (script.data_home.empty())
        remove_home(home);
    log.push_back("server_status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status)));
    std::string all;
    for (auto &l : log)
        all += l + "\n";
    // A pipe may take less than the whole log at once, so the rest is offered again from where the
    // last write stopped.
    for (size_t off = 0; off < all.size();) {
        ssize_t n = write(fd, all.data() + off, all.size() - off);
        if (n <= 0)
            break;
        off += size_t(n);
    }
    _exit(0);
}

/* A child's log written to fd, read to its end (the child reaped): the
 * lines and what they tell. */
inline Result collect_child(pid_t pid, int fd)
{
    Result r;
    std::string all;
    char buf[65536];
    // Read to the end before waitpid(): a child whose log is larger than the pipe's buffer blocks
    // in write() until someone reads, and would not exit.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        all.append(buf, size_t(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // The newline that ends the log makes no empty entry: "a\nb\n" gives "a" at 0 and "b" at 2,
    // then pos is 4, the size. A last line cut off without its newline is still kept.
    for (size_t pos = 0; pos < all.size();) {
        size_t nl = all.find('\n', pos);
        r.log.push_back(all.substr(pos, nl - pos));
        pos = nl == std::string::npos ? all.size() : nl + 1;
    }
    for (const auto &l : r.log) {
        if (l.compare(0, 14, "server_status ") == 0)
            r.server_status = std::atoi(l.c_str() + 14);
        if (l.compare(0, 15, "exit_dhwindows ") == 0 || l == "exit_dhwindows")
            r.exited = true;
        if (l == "handshake ok")
            r.handshake = true;
    }
    return r;
}

} // namespace detail

// server_args follow --proxy on the server's command line. If no pipe can be made, the default
// Result comes back, with an empty log and status -1.
inline Result play(Script script, const std::vector<std::string> &server_args = {})
{
    int fds[2];
    Result r;
    if (pipe(fds))
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Does not return, so the child cannot fall through into the parent's part below.
        detail::run_child(script, server_args, fds[1]);
    }
    // The parent's own copy of the write end has to go, or collect_child() would never reach the
    // end of the log.
    close(fds[1]);
    return detail::collect_child(pid, fds[0]);
}

/* A session of the client library in a child process of its own (the
 * library holds one session per process): session() connects and plays it
 * with the scripted front end, noting into the log, which comes back. */
template <class F> Result play_in_child(Script script, F session)
{
    int fds[2];
    if (pipe(fds))
        return Result{};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<std::string> log;
        // The same setup as in run_child(), to be done before session() touches the library.
        detail::S = &script;
        detail::L = &log;
        alarm(60);
        proxy_clnt_set_errhandler(
            [](const char *text) { detail::L->push_back(std::string("error ") + text); });
        proxy_svc_set_ext_procs(nullptr, &detail::procs);
        // Runs in the child, so assignments it makes through captured references change the
        // child's copies and leave the test's variables as they were.
        session();
        std::string all;
        for (auto &l : log)
            all += l + "\n";
        if (write(fds[1], all.data(), all.size()) < 0)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    return detail::collect_child(pid, fds[0]);
}

/* Serves the game's calls until it ends or the connection does. */
inline void serve_to_the_end()
{
    // exited is tested first, so no further call is waited for once the game has said goodbye.
    while (!detail::exited && win_proxy_clnt_iteration() >= 0) {
    }
}

/* A TCP connection to a port on 127.0.0.1 from a source address of 127/8
 * (the loopback takes them all: many clients from one machine), or -1. */
inline int connect_from(const char *source, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, source, &me.sin_addr);
    // Binding before connect() is what fixes the source address; the port is left 0 for the system
    // to choose.
    if (bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me) < 0) {
        close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* A TCP connection to a port on 127.0.0.1, or -1. */
inline int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    // The descriptor is the caller's to close.
    return fd;
}

} // namespace scripted

#endif
