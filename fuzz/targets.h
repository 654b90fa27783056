/* Entry code of the fuzz targets for what a peer or a file hands us: the
 * packet stream after the handshake, the handshake, tile maps and the XDR
 * record decoders. The libFuzzer programs in this directory and the unit
 * test that replays the inputs they found include it, so a committed input
 * runs through exactly the code that failed on it.
 *
 * Each function takes any bytes. A property that must hold whatever the
 * bytes are (a re-encoded record has the length it was decoded from, a
 * handshake that reports success has sent "Ack") is checked with
 * fuzz_check, which aborts so that the fuzzer keeps the input. */
#ifndef GTKDELVER_FUZZ_TARGETS_H
#define GTKDELVER_FUZZ_TARGETS_H

#include "dhxdr.h"
#include "panic.h"
#include "proxycb.h"
#include "proxycom.h"
#include "prxyclnt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <string>
#include <vector>

namespace fuzz {

/* What the glyph program's panic throws (the real one ends the process). */
struct Panic {};

inline void check(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

/* ---- streams over memory ---- */

/* The peer's bytes, handed out as reads of at most `chunk` bytes; the first
 * read stops after `first` bytes when that is set (a handshake line arrives
 * as one transfer of its own). */
struct Source {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t first = 0;
    size_t chunk = ~size_t(0);
    int reads = 0;
    /* Non-zero: reads end at packet boundaries of this sub-protocol, as a
     * server that waits for each answer delivers them. */
    int framed = 0;
    size_t frame_end = 0;
};

/* Where the packet starting at pos ends, from its header. */
inline size_t frame_end(const Source &s, size_t pos)
{
    if (s.size - pos < 4)
        return s.size;
    const uint8_t *p = s.data + pos;
    const uint32_t h = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    size_t words;
    if (s.framed == 1)
        words = h & 0xffff;
    else if (h >> 16 == 0xffff && !(h & 0x8000))
        words = h & 0xff;
    else
        words = h & 0x7fff;
    return std::min(s.size, pos + 4 + words * 4);
}

inline int source_read(void *handle, void *buf, unsigned len)
{
    auto *s = static_cast<Source *>(handle);
    size_t n = s->size - s->pos;
    if (n > len)
        n = len;
    if (s->reads == 0 && s->first && n > s->first) {
        n = s->first;
    } else if (s->framed) {
        if (s->pos >= s->frame_end)
            s->frame_end = frame_end(*s, s->pos);
        n = std::min(n, s->frame_end - s->pos);
    } else if (n > s->chunk) {
        n = s->chunk;
    }
    s->reads++;
    if (n)
        std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return int(n);
}

/* What we send back; kept so a property can look at it. */
inline int sink_write(void *handle, void *buf, unsigned len)
{
    if (handle)
        static_cast<std::string *>(handle)->append(static_cast<const char *>(buf), len);
    return int(len);
}

inline void quiet_engine(int, const char *text)
{
    check(text != nullptr, "engine message");
}
inline void quiet_client(const char *text)
{
    check(text != nullptr, "client message");
}
inline void quiet_pline(const char *text)
{
    check(text != nullptr, "pline text");
}

inline void silence()
{
    dhext_set_errhandler(quiet_engine);
    proxy_clnt_set_errhandler(quiet_client);
    pline_set_output(quiet_pline, nullptr);
}

/* ---- a front end that does nothing ----
 * Every slot returns a harmless default; what the services hand it is read
 * through (strings to their end, arrays to their counts) so that a bad
 * pointer or count shows up under the address sanitizer. */
namespace stub {

inline volatile size_t sink_bytes;
inline void touch(const char *s)
{
    sink_bytes = sink_bytes + (s ? std::strlen(s) : 0);
}
inline char *heap(const char *s)
{
    return strdup(s);
}

inline int init_dhwindows(int *argc, char **argv, char ***capv)
{
    for (int i = 0; i < *argc; i++)
        touch(argv[i]);
    static char *none[] = {nullptr};
    *capv = none;
    return 1;
}
inline int player_selection(int *, int *, int *, int *)
{
    return 0;
}
inline char *askname()
{
    return heap("fuzz");
}
inline void void0() {}
inline void str1(const char *s)
{
    touch(s);
}
inline int create_dhwindow(int)
{
    return 1;
}
inline void clear_dhwindow(int, int, int, int) {}
inline void int2(int, int) {}
inline void int1(int) {}
inline void curs(int, int, int) {}
inline void putstr(int, int, const char *s)
{
    touch(s);
}
inline void add_menu(int, int, int, int, int, int, const char *s, int)
{
    touch(s);
}
inline void end_menu(int, const char *s)
{
    touch(s);
}
inline int select_menu(int, int, proxy_mi **selected)
{
    *selected = nullptr;
    return 0;
}
inline int message_menu(int, int, const char *s)
{
    return touch(s), 0;
}
inline void positionbar(char *s)
{
    touch(s);
}
inline void print_glyph(int, int, int, int) {}
inline int int0()
{
    return 0;
}
inline int dh_poskey(int *x, int *y, int *mod)
{
    *x = *y = *mod = 0;
    return 0;
}
inline char yn_function(const char *q, const char *r, int, int *)
{
    touch(q), touch(r);
    return 'n';
}
inline char *getlin(const char *q)
{
    return touch(q), heap("");
}
inline void change_color(int, long, int) {}
inline int set_font_name(int, char *s)
{
    return touch(s), 0;
}
inline char *get_color_string()
{
    return heap("");
}
inline int outrip(int, char *s)
{
    return touch(s), 0;
}
inline void preference_update(const char *o, const char *v)
{
    touch(o), touch(v);
}
inline void status(int, int nv, const char **values)
{
    for (int i = 0; i < nv; i++)
        touch(values[i]);
}
inline void print_glyph_layered(int, int nl, proxy_glyph_layer *layers)
{
    unsigned sum = 0;
    for (int i = 0; i < nl; i++)
        for (int j = 0; j < layers[i].nr; j++)
            for (int g = 0; g < layers[i].rows[j].ng; g++)
                sum += unsigned(layers[i].rows[j].glyphs[g]);
    sink_bytes = sink_bytes + sum;
}

/* Files the server shows or asks for are read and written through calls
 * back to it while its call waits, as the real front end does; so calls
 * nest in both directions. */
inline void display_file(int fh)
{
    char buf[128];
    for (int i = 0; i < 4 && proxy_cb_dlbh_fgets(buf, sizeof buf, fh); i++)
        check(std::strlen(buf) < sizeof buf, "a shown line fits its buffer");
}
inline void send_config_file(int fh)
{
    proxy_cb_dlbh_fwrite("OPTIONS=color\n", 1, 14, fh);
}

/* with_optional false: the optional slots are absent, as a smaller front
 * end would leave them, and files are not shown. */
inline window_ext_procs table(bool with_optional)
{
    window_ext_procs t{};
    t.name = "fuzz";
    t.winext_init_dhwindows = init_dhwindows;
    t.winext_player_selection = player_selection;
    t.winext_askname = askname;
    t.winext_exit_dhwindows = str1;
    t.winext_create_dhwindow = create_dhwindow;
    t.winext_clear_dhwindow = clear_dhwindow;
    t.winext_display_dhwindow = int2;
    t.winext_destroy_dhwindow = int1;
    t.winext_curs = curs;
    t.winext_putstr = putstr;
    t.winext_display_file = int1;
    t.winext_start_menu = int1;
    t.winext_add_menu = add_menu;
    t.winext_end_menu = end_menu;
    t.winext_select_menu = select_menu;
    t.winext_message_menu = message_menu;
    t.winext_print_glyph = print_glyph;
    t.winext_raw_print = str1;
    t.winext_raw_print_bold = str1;
    t.winext_dhgetch = int0;
    t.winext_dh_poskey = dh_poskey;
    t.winext_yn_function = yn_function;
    t.winext_getlin = getlin;
    t.winext_get_ext_cmd = int0;
    t.winext_outrip = outrip;
    t.winext_preference_update = preference_update;
    t.winext_status = status;
    t.winext_print_glyph_layered = print_glyph_layered;
    t.winext_send_config_file = int1;
    if (!with_optional)
        return t;
    t.winext_display_file = display_file;
    t.winext_send_config_file = send_config_file;
    t.winext_get_dh_event = void0;
    t.winext_suspend_dhwindows = str1;
    t.winext_resume_dhwindows = void0;
    t.winext_update_inventory = void0;
    t.winext_mark_synch = void0;
    t.winext_wait_synch = void0;
    t.winext_cliparound = int2;
    t.winext_update_positionbar = positionbar;
    t.winext_dhbell = void0;
    t.winext_doprev_message = int0;
    t.winext_number_pad = int1;
    t.winext_delay_output = void0;
    t.winext_change_color = change_color;
    t.winext_change_background = int1;
    t.winext_set_font_name = set_font_name;
    t.winext_get_color_string = get_color_string;
    t.winext_start_screen = void0;
    t.winext_end_screen = void0;
    return t;
}

inline void install(bool with_optional)
{
    static window_ext_procs full = table(true), small = table(false);
    proxy_svc_set_ext_procs(nullptr, with_optional ? &full : &small);
}

} // namespace stub

/* ---- a session over memory streams ---- */

struct Session {
    DhExtIO *rs = nullptr;
    DhExtIO *ws = nullptr;
    std::string sent;

    Session(Source *src, int protocol)
    {
        rs = dhext_io_open(source_read, src, DHEXT_IO_RDONLY);
        ws = dhext_io_open(sink_write, &sent, DHEXT_IO_WRONLY);
        dhext_init(rs, ws, services);
        dhext_set_protocol(protocol);
        proxy_svc_protocol = protocol;
    }
    ~Session()
    {
        dhext_end();
        dhext_io_close(rs);
        dhext_io_close(ws);
        proxy_svc_protocol = 0;
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

/* Serves the peer's calls until the stream gives out. Every iteration takes
 * at least a header, so the loop ends with the input. */
inline void serve_all()
{
    while (win_proxy_clnt_iteration() >= 0) {
    }
}

inline std::string log_text;
inline void open_log(bool on)
{
    if (on)
        log_text.clear();
    win_proxy_clnt_log_open(on ? sink_write : nullptr, &log_text);
}

/* One call of ours into the server whose reply the input then holds. */
inline void callback(unsigned which)
{
    char buf[64];
    switch (which) {
    case 1:
        proxy_cb_free_player_choices(proxy_cb_get_player_choices());
        break;
    case 2:
        proxy_cb_valid_selection_open();
        proxy_cb_valid_selection_check(1, 2, 0, -1);
        proxy_cb_valid_selection_check(-1, -1, -1, -1);
        proxy_cb_valid_selection_close();
        break;
    case 3:
        proxy_cb_free_extended_commands(proxy_cb_get_extended_commands());
        break;
    case 4:
        proxy_cb_free_tilesets(proxy_cb_get_tilesets());
        break;
    case 5:
        proxy_cb_free_glyph_mapping(proxy_cb_get_glyph_mapping());
        break;
    case 6: {
        unsigned short id = 0;
        free(win_proxy_clnt_get_extension("ext", "1.0", "2.0", &id));
        break;
    }
    case 7:
        free(proxy_cb_get_option("color"));
        break;
    case 8:
        if (char *line = proxy_cb_dlbh_fgets(buf, sizeof buf, 3))
            check(std::strlen(line) < sizeof buf, "fgets result fits its buffer");
        break;
    case 9: {
        int n = proxy_cb_dlbh_fread(buf, 4, sizeof buf / 4, 3);
        check(n <= int(sizeof buf / 4), "fread returns at most the items asked for");
        break;
    }
    case 10:
        free(proxy_cb_dlbh_fmd5sum("data.tiles"));
        break;
    case 11:
        proxy_cb_dlbh_fopen("data.tiles", "r");
        break;
    case 12:
        proxy_cb_dlbh_fwrite("abc", 1, 3, 3);
        break;
    case 13:
        proxy_cb_dlbh_fclose(3);
        break;
    case 14:
        proxy_cb_map_menu_cmd('a');
        break;
    case 15:
        proxy_cb_get_standard_winid("INVEN");
        break;
    case 16:
        proxy_cb_parse_options("color");
        break;
    case 17:
        proxy_cb_interface_mode(EXT_IM_STATUS);
        break;
    case 18:
        proxy_cb_set_option_mod_status("color", SET_IN_GAME);
        break;
    case 19:
        proxy_cb_display_inventory();
        break;
    default:
        break;
    }
}

} // namespace fuzz

/* Target 1. data[0]: bit 0 sub-protocol 2 (else 1), bit 1 the front end
 * leaves its optional slots empty, bit 2 the connection log is on, bits 3
 * to 7 one call of ours to make first (0: none). data[1]: 0 delivers one
 * packet per read, n > 0 reads of at most n bytes wherever they fall. The
 * rest is what the server sends, served through the real services table. */
inline void fuzz_packets(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    fuzz::silence();
    const uint8_t opts = data[0];
    const int protocol = opts & 1 ? 2 : 1;
    fuzz::Source src;
    src.data = data + 2;
    src.size = size - 2;
    if (data[1])
        src.chunk = data[1];
    else
        src.framed = protocol;
    fuzz::stub::install(!(opts & 2));
    fuzz::open_log(opts & 4);
    {
        fuzz::Session session(&src, protocol);
        fuzz::callback(opts >> 3);
        fuzz::serve_all();
    }
    fuzz::open_log(false);
}

/* Target 2. data[0]: bit 0 sub-protocol 1 only, bit 1 an authentication
 * handler is installed, bit 2 it refuses; the rest is the server's side of
 * the whole connection: the announcement line (one transfer, up to its line
 * feed) and whatever follows, which a successful handshake goes on to
 * serve. */
namespace fuzz {
inline bool auth_refuses;
inline int auth_handler(unsigned long)
{
    win_proxy_clnt_settag("username", "fuzz");
    win_proxy_clnt_settag("password", "secret \"quoted\\\"");
    win_proxy_clnt_settag("username", "again");
    return auth_refuses ? 1 : 0;
}
} // namespace fuzz

inline void fuzz_handshake(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    fuzz::silence();
    const uint8_t opts = data[0];
    fuzz::Source src;
    src.data = data + 1;
    src.size = size - 1;
    const void *nl = std::memchr(src.data, '\n', src.size);
    src.first = nl ? size_t(static_cast<const uint8_t *>(nl) - src.data) + 1 : src.size;
    std::string sent;
    win_proxy_clnt_set_flags(PROXY_CLNT_SYNCHRONOUS, opts & 1 ? PROXY_CLNT_SYNCHRONOUS : 0);
    fuzz::auth_refuses = opts & 4;
    proxy_clnt_set_authhandler(opts & 2 ? fuzz::auth_handler : nullptr);
    fuzz::stub::install(true);

    const int ready = win_proxy_clnt_init(fuzz::source_read, &src, fuzz::sink_write, &sent);
    if (ready) {
        src.framed = dhext_connection.protocol;
        src.frame_end = src.pos;
        fuzz::check(sent.compare(0, 4, "Ack ") == 0, "a ready session has acknowledged");
        fuzz::check(win_proxy_clnt_gettag("game") != nullptr, "a ready session keeps its tags");
        fuzz::serve_all();
    } else {
        fuzz::check(sent.find("Ack ") == std::string::npos, "a failed handshake sends no Ack");
        int len = 0;
        if (const void *p = win_proxy_clnt_get_failed_packet(&len)) {
            fuzz::check(len >= 0 && size_t(len) <= src.size, "failed packet length");
            std::string copy(static_cast<const char *>(p), size_t(len));
            fuzz::check(src.size == 0 || copy.empty() ||
                            ::memmem(src.data, src.size, copy.data(), copy.size()),
                        "the failed packet holds bytes the server sent");
        }
        win_proxy_clnt_release();
    }
    proxy_clnt_set_authhandler(nullptr);
    win_proxy_clnt_set_flags(PROXY_CLNT_SYNCHRONOUS, 0);
}

/* Target 4. The input is a tile map file; its lines go through the line
 * reader directly and, as the server's replies to our line requests,
 * through the loader, and both tile maps then serve a small glyph mapping.
 * data[0] bit 0 picks sub-protocol 2 for the loader (else 1). */
namespace fuzz {

/* The loader's requests are answered from the input: reply k holds line k
 * (cut at 1023 bytes, as the line request asks for no more). */
inline std::vector<uint8_t> fgets_replies(const std::vector<std::string> &lines, int protocol)
{
    std::vector<uint8_t> out;
    auto word = [&out](uint32_t w) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(w >> s));
    };
    unsigned serial = 1;
    auto reply = [&](const std::string &text) {
        const uint32_t words = 1 + uint32_t((text.size() + 3) / 4);
        word(protocol == 2 ? (serial << 16 | 0x8000u | words) : words);
        word(uint32_t(text.size()));
        out.insert(out.end(), text.begin(), text.end());
        out.resize(out.size() + (4 - text.size() % 4) % 4, 0);
        serial++;
    };
    for (const std::string &l : lines)
        reply(l.empty() ? std::string("\n") : l);
    reply("");
    return out;
}

inline void check_tilemap(const proxy_tilemap *tm)
{
    check(tm->no_entries <= tm->max_entries, "entries within capacity");
    for (unsigned i = 0; i < tm->no_entries; i++) {
        const proxy_tilemap_entry &e = tm->entries[i];
        check(e.tile <= 32767, "tile numbers fit the map's 16 bits");
        check(e.no_descs >= 1, "every entry has a description");
        for (unsigned j = 0; j < e.no_descs; j++)
            stub::touch(e.descs[j]);
    }
}

/* Two mappings, one derived from the other, with sub-mappings and glyphs
 * whose descriptions tile maps commonly name. */
inline const proxycb_get_glyph_mapping_res *small_mapping()
{
    static char giant[] = "giant", ant[] = "ant", monster[] = "monster", pet[] = "pet", tame[] = "tame",
                wall[] = "wall", feature[] = "dungeon feature", empty[] = "", star[] = "*";
    static proxycb_get_glyph_mapping_res_symdef ants[] = {{0x010161, giant}, {0x020161, ant}};
    static proxycb_get_glyph_mapping_res_symdef walls[] = {{0x07017C, wall}, {0x07012D, star}};
    static proxycb_get_glyph_mapping_res_submapping monsters[] = {{{0, ant}, 2, ants}};
    static proxycb_get_glyph_mapping_res_submapping features[] = {{{0, feature}, 2, walls},
                                                                  {{0x070120, empty}, 0, nullptr}};
    static proxycb_get_glyph_mapping_res_submapping pets[] = {{{0, tame}, 0, nullptr}};
    static proxycb_get_glyph_mapping_res_mapping maps[] = {
        {empty, -1, 7, {0, monster}, 1, monsters},
        {empty, 0, 7, {0, pet}, 1, pets},
        {empty, -1, 7, {0, feature}, 2, features},
    };
    /* 2 + 2 * 1 + 3 glyphs; alt_glyph equal to no_glyph means none. */
    static proxycb_get_glyph_mapping_res res = {7, 0xFFFFFFFF, 3, maps};
    return &res;
}

inline void map_glyphs(proxy_tilemap *tm)
{
    const proxycb_get_glyph_mapping_res *m = small_mapping();
    int16_t *table = proxy_map_glyph2tile(m, tm, nullptr, nullptr);
    for (int i = 0; i < m->no_glyph; i++) {
        bool known = tm->no_entries == 0 && table[i] <= 0;
        for (unsigned e = 0; e < tm->no_entries && !known; e++)
            known = table[i] == int16_t(tm->entries[e].tile);
        check(known, "every glyph gets a tile of the map");
    }
    free(table);
}

} // namespace fuzz

inline void fuzz_tilemap(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    fuzz::silence();
    const int protocol = data[0] & 1 ? 2 : 1;
    std::vector<std::string> lines;
    const char *p = reinterpret_cast<const char *>(data + 1), *end = p + size - 1;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = nl ? nl + 1 : end;
        /* A line as a file reader hands it over: cut at a NUL, at most 1023 bytes. */
        std::string line(p, size_t(stop - p));
        line = line.substr(0, std::min(std::strlen(line.c_str()), size_t(1023)));
        lines.push_back(line);
        p = stop;
    }

