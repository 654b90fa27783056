/* The server side of DhExt for one game. The RPC engine is one per process,
 * so a session owns the process while it runs; the listener forks a child
 * per connection for that reason. */
#include "session.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "accounts.h"
#include "ack_line.h"
#include "archive.h"
#include "dhxdr.h"
#include "files.h"
#include "game.h"
#include "i18n.h"
#include "log.h"
#include "options.h"
#include "platform.h"
#include "proxycb.h"
#include "proxycom.h"
#include "scores.h"
#include "shutdown.h"
#include "tls_session.h"
#include "watch.h"
#include "wire.h"
#include "www.h"

namespace jumbra {

namespace {

/* Our callbacks that answer with nothing but also draw nothing the client
 * would have to answer: flush_screen, doredraw, interface_mode,
 * set_option_mod_status. The others that have no results (inventory,
 * options menu, quit, score) make calls of their own that wait for
 * answers, so the client must be waiting for us meanwhile. */
constexpr uint32_t SERVER_ASYNC_MASK = (1u << (EXT_CID_FLUSH_SCREEN - 1)) | (1u << (EXT_CID_DOREDRAW - 1)) |
                                       (1u << (EXT_CID_INTERFACE_MODE - 1)) |
                                       (1u << (EXT_CID_SET_OPTION_MOD_STATUS - 1));

struct Session;
// The callbacks receive only a request and a reply, so they find their game here. serve_stream
// sets it after the handshake and clears it before the session is destroyed.
Session *current;

bool peer_lost;
bool draining;          /* the game is over; the peer hanging up is expected */
int idle_limit_ms = -1; /* how long a read waits for the client once the game runs */
bool idled_out;         /* the client said nothing for that long */
bool login_refused;
volatile sig_atomic_t handshake_late; /* the handshake's deadline has passed */

// Other classes of error are only logged and the game goes on. While draining even a broken stream
// is ignored, so peer_lost keeps the value it had before.
void engine_error(int err_class, const char *text)
{
    if (draining)
        return;
    std::fprintf(stderr, "jumbra: %s\n", text);
    /* A broken stream or a reply we cannot make sense of ends the game. */
    if (err_class == DHEXT_ERR_COMMS || err_class == DHEXT_ERR_PROTOCOL)
        peer_lost = true;
}

int fd_read(void *handle, void *buf, unsigned len)
{
    int fd = int(reinterpret_cast<intptr_t>(handle));
    if (!wait_for_client(fd))
        return -1;
    ssize_t n = plat_read(fd, buf, len);
    return n < 0 ? -1 : int(n);
}

// A write of zero bytes counts as a failure too; a short write is passed on as its count.
int fd_write(void *handle, void *buf, unsigned len)
{
    ssize_t n = plat_write(int(reinterpret_cast<intptr_t>(handle)), buf, len);
    return n > 0 ? int(n) : -1;
}

// The wire structures want char pointers without const. The result borrows the string's own
// buffer, so the string must outlive the call and must not be changed meanwhile.
char *cstr(const std::string &s)
{
    return const_cast<char *>(s.c_str());
}

/* The window procedures of the client, called over the wire. Once the peer
 * is gone every call answers at once with a neutral value. */
class RpcUi : public Ui {
public:
    // Both are kept as references. Session passes its own files member, which is declared before
    // ui and so lives longer.
    RpcUi(FileServer &files, const ServerConfig &cfg) : files_(files), cfg_(cfg) {}
    bool lost() const override { return peer_lost; }

