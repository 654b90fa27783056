/* A small DhExt game server for the end-to-end tests, written from the
 * protocol alone: it is none of jumbra's code, and does what other servers
 * may do. The client starts it as a local game ("any_server --proxy ...")
 * and talks to it over the two pipes.
 *
 * Environment:
 *   ANY_SERVER_SCENARIO  what to do (below)
 *   ANY_SERVER_REPORT    file that gets one line per thing of note
 *   ANY_SERVER_REASON    the refusal's reason (refuse; has a default)
 *
 * Scenarios:
 *   refuse         an "Error" line with the reason instead of the announcement
 *   unknown_procs  answers no callback (so the client's first call that wants
 *                  results finds it "not supported by remote end"), calls the
 *                  client's procedures 49 and 200, which it does not have,
 *                  then ends normally
 *   options        init_dhwindows with the argument list of a game that passes
 *                  its own command line; reports the list the client sends
 *                  back, then a window, a line in it, and the normal end
 *
 * Report lines: "args ARGV..." (how we were started), "protocol N",
 * "callback ID" for each callback the client made, "error TEXT" for what
 * our engine reported, "inited N", "reply "A" "B" ..." (options: the
 * strings of the init_dhwindows reply, each quoted, '"' and '\' escaped),
 * "caps ...", "window N", "end" once exit_dhwindows went out. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dhxdr.h"
#include "proxycb.h"
#include "proxycom.h"

namespace {

enum { DHW_MESSAGE = 1, DHW_TEXT = 5 };

FILE *report_file;

void report(const std::string &line)
{
    if (report_file) {
        fprintf(report_file, "%s\n", line.c_str());
        fflush(report_file);
    }
}

std::string quoted(const char *s)
{
    std::string out = "\"";
    for (; s && *s; s++) {
        if (*s == '"' || *s == '\\')
            out += '\\';
        out += *s;
    }
    return out + "\"";
}

std::string quoted_list(int n, char **v)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += (i ? " " : "") + quoted(v[i]);
    return out;
}

int fd_read(void *handle, void *buf, unsigned len)
{
    ssize_t n = read(int(reinterpret_cast<intptr_t>(handle)), buf, len);
    return n < 0 ? -1 : int(n);
}

int fd_write(void *handle, void *buf, unsigned len)
{
    ssize_t n = write(int(reinterpret_cast<intptr_t>(handle)), buf, len);
    return n > 0 ? int(n) : -1;
}

bool ended; /* exit_dhwindows went out: the client may hang up at any time */

void engine_error(int, const char *text)
{
    if (!ended)
        report(std::string("error ") + text);
}

/* ---- the callbacks the client makes ---- */

bool answer_callbacks = true;

/* Callbacks that we serve without a reply in sub-protocol 2. */
constexpr uint32_t kAsyncMask = (1u << (EXT_CID_FLUSH_SCREEN - 1)) | (1u << (EXT_CID_DOREDRAW - 1)) |
                                (1u << (EXT_CID_INTERFACE_MODE - 1)) |
                                (1u << (EXT_CID_SET_OPTION_MOD_STATUS - 1));

bool asynchronous(unsigned short id)
{
    return dhext_async_mode() && (kAsyncMask >> (id - 1) & 1);
}