    proxy_tilemap *direct = proxy_new_tilemap();
    for (const std::string &l : lines)
        proxy_load_tilemap_line(direct, l.c_str());
    fuzz::check_tilemap(direct);
    fuzz::map_glyphs(direct);

    std::vector<uint8_t> replies = fuzz::fgets_replies(lines, protocol);
    fuzz::Source src;
    src.data = replies.data();
    src.size = replies.size();
    src.framed = protocol;
    proxy_tilemap *loaded;
    {
        fuzz::Session session(&src, protocol);
        loaded = proxy_load_tilemap(3, nullptr, nullptr);
    }
    fuzz::check_tilemap(loaded);
    /* Lines without a NUL or line feed inside arrive whole and end up the same. */
    fuzz::check(loaded->no_tiles == direct->no_tiles, "loader reads what the line reader reads");
    fuzz::map_glyphs(loaded);
    proxy_free_tilemap(loaded);
    proxy_free_tilemap(direct);
}

/* Target 6. The input is the body of the server's glyph mapping reply. A
 * mapping that decodes is walked glyph by glyph (the walk stops the program
 * through panic on a malformed one), and a walkable one is turned into the
 * character table and, against a small tile map, into the tile table. */
namespace fuzz {

struct MappingRecord {
    proxycb_get_glyph_mapping_res r{};
    ~MappingRecord() { dhext_xdr_free(proxycb_xdr_get_glyph_mapping_res, &r); }
};

inline proxy_tilemap *glyph_tilemap()
{
    static const char *const lines[] = {
        "tile 0 \"monster\"",    "tile 1 \"*, giant\"", "tile 2 \"dungeon feature, *\"",
        "tile 3 \"*, *, *, *\"", "tile 4 \"pet/tame\"", "tile 5 \"ant\"",
    };
    proxy_tilemap *tm = proxy_new_tilemap();
    for (const char *l : lines)
        proxy_load_tilemap_line(tm, l);
    return tm;
}

/* Walks the mapping; the glyph count, or -1 when it is too long to walk
 * here (a hostile length costs time, not safety). */
inline long walk(const proxycb_get_glyph_mapping_res *m, int length)
{
    if (length > 1 << 16)
        return -1;
    long n = 0;
    proxy_glyph_map_info info;
    for (auto *p = proxy_glyph_map_first(&info, m); p; p = proxy_glyph_map_next(p)) {
        check(p->current.no_descs <= PROXY_GLYPH_MAX_DESCS, "descriptions within their slots");
        for (unsigned i = 0; i < p->current.no_descs; i++)
            stub::touch(p->current.descs[i]);
        check(++n <= length, "the walk yields no more glyphs than the length says");
    }
    proxy_glyph_map_close(&info);
    return n;
}

} // namespace fuzz