    bool init_windows() override
    {
        std::vector<std::string> args = {"jumbra"};
        args.insert(args.end(), cfg_.args.begin(), cfg_.args.end());
        std::vector<char *> argv;
        // The loop takes references, since a copy would leave argv pointing at strings already
        // gone. args must not grow after this.
        for (auto &a : args)
            argv.push_back(cstr(a));
        proxy_init_dhwindow_req req{int(argv.size()), argv.data()};
        proxy_init_dhwindow_res res{};
        bool ok = call(EXT_FID_INIT_DHWINDOWS, 1, DHEXT_PARAM_CODEC, proxy_xdr_proxy_init_dhwindow_req, &req,
                       1, DHEXT_PARAM_CODEC, proxy_xdr_proxy_init_dhwindow_res, &res);
        bool inited = ok && res.inited;
        // Freed on both paths; res starts zeroed, so there is nothing stale in it if the call was
        // never sent.
        dhext_xdr_free(proxy_xdr_proxy_init_dhwindow_res, &res);
        return inited;
    }
    // The four values go out as the present choice and come back in the same variables. A failed
    // call returns true, the same answer as a player who leaves, so the game does not wait for a
    // choice that cannot come.
    bool player_selection(int &role, int &race, int &gend, int &align) override
    {
        int exiting = 1;
        if (!call(EXT_FID_PLAYER_SELECTION, 4, DHEXT_PARAM_INT, role, DHEXT_PARAM_INT, race, DHEXT_PARAM_INT,
                  gend, DHEXT_PARAM_INT, align, 5, DHEXT_PARAM_INT_OUT, &role, DHEXT_PARAM_INT_OUT, &race,
                  DHEXT_PARAM_INT_OUT, &gend, DHEXT_PARAM_INT_OUT, &align, DHEXT_PARAM_BOOL_OUT, &exiting))
            return true;
        return exiting != 0;
    }
    std::string askname() override { return call_string(EXT_FID_ASKNAME, nullptr); }
    void exit_windows(const std::string &text) override
    {
        call(EXT_FID_EXIT_DHWINDOWS, 1, DHEXT_PARAM_STRING, text.c_str(), 0);
    }
    int create_window(int type) override
    {
        int win = -1;
        if (!call(EXT_FID_CREATE_DHWINDOW, 1, DHEXT_PARAM_INT, type, 1, DHEXT_PARAM_INT_OUT, &win))
            return -1;
        return win;
    }
    void clear_window(int win, int rows, int cols, int layers) override
    {
        call(EXT_FID_CLEAR_DHWINDOW, 4, DHEXT_PARAM_INT, win, DHEXT_PARAM_INT, rows, DHEXT_PARAM_INT, cols,
             DHEXT_PARAM_INT, layers, 0);
    }
    void display_window(int win, bool blocking) override
    {
        call(EXT_FID_DISPLAY_DHWINDOW, 2, DHEXT_PARAM_INT, win, DHEXT_PARAM_BOOL, int(blocking), 0);
    }
    void destroy_window(int win) override { call(EXT_FID_DESTROY_DHWINDOW, 1, DHEXT_PARAM_INT, win, 0); }
    void curs(int win, int x, int y) override
    {
        call(EXT_FID_CURS, 3, DHEXT_PARAM_INT, win, DHEXT_PARAM_INT, x, DHEXT_PARAM_INT, y, 0);
    }
    void putstr(int win, int attr, const std::string &text) override
    {
        call(EXT_FID_PUTSTR, 3, DHEXT_PARAM_INT, win, DHEXT_PARAM_INT, attr, DHEXT_PARAM_STRING, text.c_str(),
             0);
    }
    // Only a handle goes to the client, which reads the text through the file callbacks while this
    // call is waiting. The handle is therefore closed after the call and not before. False means
    // the file could not be opened; a lost peer still gives true.
    bool display_file(const std::string &name) override
    {
        int fh = files_.open(name, "r");
        if (fh < 0)
            return false;
        call(EXT_FID_DISPLAY_FILE, 1, DHEXT_PARAM_INT, fh, 0);
        files_.close(fh);
        return true;
    }
    void start_menu(int win) override { call(EXT_FID_START_MENU, 1, DHEXT_PARAM_INT, win, 0); }
    void add_menu(int win, int glyph, int id, int ch, int gch, int attr, const std::string &text,
                  bool preselected) override
    {
        call(EXT_FID_ADD_MENU, 8, DHEXT_PARAM_INT, win, DHEXT_PARAM_INT, glyph, DHEXT_PARAM_INT, id,
             DHEXT_PARAM_INT, ch, DHEXT_PARAM_INT, gch, DHEXT_PARAM_INT, attr, DHEXT_PARAM_STRING,
             text.c_str(), DHEXT_PARAM_BOOL, int(preselected), 0);
    }
    void end_menu(int win, const std::string &prompt) override
    {
        call(EXT_FID_END_MENU, 2, DHEXT_PARAM_INT, win, DHEXT_PARAM_STRING, prompt.c_str(), 0);
    }
    // picks is emptied first, so after a failure the caller sees no picks and -1. The return value
    // is the client's own retval, kept apart from the number of items copied.
    int select_menu(int win, int how, std::vector<MenuPick> &picks) override
    {
        proxy_select_menu_res res{};
        picks.clear();
        if (!call(EXT_FID_SELECT_MENU, 2, DHEXT_PARAM_INT, win, DHEXT_PARAM_INT, how, 1, DHEXT_PARAM_CODEC,
                  proxy_xdr_proxy_select_menu_res, &res)) {
            dhext_xdr_free(proxy_xdr_proxy_select_menu_res, &res);
            return -1;
        }
        for (int i = 0; i < res.n; ++i)
            picks.push_back({res.selected[i].item, int(res.selected[i].count)});
        int n = res.retval;
        dhext_xdr_free(proxy_xdr_proxy_select_menu_res, &res);
        return n;
    }
    void update_inventory() override { call(EXT_FID_UPDATE_INVENTORY, 0, 0); }
    void cliparound(int x, int y) override
    {
        call(EXT_FID_CLIPAROUND, 2, DHEXT_PARAM_INT, x, DHEXT_PARAM_INT, y, 0);
    }
    void print_glyph(int win, int x, int y, int glyph) override
    {
        call(EXT_FID_PRINT_GLYPH, 4, DHEXT_PARAM_INT, win, DHEXT_PARAM_INT, x, DHEXT_PARAM_INT, y,
             DHEXT_PARAM_INT, glyph, 0);
    }
    void print_glyph_layered(int win, const std::vector<GlyphLayer> &layers) override
    {
        // Sized for all layers at once: wl stores pointers into these inner vectors, and each is
        // filled completely before its data() is taken. Growing one later could move its rows and
        // leave the wire structure pointing at freed memory.
        std::vector<std::vector<proxy_glyph_row>> rows(layers.size());
        std::vector<proxy_glyph_layer> wl;
        for (size_t l = 0; l < layers.size(); ++l) {
            for (const GlyphRun &r : layers[l].rows)
                rows[l].push_back({r.start, int(r.glyphs.size()), const_cast<int *>(r.glyphs.data())});
            wl.push_back({layers[l].start, int(rows[l].size()), rows[l].data()});
        }
        proxy_print_glyph_layered_req req{win, int(wl.size()), wl.data()};
        call(EXT_FID_PRINT_GLYPH_LAYERED, 1, DHEXT_PARAM_CODEC, proxy_xdr_proxy_print_glyph_layered_req, &req,
             0);
    }
    // 27 is the neutral key here and in poskey and yn_function. It is returned as a constant on
    // failure, because a call that broke off may already have written to the variable.
    int getch() override
    {
        int key = 27;
        if (!call(EXT_FID_DHGETCH, 0, 1, DHEXT_PARAM_INT_OUT, &key))
            return 27;
        return key;
    }
    PosKey poskey() override
    {
        PosKey k{27, 0, 0, 0};
        if (!call(EXT_FID_DH_POSKEY, 0, 4, DHEXT_PARAM_INT_OUT, &k.key, DHEXT_PARAM_INT_OUT, &k.x,
                  DHEXT_PARAM_INT_OUT, &k.y, DHEXT_PARAM_INT_OUT, &k.mod))
            return {27, 0, 0, 0};
        return k;
    }
    void bell() override { call(EXT_FID_DHBELL, 0, 0); }
    int yn_function(const std::string &query, const std::string &resp, int def) override
    {
        int key = 27, count = 0;
        if (!call(EXT_FID_YN_FUNCTION, 3, DHEXT_PARAM_STRING, query.c_str(), DHEXT_PARAM_STRING, resp.c_str(),
                  DHEXT_PARAM_INT, def, 2, DHEXT_PARAM_INT_OUT, &key, DHEXT_PARAM_INT_OUT, &count))
            return 27;
        // Only the low byte of the key is the answer: 377 (0x179) becomes 121, the letter y. The
        // count the client sends along has to be received but is not used.
        return key & 0xff;
    }
    std::string getlin(const std::string &query) override
    {
        return call_string(EXT_FID_GETLIN, query.c_str());
    }
    int get_ext_cmd() override
    {
        int cmd = -1;
        if (!call(EXT_FID_GET_EXT_CMD, 0, 1, DHEXT_PARAM_INT_OUT, &cmd))
            return -1;
        return cmd;
    }
    void number_pad(int state) override { call(EXT_FID_NUMBER_PAD, 1, DHEXT_PARAM_INT, state, 0); }
    void delay_output() override { call(EXT_FID_DELAY_OUTPUT, 0, 0); }
    bool outrip(int win, const std::string &text) override
    {
        int res = 0;
        if (!call(EXT_FID_OUTRIP, 2, DHEXT_PARAM_INT, win, DHEXT_PARAM_STRING, text.c_str(), 1,
                  DHEXT_PARAM_BOOL_OUT, &res))
            return false;
        return res != 0;
    }
    void preference_update(const std::string &option, const std::string &value) override
    {
        call(EXT_FID_PREFERENCE_UPDATE, 2, DHEXT_PARAM_STRING, option.c_str(), DHEXT_PARAM_STRING,
             value.c_str(), 0);
    }
    void status(bool reconfig, const std::vector<std::string> &values) override
    {
        // Holds pointers only; the texts stay in the caller's vector, which outlives the call
        // below.
        std::vector<char *> v;
        for (const auto &s : values)
            v.push_back(cstr(s));
        proxy_status_req req{int(reconfig), int(v.size()), v.data()};
        call(EXT_FID_STATUS, 1, DHEXT_PARAM_CODEC, proxy_xdr_proxy_status_req, &req, 0);
    }
    void raw_print(const std::string &text, bool bold) override
    {
        call(bold ? EXT_FID_RAW_PRINT_BOLD : EXT_FID_RAW_PRINT, 1, DHEXT_PARAM_STRING, text.c_str(), 0);
    }
    void get_event() override { call(EXT_FID_GET_DH_EVENT, 0, 0); }
    void suspend(const std::string &text) override
    {
        call(EXT_FID_SUSPEND_DHWINDOWS, 1, DHEXT_PARAM_STRING, text.c_str(), 0);
    }
    void resume() override { call(EXT_FID_RESUME_DHWINDOWS, 0, 0); }
    void mark_synch() override { call(EXT_FID_MARK_SYNCH, 0, 0); }
    void wait_synch() override { call(EXT_FID_WAIT_SYNCH, 0, 0); }
    int message_menu(int let, int how, const std::string &mesg) override
    {
        int r = 0;
        if (!call(EXT_FID_MESSAGE_MENU, 3, DHEXT_PARAM_INT, let, DHEXT_PARAM_INT, how, DHEXT_PARAM_STRING,
                  mesg.c_str(), 1, DHEXT_PARAM_INT_OUT, &r))
            return 0;
        return r;
    }
    int doprev_message() override
    {
        int r = 0;
        // The result needs no check, as r stays 0 when nothing is sent.
        call(EXT_FID_DOPREV_MESSAGE, 0, 1, DHEXT_PARAM_INT_OUT, &r);
        return r;
    }
    void update_positionbar(const std::string &text) override
    {
        call(EXT_FID_UPDATE_POSITIONBAR, 1, DHEXT_PARAM_STRING, text.c_str(), 0);
    }
    void start_screen() override { call(EXT_FID_START_SCREEN, 0, 0); }
    void end_screen() override { call(EXT_FID_END_SCREEN, 0, 0); }
    std::string get_color_string() override { return call_string(EXT_FID_GET_COLOR_STRING, nullptr); }
    void change_color(int color, long rgb, bool reverse) override
    {
        call(EXT_FID_CHANGE_COLOR, 3, DHEXT_PARAM_INT, color, DHEXT_PARAM_LONG, rgb, DHEXT_PARAM_BOOL,
             reverse ? 1 : 0, 0);
    }
    void change_background(bool white) override
    {
        call(EXT_FID_CHANGE_BACKGROUND, 1, DHEXT_PARAM_BOOL, white ? 1 : 0, 0);
    }
    int set_font_name(int win, const std::string &font) override
    {
        // Preset to -1, which is what the caller gets when the call is never sent.
        int r = -1;
        call(EXT_FID_SET_FONT_NAME, 2, DHEXT_PARAM_INT, win, DHEXT_PARAM_STRING, font.c_str(), 1,
             DHEXT_PARAM_INT_OUT, &r);
        return r;
    }
    /* The client writes its configuration file into a handle of ours. */
    std::string receive_config()
    {
        int fh = files_.open_sink();
        // The client's writes arrive as cb_dlbh_fwrite callbacks while this call waits, so the
        // whole text has been collected when it returns. With a lost peer nothing is sent and the
        // collected text is whatever the sink already holds.
        call(EXT_FID_SEND_CONFIG_FILE, 1, DHEXT_PARAM_INT, fh, 0);
        std::string got = files_.received(fh);
        files_.close(fh);
        return got;
    }

private:
    FileServer &files_;
    const ServerConfig &cfg_;