/* Options: none set; files: none. Enough for a client to open its windows. */
void cb_any(unsigned short id, DhExtXdr *, DhExtXdr *rp)
{
    /* The arguments are left unread; the engine drops them. */
    report("callback " + std::to_string(id));
    if (asynchronous(id))
        return;
    if (!answer_callbacks) {
        dhext_rpc_params(rp, 0);
        return;
    }
    switch (id) {
    case EXT_CID_GET_OPTION:
        dhext_rpc_params(rp, 1, DHEXT_PARAM_STRING, "");
        break;
    case EXT_CID_DLBH_FOPEN:
    case EXT_CID_GET_STANDARD_WINID:
        dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, -1);
        break;
    case EXT_CID_PARSE_OPTIONS:
        dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, 0);
        break;
    case EXT_CID_DLBH_FMD5SUM:
        dhext_rpc_params(rp, 2, DHEXT_PARAM_INT, -1, DHEXT_PARAM_STRING, "");
        break;
    case EXT_CID_GET_TILESETS:
    case EXT_CID_GET_EXTENSIONS:
        dhext_rpc_params(rp, 1, DHEXT_PARAM_INT, 0); /* an empty list */
        break;
    case EXT_CID_GET_GLYPH_MAPPING:
        /* no_glyph, transparent, no mappings: a game without glyphs */
        dhext_rpc_params(rp, 3, DHEXT_PARAM_INT, 0, DHEXT_PARAM_INT, 0, DHEXT_PARAM_INT, 0);
        break;
    default:
        dhext_rpc_params(rp, 0);
        break;
    }
}

std::vector<DhExtSvc> callback_table()
{
    std::vector<DhExtSvc> t;
    for (unsigned short id = 1; id <= EXT_CID_SET_OPTION_MOD_STATUS; id++)
        t.push_back({id, cb_any});
    t.push_back({0, nullptr});
    return t;
}

/* ---- the handshake and the calls ---- */

int handshake()
{
    const char *tags[] = {"game", "standard", "version", "protocols"};
    const char *values[] = {"AnyGame", "1.0", "0.1", "1,2"};
    dhext_line hello{const_cast<char *>("DhExt"), 4, const_cast<char **>(tags), const_cast<char **>(values)};
    if (!dhext_subprotocol0_write_line(&hello))
        return 0;
    dhext_line *ack = dhext_subprotocol0_read_line();
    if (!ack) {
        report("no acknowledgement");
        return 0;
    }
    const char *p = dhext_line_value(ack, "protocol");
    int protocol = strcmp(ack->type, "Ack") == 0 && p ? atoi(p) : 0;
    dhext_subprotocol0_free_line(ack);
    if (protocol != 1 && protocol != 2) {
        report("bad acknowledgement");
        return 0;
    }
    dhext_set_protocol(protocol);
    report("protocol " + std::to_string(protocol));
    return protocol;
}

bool call_init(int protocol)
{
    if (protocol == 1)
        return dhext_rpc(EXT_FID_INIT, 0, 0);
    uint32_t ours[1] = {kAsyncMask};
    proxycb_subprot2_init mine{1, ours}, theirs{};
    bool ok = dhext_rpc(EXT_FID_INIT, 1, DHEXT_PARAM_CODEC, proxycb_xdr_proxycb_subprot2_init, &mine, 1,
                        DHEXT_PARAM_CODEC, proxycb_xdr_proxycb_subprot2_init, &theirs);
    if (ok) {
        std::vector<unsigned long> masks(theirs.masks,
                                         theirs.masks + (theirs.n_masks > 0 ? theirs.n_masks : 0));
        dhext_set_async_masks(int(masks.size()), masks.data());
    }
    dhext_xdr_free(proxycb_xdr_proxycb_subprot2_init, &theirs);
    return ok;
}

bool call_init_dhwindows(std::vector<const char *> args, bool tell)
{
    proxy_init_dhwindow_req req{int(args.size()), const_cast<char **>(args.data())};
    proxy_init_dhwindow_res res{};
    bool ok = dhext_rpc(EXT_FID_INIT_DHWINDOWS, 1, DHEXT_PARAM_CODEC, proxy_xdr_proxy_init_dhwindow_req, &req,
                        1, DHEXT_PARAM_CODEC, proxy_xdr_proxy_init_dhwindow_res, &res);
    if (ok) {
        report("inited " + std::to_string(res.inited));
        if (tell) {
            report("reply " + quoted_list(res.argc, res.argv));
            report("caps " + quoted_list(res.capc, res.capv));
        }
    }
    dhext_xdr_free(proxy_xdr_proxy_init_dhwindow_res, &res);
    return ok;
}