inline void fuzz_glyphs(const uint8_t *data, size_t size)
{
    fuzz::silence();
    if (size > 0x7fff * 4)
        size = 0x7fff * 4;
    fuzz::MappingRecord rec;
    DhExtXdr x;
    dhext_xdrmem_create(&x, const_cast<uint8_t *>(data), unsigned(size), DHEXT_XDR_DECODE);
    if (!proxycb_xdr_get_glyph_mapping_res(&x, &rec.r))
        return;
    const proxycb_get_glyph_mapping_res *m = &rec.r;
    const int length = proxy_glyph_map_get_length(m);
    fuzz::check(length >= 0, "the length is never negative");
    const long n = fuzz::walk(m, length);
    if (n < 0)
        return;
    fuzz::check(n == length, "the walk yields as many glyphs as the length says");
    /* Tables are as long as the server says; past a size no game needs the
     * cost is memory, not safety. */
    if (m->no_glyph > 1 << 20)
        return;
    free(proxy_map_glyph2char(m));
    /* Cyclic alternative glyphs stop the program from inside the tile
     * table (whose memory the program then never gets back). */
    struct TilemapGuard {
        proxy_tilemap *tm = fuzz::glyph_tilemap();
        ~TilemapGuard() { proxy_free_tilemap(tm); }
    } guard;
    proxy_tilemap *tm = guard.tm;
    int16_t *tiles = proxy_map_glyph2tile(m, tm, nullptr, nullptr);
    for (int i = 0; i < m->no_glyph; i++) {
        bool known = false;
        for (unsigned e = 0; e < tm->no_entries && !known; e++)
            known = tiles[i] == int16_t(tm->entries[e].tile);
        fuzz::check(known, "every glyph gets a tile of the map");
    }
    free(tiles);
}