    /* Every call goes through here, so nothing is sent once the peer is gone. */
    template <class... Args> bool call(unsigned short id, Args... args)
    {
        // The arguments are a count of inputs, a type tag and value for each, then a count of
        // outputs with a tag and pointer for each. Counts, tags and values must agree, or the
        // engine reads the list wrongly.
        if (peer_lost)
            return false;
        watch_game_before_call(id);
        // peer_lost is looked at again because engine_error may set it while the call is waiting.
        // A call counts as done only when the peer is still there afterwards.
        return dhext_rpc(id, args...) && !peer_lost;
    }
    // A null arg selects the form without inputs, as askname uses it; an empty string is still
    // sent as a real argument. The received string is ours to free, also when the call failed, and
    // a null result becomes an empty string.
    std::string call_string(unsigned short id, const char *arg)
    {
        char *s = nullptr;
        bool ok = arg ? call(id, 1, DHEXT_PARAM_STRING, arg, 1, DHEXT_PARAM_STRING_OUT, &s)
                      : call(id, 0, 1, DHEXT_PARAM_STRING_OUT, &s);
        std::string out = ok && s ? s : "";
        std::free(s);
        return ok ? out : "";
    }
};

/* Everything the callbacks need. */
struct Session {
    const ServerConfig &cfg;
    // Members are built in this order and destroyed in reverse. ui refers to files, and game is
    // given ui and options, so game must stay the last of the four.
    FileServer files;
    Options options;
    RpcUi ui;
    Game game;
    // Overwritten by serve_stream with the version the handshake settled on.
    int protocol = 2;
    // Keeps exit_windows from going out twice, once from cb_quit_game and again at the end of
    // serve_stream.
    bool windows_closed = false; /* exit_windows has gone out */
    Session(const ServerConfig &c, uint64_t seed)
        : cfg(c), files(c.data_dir), ui(files, c), game(ui, options, seed)
    {}
};

} // namespace

bool wait_for_client(int fd)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    const nfds_t n = p[1].fd >= 0 ? 2 : 1;
    for (;;) {
        /* looked at after every wake and before the client's bytes: a stop
         * that came with them is not left for a later read */
        if (stop_asked() != Stop::None)
            return false;
        int r = poll(p, n, idle_limit_ms > 0 ? idle_limit_ms : -1);
        if (r < 0 && errno == EINTR) {
            if (handshake_late)
                return false;
            continue;
        }
        if (r == 0) {
            idled_out = true;
            return false;
        }
        if (stop_asked() != Stop::None)
            return false;
        return true; /* bytes, or an error the read reports */
    }
}

/* ---- the handshake ---- */

static void send_error(const char *mesg)
{
    char *tags[] = {const_cast<char *>("mesg")};
    char *values[] = {const_cast<char *>(mesg)};
    // One tag with its value at the same index. The arrays live on the stack, which is enough
    // because the line is written before the function returns.
    dhext_line line{const_cast<char *>("Error"), 1, tags, values};
    dhext_subprotocol0_write_line(&line);
}

/* The client's acknowledgement. A user name in another script than ours
 * comes as the UTF-8 our client's login dialog sends, which the line
 * syntax itself does not take: such a line is read again from its bytes,
 * and what is left of it dropped from the stream. */
static dhext_line *read_ack()
{
    if (dhext_line *line = dhext_subprotocol0_read_line())
        return line;
    int n = 0;
    const void *raw = dhext_subprotocol0_get_failed_packet(&n);
    dhext_line *line = raw && n > 0 ? ack_line_utf8(static_cast<const char *>(raw), size_t(n)) : nullptr;
    if (line)
        for (int c = 0; c != '\n' && c != -1;)
            c = dhext_io_getc(dhext_connection.rs);
    return line;
}