void putstr(int window, const char *text)
{
    dhext_rpc(EXT_FID_PUTSTR, 3, DHEXT_PARAM_INT, window, DHEXT_PARAM_INT, 0, DHEXT_PARAM_STRING, text, 0);
}

/* A window with a line, shown and closed by the player. */
void text_window(const char *text)
{
    int window = -1;
    dhext_rpc(EXT_FID_CREATE_DHWINDOW, 1, DHEXT_PARAM_INT, DHW_TEXT, 1, DHEXT_PARAM_INT_OUT, &window);
    report("window " + std::to_string(window));
    putstr(window, text);
    dhext_rpc(EXT_FID_DISPLAY_DHWINDOW, 2, DHEXT_PARAM_INT, window, DHEXT_PARAM_BOOL, 1, 0);
    dhext_rpc(EXT_FID_DESTROY_DHWINDOW, 1, DHEXT_PARAM_INT, window, 0);
}

void exit_windows(const char *text)
{
    dhext_rpc(EXT_FID_EXIT_DHWINDOWS, 1, DHEXT_PARAM_STRING, text, 0);
    dhext_io_flush(dhext_connection.ws);
    ended = true;
    report("end");
}

/* After the end the client may still send what it had queued: serve it
 * until it hangs up, so it never writes into a closed pipe. */
void drain()
{
    while (dhext_svc(dhext_connection.services) >= 0) {
    }
}

void refuse()
{
    const char *reason = getenv("ANY_SERVER_REASON");
    std::string line = std::string("Error mesg \"") +
                       (reason ? reason : "The server is full (3 games); try again later") + "\"\n";
    if (write(1, line.data(), line.size()) != ssize_t(line.size()))
        report("could not refuse");
    report("refused");
    /* The client hangs up; what it may say is of no interest. */
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
}

int play(const std::string &scenario)
{
    std::vector<DhExtSvc> callbacks = callback_table();
    DhExtIO *rs = dhext_io_open(fd_read, reinterpret_cast<void *>(intptr_t(0)), DHEXT_IO_RDONLY);
    DhExtIO *ws = dhext_io_open(fd_write, reinterpret_cast<void *>(intptr_t(1)), DHEXT_IO_WRONLY);
    if (!rs || !ws || dhext_init(rs, ws, callbacks.data()) < 0)
        return 2;
    const int protocol = handshake();
    if (!protocol || !call_init(protocol))
        return 1;
    if (scenario == "options") {
        if (!call_init_dhwindows({"mygame", "-u", "Tester", "two words", "", "--sync", "--", "-x"}, true))
            return 1;
        putstr(DHW_MESSAGE, "Welcome to AnyGame.");
        text_window("The options arrived.");
        exit_windows("Goodbye from AnyGame.");
    } else {
        answer_callbacks = false;
        if (!call_init_dhwindows({"anygame"}, false))
            return 1;
        for (unsigned short id : {49, 200}) {
            const bool ok = dhext_rpc(id, 1, DHEXT_PARAM_INT, 7, 0);
            report("called " + std::to_string(id) + (ok ? " answered" : " failed"));
        }
        putstr(DHW_MESSAGE, "Still here.");
        exit_windows("Goodbye from AnyGame.");
    }
    drain();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *r = getenv("ANY_SERVER_REPORT"))
        report_file = fopen(r, "a");
    std::string args;
    for (int i = 0; i < argc; i++)
        args += " " + quoted(argv[i]);
    report("args" + args);
    const char *s = getenv("ANY_SERVER_SCENARIO");
    const std::string scenario = s ? s : "";
    if (argc < 2 || strcmp(argv[1], "--proxy") != 0 ||
        (scenario != "refuse" && scenario != "unknown_procs" && scenario != "options")) {
        fprintf(stderr, "usage: ANY_SERVER_SCENARIO=refuse|unknown_procs|options %s --proxy\n", argv[0]);
        return 2;
    }
    dhext_set_errhandler(engine_error);
    if (scenario == "refuse") {
        refuse();
        return 0;
    }
    return play(scenario);
}