/* Target 5. data[0] picks a record decoder; the rest is decoded from memory
 * and from a stream holding the same bytes as one packet. The two back-ends
 * agree, a record that decodes re-encodes to no more than the length it
 * took, and decoding the re-encoding gives the same bytes again. */
namespace fuzz {

struct Codec {
    dhext_xdr_codec codec;
    size_t size;
};

inline const std::vector<Codec> &codecs()
{
    static const std::vector<Codec> all = {
        {proxycb_xdr_proxycb_subprot2_init, sizeof(proxycb_subprot2_init)},
        {proxy_xdr_proxy_init_dhwindow_req, sizeof(proxy_init_dhwindow_req)},
        {proxy_xdr_proxy_init_dhwindow_res, sizeof(proxy_init_dhwindow_res)},
        {proxy_xdr_proxy_mi, sizeof(proxy_mi)},
        {proxy_xdr_proxy_select_menu_res, sizeof(proxy_select_menu_res)},
        {proxy_xdr_proxy_status_req, sizeof(proxy_status_req)},
        {proxy_xdr_proxy_glyph_row, sizeof(proxy_glyph_row)},
        {proxy_xdr_proxy_glyph_layer, sizeof(proxy_glyph_layer)},
        {proxy_xdr_proxy_print_glyph_layered_req, sizeof(proxy_print_glyph_layered_req)},
        {proxycb_xdr_get_player_choices_res_role, sizeof(proxycb_get_player_choices_res_role)},
        {proxycb_xdr_get_player_choices_res, sizeof(proxycb_get_player_choices_res)},
        {proxycb_xdr_get_valid_selections_res, sizeof(proxycb_get_valid_selections_res)},
        {proxycb_xdr_get_extended_commands_res, sizeof(proxycb_get_extended_commands_res)},
        {proxycb_xdr_get_tilesets_res_tileset, sizeof(proxycb_get_tilesets_res_tileset)},
        {proxycb_xdr_get_tilesets_res, sizeof(proxycb_get_tilesets_res)},
        {proxycb_xdr_get_glyph_mapping_res_symdef, sizeof(proxycb_get_glyph_mapping_res_symdef)},
        {proxycb_xdr_get_glyph_mapping_res_submapping, sizeof(proxycb_get_glyph_mapping_res_submapping)},
        {proxycb_xdr_get_glyph_mapping_res_mapping, sizeof(proxycb_get_glyph_mapping_res_mapping)},
        {proxycb_xdr_get_glyph_mapping_res, sizeof(proxycb_get_glyph_mapping_res)},
        {proxycb_xdr_get_extensions_res_extension, sizeof(proxycb_get_extensions_res_extension)},
        {proxycb_xdr_get_extensions_res, sizeof(proxycb_get_extensions_res)},
    };
    return all;
}

/* A zeroed record of any of the types above. */
struct Record {
    std::vector<unsigned char> bytes;
    explicit Record(size_t size) : bytes(size, 0) {}
    void *get() { return bytes.data(); }
};

/* Decodes from memory: whether it worked and the bytes it took. */
inline bool decode_mem(const Codec &c, const uint8_t *data, size_t size, Record *rec, unsigned *used)
{
    DhExtXdr x;
    dhext_xdrmem_create(&x, const_cast<uint8_t *>(data), unsigned(size), DHEXT_XDR_DECODE);
    bool ok = c.codec(&x, rec->get());
    *used = x.x_pos;
    return ok;
}

/* Decodes from a read stream holding the bytes as one packet, the way the
 * engine hands a request body to a service. */
inline bool decode_stream(const Codec &c, const uint8_t *data, size_t size, Record *rec, unsigned *used)
{
    Source src;
    src.data = data;
    src.size = size;
    DhExtIO *io = dhext_io_open(source_read, &src, DHEXT_IO_RDONLY);
    dhext_io_setmode(io, DHEXT_IO_NOAUTOFILL);
    dhext_io_setautofill_limit(io, unsigned(size));
    DhExtXdr x;
    dhext_xdrio_create(&x, io, DHEXT_XDR_DECODE);
    bool ok = c.codec(&x, rec->get());
    *used = x.x_pos;
    dhext_xdrio_destroy(&x);
    dhext_io_close(io);
    return ok;
}

inline std::vector<uint8_t> encode(const Codec &c, Record *rec)
{
    DhExtXdr count{};
    count.x_op = DHEXT_XDR_COUNT;
    check(c.codec(&count, rec->get()), "a decoded record can be counted");
    std::vector<uint8_t> out(count.x_pos ? count.x_pos : 1);
    DhExtXdr x;
    dhext_xdrmem_create(&x, out.data(), unsigned(out.size()), DHEXT_XDR_ENCODE);
    check(c.codec(&x, rec->get()), "a decoded record can be encoded");
    check(x.x_pos == count.x_pos, "the count matches what encoding writes");
    out.resize(x.x_pos);
    return out;
}

} // namespace fuzz