/* Equal strings, in time that does not depend on where they differ. */
static bool same_secret(const char *a, const std::string &b)
{
    // The loop always runs over the configured string b, so its length does not follow the
    // client's input. Against "abc" the input "ab" sets diff at once by its length and then
    // compares 0 with c. A longer input is caught by the length alone.
    size_t n = std::strlen(a);
    unsigned diff = unsigned(n != b.size());
    for (size_t i = 0; i < b.size(); ++i)
        diff |= unsigned(static_cast<unsigned char>(i < n ? a[i] : 0) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

static std::string hello_text, ack_windowtype; /* for watchers' recordings */
static Login handshake_login; /* with accounts: who logged in, or a new name to offer an account */

/* The handshake's deadline has passed: the read under way gives up. A read
 * that does not (one inside a TLS session may go on) ends the game at the
 * next tick. */
static void on_handshake_deadline(int)
{
    if (handshake_late)
        _exit(GAME_FAILED);
    handshake_late = 1;
    alarm(2);
}

static int handshake(const ServerConfig &cfg, const std::string &peer)
{
    handshake_login = Login{};
    std::vector<std::string> t = {"game", "standard", "version", "protocols"};
    std::vector<std::string> v = {"Umbra", "1.0", UMBRA_VERSION, cfg.protocols};
    if (cfg.auth || cfg.accounts) {
        t.push_back("authmethods");
        v.push_back("1");
    }
    std::vector<char *> tags, values;
    for (size_t i = 0; i < t.size(); ++i) {
        tags.push_back(cstr(t[i]));
        values.push_back(cstr(v[i]));
    }
    dhext_line hello{const_cast<char *>("DhExt"), int(t.size()), tags.data(), values.data()};
    hello_text = watch_line_text(hello);
    if (!dhext_subprotocol0_write_line(&hello)) {
        std::fprintf(stderr, "jumbra: cannot send the announcement\n");
        return 0;
    }
    dhext_line *ack = read_ack();
    if (!ack) {
        std::fprintf(stderr, "jumbra: no acknowledgement from the client\n");
        return 0;
    }
    std::unique_ptr<dhext_line, void (*)(dhext_line *)> hold(ack, dhext_subprotocol0_free_line);
    if (std::strcmp(ack->type, "Error") == 0) {
        const char *m = dhext_line_value(ack, "mesg");
        std::fprintf(stderr, "jumbra: the client refused: %s\n", m ? m : "(no reason)");
        return 0;
    }
    const char *proto = dhext_line_value(ack, "protocol");
    ack_windowtype = dhext_line_value(ack, "windowtype") ? dhext_line_value(ack, "windowtype") : "";
    if (std::strcmp(ack->type, "Ack") != 0 || !proto) {
        std::fprintf(stderr, "jumbra: malformed acknowledgement\n");
        send_error(wire_text("Malformed acknowledgement"));
        return 0;
    }
    int p = std::atoi(proto);
    if ((p != 1 && p != 2) || !dhext_list_offers(cfg.protocols.c_str(), char('0' + p)) ||
        std::to_string(p) != proto) {
        std::fprintf(stderr, "jumbra: the client chose a protocol we did not offer (%s)\n", proto);
        send_error(wire_text("Unsupported protocol"));
        return 0;
    }
    if (cfg.auth || cfg.accounts) {
        const char *method = dhext_line_value(ack, "authmethod");
        const char *user = dhext_line_value(ack, "username"), *pass = dhext_line_value(ack, "password");
        /* Both compared in full whatever the first gives, and the answer
         * held back alike for right and wrong after wrong logins. */
        bool right_user = same_secret(user ? user : "", cfg.user);
        bool right_pass = same_secret(pass ? pass : "", cfg.password);
        bool good = method && std::strcmp(method, "1") == 0 && user && pass && (right_user & right_pass);
        std::string account = user ? user : "";
        if (cfg.accounts && !account_name(account).empty())
            account = account_name(account); /* one name however it is composed */
        const LoginTurn turn = gate_login_turn(account, cfg.login_delay_ms);
        if (turn.later) {
            gate_log_login("login put off (too many failed logins)", account, peer, -1);
            send_error(wire_text("Too many failed logins on this server; try again later"));
            return 0;
        }
        if (turn.wait_ms > 0)
            poll(nullptr, 0, turn.wait_ms);
        if (handshake_late)
            return 0; /* cut short by the deadline: no answer before the wait is over */
        if (cfg.accounts) {
            handshake_login = account_login(user ? user : "", pass ? pass : "", cfg.open_registration);
            good = method && std::strcmp(method, "1") == 0 && handshake_login.kind != Login::Refused;
        }
        gate_login_checked(account, good);
        if (!good) {
            gate_log_login("authorization failed", account, peer, turn.wait_ms);
            send_error(wire_text("Authorization failed"));
            login_refused = true;
            return 0;
        }
    }
    return p;
}

/* ---- the callbacks ---- */

namespace {

// In each callback rq is read with the _OUT tags and rp is filled with the plain ones, in the
// order the client expects. Variables start with a failure value, so a request that cannot be
// decoded still gets an answer.
#define CB(name) void cb_##name(unsigned short, DhExtXdr *rq, DhExtXdr *rp)

/* A reply only where the client waits for one. */
void empty_reply(unsigned short id, DhExtXdr *rp)
{
    // Bit id - 1 stands for callback id, so flush_screen with id 8 is bit 7. The literal ids
    // passed in must match the EXT_CID constants in the callback table. An unwanted reply, or a
    // missing one, would put both sides out of step.
    if (!(dhext_async_mode() && (SERVER_ASYNC_MASK >> (id - 1) & 1)))
        dhext_rpc_params(rp, 0);
}

CB(display_inventory)
{
    (void)rq;
    // The inventory is drawn by window calls made from inside this callback, so the reply follows
    // only when they are done.
    current->game.display_inventory();
    empty_reply(1, rp);
}

CB(dlbh_fopen)
{
    char *name = nullptr, *mode = nullptr;
    int fh = -1;
    // The two strings are allocated by the decoder and freed below whether or not decoding worked;
    // they start as null because freeing null does nothing. The handle stays -1 if the request is
    // unreadable.
    if (dhext_rpc_params(rq, 2, DHEXT_PARAM_STRING_OUT, &name, DHEXT_PARAM_STRING_OUT, &mode))
        fh = current->files.open(name, mode);
    std::free(name);
    std::free(mode);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, fh);
}

// The length comes before the handle, as in cb_dlbh_fread, while cb_dlbh_fwrite has the handle
// first. The line is sent as a C string.
CB(dlbh_fgets)
{
    int len = 0, fh = -1;
    std::string line;
    if (dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &len, DHEXT_PARAM_INT_OUT, &fh))
        current->files.gets(fh, len, line);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_STRING, line.c_str());
}

CB(dlbh_fread)
{
    int count = 0, fh = -1;
    std::string data;
    bool ok = dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &count, DHEXT_PARAM_INT_OUT, &fh) &&
              current->files.read(fh, count, data);
    // Sent with its length, so zero bytes in the file survive, unlike in cb_dlbh_fgets. The first
    // value separates a failed read from one that gave no data.
    dhext_rpc_params(rp, 2, DHEXT_PARAM_INT, ok ? 0 : -1, DHEXT_PARAM_BYTES, data.data(), int(data.size()));
}

CB(dlbh_fwrite)
{
    int fh = -1, len = 0;
    char *data = nullptr;
    bool ok = dhext_rpc_params(rq, 2, DHEXT_PARAM_INT_OUT, &fh, DHEXT_PARAM_BYTES_OUT, &data, &len) &&
              current->files.write(fh, std::string(data ? data : "", size_t(len)));
    std::free(data);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, ok ? 0 : -1);
}

