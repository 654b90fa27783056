/* The recorder: follows every call of the connection both ways through the
 * engine's tap and writes them, with the handshake (credentials left out)
 * and the server files the client read, into a recording. */
#include "dhrec.h"
#include "proxycom.h"
#include "prxyclnt.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstring>
#include <set>

namespace {

DhRecWriter writer;
bool hello_done;
int depth; /* calls of the server's being served */
gint64 started, last_sync;
std::set<std::string> embedded; /* name and digest of each file written */

uint32_t now_ms()
{
    return uint32_t((g_get_monotonic_time() - started) / 1000);
}

/* One handshake line in its wire form. */
std::string line_text(const char *type, int n, char *const *tags, char *const *values)
{
    std::string s = type;
    for (int i = 0; i < n; i++) {
        std::string v(values[i] ? values[i] : "");
        std::string enc(v.size() * 4 + 3, '\0');
        char *end = dhext_subprotocol0_encode_value(enc.data(), v.c_str());
        enc.resize(size_t(end - enc.data()));
        s += ' ';
        s += tags[i];
        s += ' ';
        s += enc;
    }
    return s;
}

/* The announcement and the acknowledgement as sent, minus the pairs that
 * identify the player to the server. */
void write_hello()
{
    hello_done = true;
    DhRecord r;
    r.type = DHREC_HELLO;
    r.id = uint16_t(dhext_connection.protocol);
    const dhext_line *lp = win_proxy_clnt_subprotocol0_lp;
    if (lp)
        r.a = line_text(lp->type, lp->n, lp->tags, lp->values);
    std::string proto = std::to_string(dhext_connection.protocol);
    const char *wt = proxy_svc_windowtype();
    char *tags[] = {const_cast<char *>("windowtype"), const_cast<char *>("protocol")};
    char *values[] = {const_cast<char *>(wt ? wt : "gtk"), proto.data()};
    r.b = line_text("Ack", 2, tags, values);
    writer.write(r);
}


void put(uint8_t type, unsigned short id, const void *a, unsigned alen, const void *b, unsigned blen,
         uint8_t flags = 0)
{
    if (!hello_done)
        write_hello();
    DhRecord r;
    r.type = type;
    r.id = id;
    r.flags = flags;
    r.time = now_ms();
    r.a.assign(static_cast<const char *>(a), alen);
    if (b)
        r.b.assign(static_cast<const char *>(b), blen);
    writer.write(r);
}

/* Before the client waits for the player (who may kill it meanwhile), and
 * otherwise a few times a second, what was recorded reaches the file. */
void maybe_sync(bool now)
{
    gint64 t = g_get_monotonic_time();
    if (now || t - last_sync >= 100000) {
        writer.sync();
        last_sync = t;
    }
}

void call_in(unsigned short id, const void *req, unsigned len)
{
    depth++;
    put(DHREC_CALL_IN, id, req, len, nullptr, 0);
    maybe_sync(dhrec_asks_player(id));
}

void reply_in(unsigned short id, const void *reply, unsigned len)
{
    depth--;
    put(DHREC_REPLY_IN, id, reply, len, nullptr, 0);
    if (depth <= 0)
        maybe_sync(false);
}

void call_out(unsigned short id, const void *args, unsigned alen, const void *res, unsigned rlen, int ok)
{
    put(DHREC_CALL_OUT, id, args, alen, res, rlen, ok ? 1 : 0);
}

const dhext_tap recorder = {call_in, reply_in, call_out, nullptr};

/* A file's contents for a record: none beyond what a reader takes (a
 * replay then reads the file as missing). */
bool contents_of(const char *path, gchar **data, gsize *len)
{
    GStatBuf st;
    if (g_stat(path, &st) != 0 || st.st_size > off_t(dhrec_max_file))
        return false;
    if (!g_file_get_contents(path, data, len, nullptr))
        return false;
    if (*len <= dhrec_max_file)
        return true;
    g_free(*data);
    *data = nullptr;
    return false;
}

} // namespace

bool proxy_rec_start(const char *path)
{
    proxy_rec_stop();
    if (!writer.open(path))
        return false;
    hello_done = false;
    depth = 0;
    embedded.clear();
    started = last_sync = g_get_monotonic_time();
    dhext_set_tap(&recorder);
    return true;
}

void proxy_rec_stop(void)
{
    if (!writer.is_open())
        return;
    dhext_set_tap(nullptr);
    writer.close();
}

bool proxy_rec_active(void)
{
    return writer.is_open();
}

void proxy_rec_note_file(const char *name, const char *path)
{
    if (!writer.is_open() || !name || !path)
        return;
    gchar *data = nullptr;
    gsize len = 0;
    if (!contents_of(path, &data, &len))
        return;
    gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar *>(data), len);
    std::string key = std::string(name) + '\n' + sum;
    g_free(sum);
    if (embedded.insert(key).second)
        put(DHREC_FILE, 0, name, unsigned(std::strlen(name)), data, unsigned(len));
    g_free(data);
}

void proxy_rec_note_cached_result(unsigned short id, const char *path)
{
    gchar *data = nullptr;
    gsize len = 0;
    if (!writer.is_open() || !path || !contents_of(path, &data, &len))
        return;
    put(DHREC_CALL_OUT, id, "", 0, data, unsigned(len), 1 | 2);
    g_free(data);
}

bool dhrec_asks_player(unsigned short id)
{
    switch (id) {
    case EXT_FID_DHGETCH:
    case EXT_FID_DH_POSKEY:
    case EXT_FID_YN_FUNCTION:
    case EXT_FID_GETLIN:
    case EXT_FID_SELECT_MENU:
    case EXT_FID_PLAYER_SELECTION:
    case EXT_FID_ASKNAME:
    case EXT_FID_GET_EXT_CMD:
    case EXT_FID_MESSAGE_MENU:
    case EXT_FID_DISPLAY_DHWINDOW:
        return true;
    default:
        return false;
    }
}