inline void fuzz_xdr(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    fuzz::silence();
    const auto &all = fuzz::codecs();
    const fuzz::Codec &c = all[data[0] % all.size()];
    data++, size--;
    /* The decoders see at most one packet's worth, as from the engine. */
    if (size > 0x7fff * 4)
        size = 0x7fff * 4;

    fuzz::Record mem(c.size), str(c.size);
    unsigned mem_used = 0, str_used = 0;
    const bool mem_ok = fuzz::decode_mem(c, data, size, &mem, &mem_used);
    const bool str_ok = fuzz::decode_stream(c, data, size, &str, &str_used);
    fuzz::check(mem_ok == str_ok, "memory and stream decoding agree");
    if (mem_ok) {
        fuzz::check(mem_used == str_used, "both back-ends take the same bytes");
        fuzz::check(mem_used <= size, "decoding stays inside the input");
        /* A string with a NUL inside comes back shorter, as C strings do;
         * nothing else may change the length. */
        std::vector<uint8_t> once = fuzz::encode(c, &mem);
        fuzz::check(once.size() <= mem_used, "a record re-encodes to at most the length it came from");
        fuzz::check(fuzz::encode(c, &str) == once, "both back-ends decode the same record");
        fuzz::Record again(c.size);
        unsigned again_used = 0;
        fuzz::check(fuzz::decode_mem(c, once.data(), once.size(), &again, &again_used),
                    "a re-encoded record decodes");
        fuzz::check(fuzz::encode(c, &again) == once, "encoding is stable");
        dhext_xdr_free(c.codec, again.get());
    }
    dhext_xdr_free(c.codec, mem.get());
    dhext_xdr_free(c.codec, str.get());
}

#endif