CB(dlbh_fclose)
{
    // Both start at -1, so an undecodable request closes nothing and reports failure.
    int fh = -1, r = -1;
    if (dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &fh))
        r = current->files.close(fh);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, r);
}

CB(dlbh_fmd5sum)
{
    char *name = nullptr;
    std::string digest;
    bool ok = dhext_rpc_params(rq, 1, DHEXT_PARAM_STRING_OUT, &name) && current->files.md5(name, digest);
    // Only a file that was found and summed is reported to the watching side. This must stay ahead
    // of the free, because name is still used here.
    if (ok)
        watch_game_file(name, current->files.path_of(name));
    std::free(name);
    dhext_rpc_params(rp, 2, DHEXT_PARAM_INT, ok ? 0 : -1, DHEXT_PARAM_STRING, digest.c_str());
}

CB(flush_screen)
{
    (void)rq;
    current->game.flush();
    empty_reply(8, rp);
}

CB(doredraw)
{
    (void)rq;
    current->game.redraw();
    empty_reply(9, rp);
}

CB(interface_mode)
{
    long mode = 0;
    // An undecodable request leaves the mode as it was.
    if (dhext_rpc_params(rq, 1, DHEXT_PARAM_LONG_OUT, &mode))
        current->game.interface_mode = int(mode);
    empty_reply(10, rp);
}

CB(parse_options)
{
    char *opts = nullptr;
    int r = -1;
    if (dhext_rpc_params(rq, 1, DHEXT_PARAM_STRING_OUT, &opts))
        r = current->options.parse(opts);
    std::free(opts);
    // Done even when parse reports an error, so the game still learns of changes that were taken
    // before it. What take_changed returns is exactly what the game is told.
    current->game.options_from_client(current->options.take_changed());
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, r);
}

CB(get_option)
{
    char *name = nullptr;
    std::string value;
    if (dhext_rpc_params(rq, 1, DHEXT_PARAM_STRING_OUT, &name))
        value = current->options.get(name);
    // name is freed only after the lookup; an unreadable request is answered with an empty value.
    std::free(name);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_STRING, value.c_str());
}

CB(get_player_choices)
{
    (void)rq;
    // These vectors hold pointers to the translated texts and are lent to res, so they must stay
    // alive until the reply is encoded. Each list keeps the order of the game's own tables.
    std::vector<char *> al, ge, ra;
    std::vector<proxycb_get_player_choices_res_role> ro;
    /* in the player's language, as the client shows them */
    for (auto s : aligns())
        al.push_back(const_cast<char *>(tr(s)));
    for (auto s : genders())
        ge.push_back(const_cast<char *>(tr(s)));
    for (auto s : races())
        ra.push_back(const_cast<char *>(tr(s)));
    for (auto &r : roles())
        ro.push_back({const_cast<char *>(tr(r.male)), const_cast<char *>(tr(r.female))});
    proxycb_get_player_choices_res res{unsigned(al.size()), al.data(), unsigned(ge.size()), ge.data(),
                                       unsigned(ra.size()), ra.data(), unsigned(ro.size()), ro.data()};
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxycb_xdr_get_player_choices_res, &res);
}

CB(get_valid_selections)
{
    (void)rq;
    std::vector<uint32_t> masks = valid_selection_masks();
    // The counts go roles, races, alignments, genders, an order unlike that of
    // cb_get_player_choices. The masks are lent to the reply and not copied here.
    proxycb_get_valid_selections_res res{int(roles().size()),   int(races().size()),    int(aligns().size()),
                                         int(genders().size()), unsigned(masks.size()), masks.data()};
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxycb_xdr_get_valid_selections_res, &res);
}

/* The client's last window call of a game. */
void say_goodbye(Session &s)
{
    if (s.windows_closed || peer_lost)
        return;
    GameEnd end = s.game.end();
    s.ui.exit_windows(end == GameEnd::Saved  ? _("Be seeing you...")
                      : end == GameEnd::Left ? ""
                                             : _("Goodbye."));
    s.windows_closed = true;
}

/* A game the server ends itself (the player silent too long, the server
 * stopping): the reason in the message window, then the windows close as
 * at any saved end; before there is a message window the reason is the
 * last words. The client is waiting for the player and reads neither call
 * before a key, so neither waits for an answer, in sub-protocol 1 either. */
void say_server_end(Session &s, const std::string &why)
{
    if (s.windows_closed)
        return; /* the game's own end has been said */
    peer_lost = false;
    for (int id : {EXT_FID_PUTSTR, EXT_FID_EXIT_DHWINDOWS})
        if (dhext_extend_flags(id + 1) == 0)
            dhext_flags[id] |= 1u; /* asynchronous */
    if (s.game.message_window() >= 0) {
        s.ui.putstr(s.game.message_window(), ATR_NONE, why);
        s.ui.exit_windows(s.game.end() == GameEnd::Saved ? _("Be seeing you...") : _("Goodbye."));
    } else {
        s.ui.exit_windows(why);
    }
    s.windows_closed = true;
}

void say_idle_end(Session &s, int seconds, bool saved)
{
    say_server_end(
        s, saved ? trf("The server ended the game after %d seconds without a word from you; the game is "
                       "saved.",
                       seconds)
                 : trf("The server ended the game after %d seconds without a word from you.", seconds));
}

void say_stopping(Session &s, bool saved)
{
    say_server_end(s, saved ? _("The server is going down; the game is saved.")
                            : _("The server is going down."));
}

/* After an idle end: the client reads our last calls only once it has
 * answered the key request, and a connection closed under that answer
 * would be reset, its last calls lost. So its bytes are taken and dropped
 * until it hangs up, for at most another idle period. */
constexpr int max_linger_s = 300; /* the slot is not held for another whole idle period */
/* After a stop, within the listener's wait for its games. */
constexpr int stop_linger_ms = 5000;

void linger_until_closed(int in_fd, int limit_ms)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point end = clock::now() + std::chrono::milliseconds(limit_ms);
    /* a stop asked for meanwhile ends it: the game is over already */
    const int stop = stop_asked() == Stop::None ? stop_fd() : -1;
    for (clock::time_point now; (now = clock::now()) < end;) {
        pollfd p[2] = {{in_fd, POLLIN, 0}, {stop, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        if (poll(p, stop >= 0 ? 2 : 1, int(left) + 1) <= 0)
            continue;
        if (p[1].revents)
            return;
        char sink[4096];
        if (read(in_fd, sink, sizeof sink) <= 0)
            return;
    }
}

CB(quit_game)
{
    (void)rq;
    current->game.request_quit();
    /* Left during the character choice: nothing more to show, the windows
     * go now. A quit game has shown its end inside this call; the client
     * then returns to its key wait, and the windows go when that ends. */
    if (current->game.over() && current->game.end() == GameEnd::Left) {
        // The farewell goes out before draining is set, so an error while sending it is still
        // noticed by engine_error.
        say_goodbye(*current);
        draining = true; /* the peer may now hang up at any time */
    }
    empty_reply(15, rp);
}

CB(display_score)
{
    (void)rq;
    // The first line is the heading and the only one in bold. Each window call below is a call to
    // the client made inside its own request. If the peer is lost on the way, the rest send
    // nothing and the function simply runs through.
    std::vector<std::string> board = current->game.score_board();
    int win = current->ui.create_window(WIN_TEXT);
    for (size_t i = 0; i < board.size(); ++i)
        current->ui.putstr(win, i == 0 ? ATR_BOLD : ATR_NONE, board[i]);
    current->ui.display_window(win, true);
    current->ui.destroy_window(win);
    empty_reply(16, rp);
}

CB(doset)
{
    (void)rq;
    current->game.doset();
    empty_reply(17, rp);
}

CB(get_extended_commands)
{
    (void)rq;
    std::vector<char *> names;
    for (const auto &c : extended_commands())
        names.push_back(cstr(c));
    proxycb_get_extended_commands_res res{unsigned(names.size()), names.data()};
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxycb_xdr_get_extended_commands_res, &res);
}

CB(map_menu_cmd)
{
    int ch = 0;
    // The character goes back unchanged; the server has no menu key mapping of its own. An
    // unreadable request is answered with 0.
    dhext_rpc_params(rq, 1, DHEXT_PARAM_INT_OUT, &ch);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, ch);
}

CB(get_standard_winid)
{
    char *name = nullptr;
    int win = -1;
    // Decoding is tested first, so strcmp never sees a name that was not received. Any name but
    // INVEN gets -1.
    if (dhext_rpc_params(rq, 1, DHEXT_PARAM_STRING_OUT, &name) && std::strcmp(name, "INVEN") == 0)
        win = current->game.inventory_window();
    std::free(name);
    dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, win);
}

CB(get_tilesets)
{
    (void)rq;
    // list borrows its texts from sets, so sets has to be a named variable that lives until the
    // reply is written.
    auto sets = current->files.tilesets();
    std::vector<proxycb_get_tilesets_res_tileset> list;
    for (auto &t : sets)
        list.push_back({cstr(t.name), cstr(t.file), cstr(t.mapfile), t.flags});
    proxycb_get_tilesets_res res{unsigned(list.size()), list.data()};
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxycb_xdr_get_tilesets_res, &res);
}

CB(get_glyph_mapping)
{
    (void)rq;
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxycb_xdr_get_glyph_mapping_res, wire_glyph_mapping());
}

CB(get_extensions)
{
    (void)rq;
    // A local is enough, as res points to it only until the reply below is encoded.
    proxycb_get_extensions_res_extension ext{const_cast<char *>("umbra_rules"), const_cast<char *>("1.0"), 0};
    proxycb_get_extensions_res res{1, &ext};
    dhext_rpc_params(rp, 1, DHEXT_PARAM_CODEC, proxycb_xdr_get_extensions_res, &res);
}

CB(set_option_mod_status)
{
    char *name = nullptr;
    int status = 0;
    // The name is used only if both values were decoded, and it is released afterwards in either
    // case.
    if (dhext_rpc_params(rq, 2, DHEXT_PARAM_STRING_OUT, &name, DHEXT_PARAM_INT_OUT, &status))
        current->options.set_mod_status(name, status);
    std::free(name);
    empty_reply(24, rp);
}

// Used both by dhext_init for callbacks during a call and by drain after the last one. The entry
// with a null function ends the table and must stay last.
struct dhext_svc callbacks[] = {{EXT_CID_DISPLAY_INVENTORY, cb_display_inventory},
                                {EXT_CID_DLBH_FOPEN, cb_dlbh_fopen},
                                {EXT_CID_DLBH_FGETS, cb_dlbh_fgets},
                                {EXT_CID_DLBH_FREAD, cb_dlbh_fread},
                                {EXT_CID_DLBH_FWRITE, cb_dlbh_fwrite},
                                {EXT_CID_DLBH_FCLOSE, cb_dlbh_fclose},
                                {EXT_CID_DLBH_FMD5SUM, cb_dlbh_fmd5sum},
                                {EXT_CID_FLUSH_SCREEN, cb_flush_screen},
                                {EXT_CID_DOREDRAW, cb_doredraw},
                                {EXT_CID_INTERFACE_MODE, cb_interface_mode},
                                {EXT_CID_PARSE_OPTIONS, cb_parse_options},
                                {EXT_CID_GET_OPTION, cb_get_option},
                                {EXT_CID_GET_PLAYER_CHOICES, cb_get_player_choices},
                                {EXT_CID_GET_VALID_SELECTIONS, cb_get_valid_selections},
                                {EXT_CID_QUIT_GAME, cb_quit_game},
                                {EXT_CID_DISPLAY_SCORE, cb_display_score},
                                {EXT_CID_DOSET, cb_doset},
                                {EXT_CID_GET_EXTENDED_COMMANDS, cb_get_extended_commands},
                                {EXT_CID_MAP_MENU_CMD, cb_map_menu_cmd},
                                {EXT_CID_GET_STANDARD_WINID, cb_get_standard_winid},
                                {EXT_CID_GET_TILESETS, cb_get_tilesets},
                                {EXT_CID_GET_GLYPH_MAPPING, cb_get_glyph_mapping},
                                {EXT_CID_GET_EXTENSIONS, cb_get_extensions},
                                {EXT_CID_SET_OPTION_MOD_STATUS, cb_set_option_mod_status},
                                {0, nullptr}};

} // namespace

/* ---- one game ---- */

/* After the last window call, serve what the client still sends (error
 * packets for procedures it lacks) until it hangs up, so that it never
 * writes into a closed connection. */
static void drain(int in_fd, DhExtIO *rs)
{
    draining = true;
    for (;;) {
        if (dhext_io_willblock(rs)) {
            pollfd p[2] = {{in_fd, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
            if (poll(p, p[1].fd >= 0 ? 2 : 1, 10000) <= 0 || p[1].revents)
                break;
        }
        if (dhext_svc(callbacks) < 0)
            break;
    }
    draining = false;
}

namespace {

/* Who played, for the log: where from, the login ("-" without one), the
 * hero ("-" before one is named). */
std::string game_tag(const std::string &peer, const Game &g)
{
    return "peer " + peer + ", account " + (g.account.empty() ? "-" : log_quoted(g.account)) + ", hero " +
           (g.hero().name.empty() ? "-" : log_quoted(g.hero().name));
}

/* The hero's dump into the archive; where the recording goes beside it,
 * "" for a game that never had a hero (or no archive). */
std::string archive_game(Session &s)
{
    if (!s.cfg.archive || !s.game.in_play())
        return "";
    const std::string base =
        archive_entry_base(archive_root(), s.game.account, s.game.hero().name, std::time(nullptr), getpid());
    return archive_write_dump(base, s.game.dump()) ? base + ".dhrec" : "";
}

/* The score site, once a game with a hero is over and archived. */
void update_site(const Session &s)
{
    if (!s.cfg.www_dir.empty() && s.game.in_play())
        www_write_site(s.cfg.www_dir, s.game.score_file, s.cfg.archive ? archive_root() : "");
}

/* How a game ended, for the log: as it was played out, or what cut it
 * short and whether it was saved. */
std::string end_reason(const Game &g, bool played_out, const char *cut, bool saved)
{
    if (played_out) {
        switch (g.end()) {
        case GameEnd::Died:
            return "died (" + g.death_reason() + ")";
        case GameEnd::Quit:
            return "quit";
        case GameEnd::Saved:
            return "saved";
        case GameEnd::Escaped:
            return "escaped";
        case GameEnd::Left:
            return "left before the game began";
        case GameEnd::Lost:
            break;
        }
    }
    if (!g.in_play())
        return std::string(cut) + " before the game began";
    return std::string(cut) + (saved ? ", saved" : ", not saved");
}

} // namespace

int serve_game(int in_fd, int out_fd, const ServerConfig &cfg)
{
    // The plain case, with the descriptors themselves as handles. Another transport can call
    // serve_stream with its own read and write functions, and in_fd is then still the descriptor
    // to poll.
    return serve_stream(fd_read, reinterpret_cast<void *>(intptr_t(in_fd)), fd_write,
                        reinterpret_cast<void *>(intptr_t(out_fd)), in_fd, cfg);
}

int serve_stream(int (*rfn)(void *, void *, unsigned), void *rh, int (*wfn)(void *, void *, unsigned),
                 void *wh, int in_fd, const ServerConfig &cfg)
{
    stop_signals_for_game();
    const std::string peer = peer_of(in_fd);
    peer_lost = false;
    draining = false;
    idled_out = login_refused = false;
    idle_limit_ms = -1;
    dhext_set_errhandler(engine_error);
    DhExtIO *rs = dhext_io_open(rfn, rh, DHEXT_IO_RDONLY);
    DhExtIO *ws = dhext_io_open(wfn, wh, DHEXT_IO_WRONLY);
    if (!rs || !ws || dhext_init(rs, ws, callbacks) < 0) {
        std::fprintf(stderr, "jumbra: cannot set up the connection\n");
        return 1;
    }
    /* A peer that never answers the announcement must not hold a game open;
     * it hears why, which a client shows. */
    handshake_late = 0;
    struct sigaction late = {}, before = {};
    if (cfg.handshake_timeout > 0) {
        late.sa_handler = on_handshake_deadline; /* no SA_RESTART: the read gives up */
        sigemptyset(&late.sa_mask);
        sigaction(SIGALRM, &late, &before);
        alarm(unsigned(cfg.handshake_timeout));
    }
    int p = handshake(cfg, peer);
    if (p) {
        /* Only now a game: a connection in its handshake holds no game's place. */
        const std::string full = gate_enter_game();
        if (!full.empty()) {
            send_error(full.c_str());
            p = 0;
        }
    }
    alarm(0);
    if (cfg.handshake_timeout > 0)
        sigaction(SIGALRM, &before, nullptr);
    if (!p && handshake_late) {
        send_error(wire_text("The handshake took too long"));
        dhext_io_flush(ws);
    } else if (!p && !login_refused && stop_asked() == Stop::Terminate) {
        send_error(wire_text("The server is going down"));
        dhext_io_flush(ws);
    }
    if (!p) {
        dhext_end();
        dhext_io_close(rs);
        dhext_io_close(ws);
        return login_refused ? GAME_LOGIN_REFUSED : GAME_FAILED;
    }
    if (cfg.idle_timeout > 0)
        idle_limit_ms = cfg.idle_timeout * 1000;
    dhext_set_protocol(p);
    uint64_t seed = cfg.seeded ? cfg.seed : uint64_t(std::time(nullptr)) ^ uint64_t(getpid());
    auto session = std::make_unique<Session>(cfg, seed);
    current = session.get();
    if (!cfg.options.empty() && session->options.parse(cfg.options) < 0)
        std::fprintf(stderr, "jumbra: some of the options \"%s\" were not understood\n", cfg.options.c_str());
    session->options.take_changed();
    session->protocol = p;
    if (cfg.auth)
        session->game.account = cfg.user; /* saved games are kept per login */
    else if (cfg.accounts && handshake_login.kind == Login::Good)
        session->game.account = handshake_login.account;
    account_options_load(session->game.account, session->options, cfg.data_dir);
    session->game.score_file = score_file(cfg.data_dir);
    watch_game_start(cfg.watch_dir, p, hello_text, ack_windowtype, [s = session.get()] {
        const Hero &h = s->game.hero();
        const auto &rs = roles();
        const RoleDef *r = h.role >= 0 && size_t(h.role) < rs.size() ? &rs[size_t(h.role)] : nullptr;
        std::string name = h.name.empty() ? "?" : h.name;
        std::replace(name.begin(), name.end(), '\t', ' ');
        return name + "\t" + (r ? tr(h.gend == 1 && r->female ? r->female : r->male) : "?") + "\t" +
               std::to_string(h.depth) + "\t" + std::to_string(s->game.turn());
    });

    if (p == 2) {
        uint32_t ours[1] = {SERVER_ASYNC_MASK};
        proxycb_subprot2_init mine{1, ours}, theirs{};
        if (dhext_rpc(EXT_FID_INIT, 1, DHEXT_PARAM_CODEC, proxycb_xdr_proxycb_subprot2_init, &mine, 1,
                      DHEXT_PARAM_CODEC, proxycb_xdr_proxycb_subprot2_init, &theirs)) {
            std::vector<unsigned long> masks(theirs.masks, theirs.masks + std::max(0, theirs.n_masks));
            dhext_set_async_masks(int(masks.size()), masks.data());
        } else {
            peer_lost = true;
        }
        dhext_xdr_free(proxycb_xdr_proxycb_subprot2_init, &theirs);
    } else if (!dhext_rpc(EXT_FID_INIT, 0, 0)) {
        peer_lost = true;
    }

    if (!peer_lost && handshake_login.kind == Login::New) {
        /* a name new to an open server: no game, only the offer of an account */
        const std::string farewell =
            session->ui.init_windows() ? account_offer(session->ui, handshake_login) : std::string();
        if (!peer_lost)
            session->ui.exit_windows(farewell);
        session->windows_closed = true;
    } else if (!peer_lost) {
        session->game.start_hook = [&] {
            std::string config = session->ui.receive_config();
            if (!config.empty())
                session->options.parse_config(config);
            /* what the player chose last time over the client's defaults */
            account_options_load(session->game.account, session->options, cfg.data_dir);
            session->options.take_changed();
        };
        session->game.watcher_messages = watch_game_messages;
        session->game.begin_hook = [&](bool restored) {
            if (game_events_logged())
                std::fprintf(stderr, "jumbra: game start: %s, %s\n", game_tag(peer, session->game).c_str(),
                             restored ? "restored" : "new");
        };
        session->game.play();
        account_options_store(session->game.account, session->options);
    }
    const bool idle_end = idled_out;
    const Stop stop = stop_asked();
    const bool played_out = session->game.over() && session->game.end() != GameEnd::Lost;
    bool saved = false;
    if (idle_end) {
        saved = session->game.save_unfinished();
        std::fprintf(stderr, "jumbra: the client was idle for %d seconds; the game is %s\n", cfg.idle_timeout,
                     saved ? "saved" : "ended");
        say_idle_end(*session, cfg.idle_timeout, saved);
    } else if (stop == Stop::Terminate) {
        saved = session->game.save_unfinished();
        say_stopping(*session, saved);
    } else if (peer_lost) {
        saved = session->game.save_unfinished(); /* the client went: end of file, an error, a hang-up */
    }
    const char *cut = idle_end                  ? "idle"
                      : stop == Stop::Terminate ? "server stopping"
                      : stop == Stop::HangUp    ? "hang-up"
                                                : "client gone";
    if (game_events_logged())
        std::fprintf(stderr, "jumbra: game end: %s: %s\n", game_tag(peer, session->game).c_str(),
                     end_reason(session->game, played_out, cut, saved).c_str());
    idle_limit_ms = -1;
    bool closed_early = session->windows_closed;
    if (!peer_lost) {
        say_goodbye(*session);
        dhext_io_flush(ws);
    }
    /* After a quit from the client's menu the peer may hang up while our
     * last key request is still open: that is the end we expected. */
    int status = peer_lost && !closed_early ? 1 : 0;
    /* A client the server ended answers nothing more; its late answer to
     * our key request is no call to serve. */
    const bool server_ended = idle_end || stop == Stop::Terminate;
    if (!peer_lost && !server_ended && stop == Stop::None)
        drain(in_fd, rs);
    if (server_ended && !peer_lost)
        linger_until_closed(in_fd,
                            idle_end ? std::min(cfg.idle_timeout, max_linger_s) * 1000 : stop_linger_ms);
    const std::string kept = archive_game(*session);
    watch_game_end(kept);
    if (!kept.empty()) {
        /* listed once the recording is in place */
        archive_index_game(session->game, kept, std::time(nullptr));
        archive_prune(archive_root(), cfg.archive_limits, std::time(nullptr));
    }
    update_site(*session);
    current = nullptr;
    session.reset();
    dhext_end();
    dhext_io_close(rs);
    dhext_io_close(ws);
    return status;
}

/* ---- the listener ---- */

int listen_on(const std::string &address, int &port)
{
    // The last colon divides host from port, because an IPv6 address has colons of its own:
    // "[::1]:7000" gives "[::1]" and "7000".
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "jumbra: --listen wants HOST:PORT, not %s\n", address.c_str());
        return -1;
    }
    std::string host = address.substr(0, colon), service = address.substr(colon + 1);
    /* "[::1]:PORT", "[::]:PORT": IPv6 in brackets; everything else IPv4 as ever. */
    const bool v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (v6)
        host = host.substr(1, host.size() - 2);
    // An empty host, as in ":7000", is passed as null, and with AI_PASSIVE that means every local
    // IPv4 address. Only the first address found is tried.
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = v6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
        std::fprintf(stderr, "jumbra: %s: %s\n", address.c_str(), gai_strerror(rc));
        return -1;
    }
    int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets the server start again at once while old connections on the port are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    plat_tcp_nodelay(fd); /* inherited by every accepted connection */
    if (fd < 0 || bind(fd, res->ai_addr, res->ai_addrlen) < 0 || listen(fd, SOMAXCONN) < 0) {
        std::fprintf(stderr, "jumbra: %s: %s\n", address.c_str(), std::strerror(errno));
        freeaddrinfo(res);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    freeaddrinfo(res);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Asks which port was really bound. With port 0 the system picks a free one, and the caller
    // learns the number only through this.
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    return fd;
}

namespace {

void on_child(int) {} /* only to wake the accept loop's poll */

/* Ended games leave no zombies, and their logins count for their address. */
void reap(Gate &gate)
{
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        bool exited = WIFEXITED(status);
        Gate::End how = exited && WEXITSTATUS(status) == GAME_LOGIN_REFUSED ? Gate::End::LoginRefused
                        : exited && WEXITSTATUS(status) == GAME_DONE        ? Gate::End::Played
                                                                            : Gate::End::Other;
        gate.ended(pid, how, std::time(nullptr));
        tls_refusal_ended(pid);
        listener_game_ended(pid, status);
    }
    gate.sweep();
}

/* How long a stopping listener waits for its games to save and end. */
constexpr int stop_wait_ms = 10000;

/* The handshake's own way of saying no, so the client can show why; on a
 * TLS port inside TLS, which a child of its own takes care of. */
void refuse(int listen_fd, int conn, const std::string &why)
{
    std::string line = "Error mesg \"" + why + "\"\n";
    if (tls_enabled()) {
        if (!tls_refuse(listen_fd, conn, line))
            std::fprintf(stderr, "jumbra: too many refusals under way; closed without a word\n");
        return;
    }
    if (send(conn, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        /* the client is gone already */
    }
}

/* The handshake's deadline when none is given: short, unless someone types a password in it. */
constexpr int handshake_deadline_s = 10, login_deadline_s = 30;

/* One game in a child process; the connection is the child's from here. */
pid_t start_game(int listen_fd, int conn, const ServerConfig &cfg, int place, int login_delay_ms)
{
    pid_t pid = fork();
    if (pid == 0) {
        close(listen_fd);
        signal(SIGCHLD, SIG_DFL);
        gate_join(place);
        ServerConfig mine = cfg;
        mine.accounts = cfg.accounts && accounts_in_use(cfg.open_registration);
        mine.handshake_timeout = cfg.listen_handshake_timeout >= 0 ? cfg.listen_handshake_timeout
                                 : cfg.auth || mine.accounts       ? login_deadline_s
                                                                   : handshake_deadline_s;
        mine.login_delay_ms = login_delay_ms;
        int status = tls_enabled() ? serve_tls_game(conn, mine) : serve_game(conn, conn, mine);
        close(conn);
        _exit(status);
    }
    if (pid < 0)
        std::fprintf(stderr, "jumbra: fork: %s\n", std::strerror(errno));
    return pid;
}

} // namespace

int serve_forever(int listen_fd, const ServerConfig &cfg)
{
    struct sigaction sa {};
    sa.sa_handler = on_child;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP; /* no SA_RESTART: a child's end interrupts the poll */
    sigaction(SIGCHLD, &sa, nullptr);
    Gate gate(cfg.limits);
    stop_signals_for_listener();
    log_game_events(true); /* for the games forked from here */
    for (;;) {
        reap(gate);
        pollfd p{listen_fd, POLLIN, 0};
        const int ready = listener_wait(&p, 1, 1000);
        if (listener_stop_asked())
            break;
        if (ready <= 0)
            continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int conn = accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                poll(nullptr, 0, 100); /* out of resources for now: let games end */
            else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EPROTO)
                std::fprintf(stderr, "jumbra: accept: %s\n", std::strerror(errno));
            continue;
        }
        plat_tcp_nodelay(conn);
        reap(gate);
        std::string address = address_text(peer);
        std::fprintf(stderr, "jumbra: connection from %s\n", address.c_str());
        time_t now = std::time(nullptr);
        std::string why = gate.refusal(address, now);
        if (!why.empty()) {
            std::fprintf(stderr, "jumbra: refused %s: %s\n", address.c_str(), why.c_str());
            refuse(listen_fd, conn, why);
        } else {
            const int place = gate.take_place();
            const pid_t pid = start_game(listen_fd, conn, cfg, place, gate.login_delay_ms(address, now));
            if (pid > 0) {
                gate.started(pid, address, place, conn); /* the gate closes it */
                listener_game_started(pid);
                continue;
            }
            gate.give_back(place);
        }
        close(conn);
    }
    close(listen_fd); /* new connections are refused from here */
    listener_stop_games([&gate] { reap(gate); }, stop_wait_ms);
    return 0;
}

} // namespace jumbra
