// Map drawing and tile-set loading, on a real display (run under Xvfb),
// with jumbra's glyph mapping and its own tile art:
// - the X server's floor, measured here: one XShmPutImage of the visible
//   map area and an XSync (BM_map_blit), at 80 x 21 and at 127 x 127;
// - a full redraw of the map (and a single-cell update) in character mode
//   and with each of jumbra's tile sets, through the image and the pixbuf
//   paths; at 127 x 127 with "Umbra 3D" scaled to 32-px wide tiles;
// - loading "Umbra 3D" from the server (cold) and from the cache, wall and
//   CPU time of the whole process, against reading its two files and
//   decoding the PNG once (BM_tileset_read).
// - the full redraw in character mode and with "Umbra 3D" against the floor
//   in alternate blocks (BM_map_redraw_blocks): wall and process CPU time,
//   every thread, with the helper threads this machine gets and with those
//   of 2 processors (character mode has none).
// The server is a thread on a socket pair serving the mapping and files.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "../tests/gui/test_map_data.h"
#include "band_pool.h"
#include "glyphs.h"
#include "cache.h"
#include "map.h"
#include "optcache.h"
#include "progress.h"
#include "tile.h"
#include "panic.h"
#include "prxyclnt.h"
#include "wire.h"
#include "surface.h"

namespace {

/* ---- a file-serving game server on a thread ---- */

class BenchServer {
public:
    // Connects the client library to this object over a socket pair: the library's two streams use
    // client_, the thread answers on peer_. The streams are given the address of client_, so the
    // object must stay where it is, and since nothing joins thread_ it must also live until the
    // process ends.
    BenchServer()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            abort();
        client_ = sv[0];
        peer_ = sv[1];
        rs_ = dhext_io_open(fd_read, &client_, DHEXT_IO_RDONLY);
        ws_ = dhext_io_open(fd_write, &client_, DHEXT_IO_WRONLY);
        if (dhext_init(rs_, ws_, services) != 0 || dhext_set_protocol(2) != 0)
            abort();
        for (int i = 0; i < dhext_n_flags; i++)
            dhext_flags[i] = 0;
        // Replies are numbered here by adding one before each, so the counter starts one below the
        // number the client library gives: from 7 it stores 6 and the first reply carries 7. The
        // thread reads it, so it has to be set before the thread starts.
        serial_ = uint16_t(dhext_rpc_get_next_serial() - 1);
        thread_ = std::thread([this] { serve(); });
    }
    // Content and digest are stored together, so that a digest request and a later read agree.
    // There is no lock around these maps: fill them before the client sends a request that looks
    // at them, as setup() does.
    void set_file(const std::string &name, const std::string &content)
    {
        files_[name] = content;
        digests_[name] = md5_hex(content);
    }
    void set_tilesets(std::vector<proxycb_get_tilesets_res_tileset> sets) { sets_ = std::move(sets); }
    void set_mapping(const proxycb_get_glyph_mapping_res *gm) { mapping_ = gm; }

private:
    static int fd_read(void *h, void *buf, unsigned len)
    {
        return int(::read(*static_cast<int *>(h), buf, len));
    }
    static int fd_write(void *h, void *buf, unsigned len)
    {
        return int(::send(*static_cast<int *>(h), buf, len, MSG_NOSIGNAL));
    }
    // A stream socket may hand over less than was asked for, so this goes on until n bytes are in.
    // End of stream and errors both give false; n of 0 succeeds without reading, which a request
    // with no body needs.
    bool read_exact(void *buf, size_t n)
    {
        auto *p = static_cast<uint8_t *>(buf);
        while (n) {
            ssize_t r = ::read(peer_, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    // Builds the body of a reply. The calls return *this so that results can be chained in wire
    // order, as in o.i(0).str(digest). x points into buf, so an Out must not be copied or its
    // buffer resized.
    struct Out {
        std::vector<char> buf = std::vector<char>(1 << 18);
        DhExtXdr x;
        Out() { dhext_xdrmem_create(&x, buf.data(), unsigned(buf.size()), DHEXT_XDR_ENCODE); }
        Out &i(int32_t v) { return dhext_xdr_long(&x, &v), *this; }
        Out &str(const char *s)
        {
            char *p = const_cast<char *>(s);
            return dhext_xdr_wrapstring(&x, &p), *this;
        }
        Out &bytes(const char *d, unsigned n)
        {
            char *p = const_cast<char *>(d);
            return dhext_xdr_bytes(&x, &p, &n, ~0u), *this;
        }
    };

    void reply(uint16_t serial, Out &o)
    {
        // The header is one big-endian word: the serial in the upper half, the 0x8000 bit, and the
        // body length in 32-bit words in the low 15 bits. Serial 5 with one word of body gives 00
        // 05 80 01. A body must therefore stay within 32767 words, though buf has room for more.
        uint32_t words = o.x.x_pos / 4, h = uint32_t(serial) << 16 | 0x8000u | words;
        uint8_t head[4] = {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
        std::string all(reinterpret_cast<char *>(head), 4);
        all.append(o.buf.data(), o.x.x_pos);
        ::send(peer_, all.data(), all.size(), MSG_NOSIGNAL);
    }

    void answer(unsigned id, uint16_t serial, DhExtXdr &in)
    {
        // One request gets exactly one reply, an empty one for an unknown id, so that the serial
        // numbers stay in step with the client. s is allocated where a name is decoded and stays
        // null elsewhere, which the free() at the end accepts.
        Out o;
        char *s = nullptr;
        int32_t a = 0, b = 0;
        switch (id) {
        case EXT_CID_DLBH_FMD5SUM:
            dhext_xdr_wrapstring(&in, &s);
            if (digests_.count(s))
                o.i(0).str(digests_[s].c_str());
            else
                o.i(-1).str("");
            break;
        case EXT_CID_DLBH_FOPEN:
            dhext_xdr_wrapstring(&in, &s);
            if (files_.count(s)) {
                open_[next_fh_] = {s, 0};
                o.i(next_fh_++);
            } else {
                o.i(-1);
            }
            break;
        case EXT_CID_DLBH_FGETS: {
            dhext_xdr_long(&in, &a);
            dhext_xdr_long(&in, &b);
            auto &[name, pos] = open_[b];
            const std::string &data = files_[name];
            size_t end = pos;
            // Works like fgets: at most a - 1 characters, up to and including a newline. With a =
            // 80 and "ab\ncd" left, end advances three times and the reply is "ab\n"; the next
            // call gives "cd". At the end of the file the reply is an empty string.
            while (end < data.size() && end - pos < size_t(a - 1) && data[end++] != '\n')
                ;
            o.str(data.substr(pos, end - pos).c_str());
            pos = end;
            break;
        }
        case EXT_CID_DLBH_FREAD: {
            dhext_xdr_long(&in, &a);
            dhext_xdr_long(&in, &b);
            auto &[name, pos] = open_[b];
            const std::string &data = files_[name];
            size_t n = std::min(size_t(a), data.size() - pos);
            o.i(0).bytes(data.data() + pos, unsigned(n));
            pos += n;
            break;
        }
        case EXT_CID_DLBH_FCLOSE:
            dhext_xdr_long(&in, &a);
            open_.erase(a);
            o.i(0);
            break;
        case EXT_CID_GET_OPTION:
            o.str("");
            break;
        case EXT_CID_PARSE_OPTIONS:
            o.i(0);
            break;
        case EXT_CID_GET_TILESETS: {
            proxycb_get_tilesets_res r{unsigned(sets_.size()), sets_.data()};
            proxycb_xdr_get_tilesets_res(&o.x, &r);
            break;
        }
        case EXT_CID_GET_GLYPH_MAPPING:
            proxycb_xdr_get_glyph_mapping_res(&o.x, const_cast<proxycb_get_glyph_mapping_res *>(mapping_));
            break;
        default:
            break;
        }
        free(s);
        reply(serial, o);
    }

    void serve()
    {
        // The request header has the callback id in the upper half and the length in words in the
        // low 15 bits: 00 03 00 02 is id 3 with an 8-byte body. The whole body is read before
        // decoding, so arguments that answer() leaves undecoded cannot disturb the next header.
        for (;;) {
            uint8_t h[4];
            if (!read_exact(h, 4))
                return;
            uint32_t head = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
            std::vector<char> body((head & 0x7FFF) * 4);
            if (!read_exact(body.data(), body.size()))
                return;
            DhExtXdr in;
            dhext_xdrmem_create(&in, body.data(), unsigned(body.size()), DHEXT_XDR_DECODE);
            answer(head >> 16, ++serial_, in);
        }
    }

    int client_ = -1, peer_ = -1;
    DhExtIO *rs_ = nullptr, *ws_ = nullptr;
    std::thread thread_;
    uint16_t serial_ = 0;
    std::map<std::string, std::string> files_, digests_;
    std::map<int, std::pair<std::string, size_t>> open_;
    std::vector<proxycb_get_tilesets_res_tileset> sets_;
    const proxycb_get_glyph_mapping_res *mapping_ = nullptr;
    int next_fh_ = 3;
};

/* ---- the map on screen ---- */

BenchServer *server;
std::string cache_dir;
int n_glyphs;

std::string slurp(const std::string &path)
{
    gchar *data = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path.c_str(), &data, &len, nullptr)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::abort();
    }
    std::string out(data, len);
    g_free(data);
    return out;
}

// "Umbra 3D" with its 24 x 32 tiles scaled by 4/3 to 32 x 42.
std::string scaled_umbra3d(const std::string &png)
{
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(png.data()), png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    // src belongs to the loader, which therefore has to stay alive until the scaled copy is made.
    GdkPixbuf *src = gdk_pixbuf_loader_get_pixbuf(loader);
    int cols = gdk_pixbuf_get_width(src) / 24, rows = gdk_pixbuf_get_height(src) / 32;
    // The new size comes from the tile grid, since 32 * 4/3 is no whole number: 10 rows are 320
    // pixels high and become 420. So tiles still begin on multiples of 32 and 42, and
    // nearest-neighbour scaling mixes no colours of adjacent tiles.
    GdkPixbuf *big = gdk_pixbuf_scale_simple(src, cols * 32, rows * 42, GDK_INTERP_NEAREST);
    gchar *buf = nullptr;
    gsize len = 0;
    if (!gdk_pixbuf_save_to_buffer(big, &buf, &len, "png", nullptr, nullptr))
        std::abort();
    std::string out(buf, len);
    g_free(buf);
    g_object_unref(big);
    g_object_unref(loader);
    return out;
}

// Index of the visual whose ident is name. The bound is inclusive, so entry no_tileTab is looked
// at as well; a name found nowhere gives 0.
int visual_named(const char *name)
{
    for (int k = 0; k <= no_tileTab; k++)
        if (!strcmp(tileTab[k].ident, name))
            return k;
    return 0;
}

// A full map of varied glyphs in two layers.
void fill_map()
{
    for (int y = 0; y < no_rows; y++)
        for (int x = 0; x < no_cols; x++) {
            // In a mapping of more than 61 glyphs, x = 5, y = 2 gives glyph 61 as the thing and
            // n_glyphs / 2 + 7 as the floor. Where x + y is a multiple of 3, the first layer gets
            // n_glyphs instead, one past the last glyph.
            int floor = (x + y) % 50 + n_glyphs / 2, thing = (x * 7 + y * 13) % n_glyphs;
            int g[2] = {(x + y) % 3 ? thing : n_glyphs, floor};
            for (int l = 0; l < 2; l++) {
                proxy_glyph_row row{x, 1, &g[l]};
                proxy_glyph_layer layers[2] = {{0, 0, nullptr}, {0, 0, nullptr}};
                // One glyph goes out per call, as a layer with one row of one glyph. The layer is
                // told by its place in the array, so for the second one layers[0] stays empty and
                // the count is 2.
                layers[l] = {y, 1, &row};
                GTK_ext_print_glyph_layered(DHW_MAP, l + 1, layers);
            }
        }
    dh_map_flush();
}

void setup()
{
    if (server)
        return;
    pline_set_output([](const char *) {}, nullptr);
    cache_dir = std::string(g_get_tmp_dir()) + "/delver-bench-" + std::to_string(getpid());
    g_mkdir_with_parents(cache_dir.c_str(), 0777);
    dh_proxy_cache_set_dir(cache_dir.c_str());
    server = new BenchServer;
    server->set_mapping(jumbra::wire_glyph_mapping());
    n_glyphs = jumbra::glyph_mapping_length();
    const std::string data = JUMBRA_DATA;
    for (const char *f :
         {"umbra16.png", "umbra16.txt", "umbrat.png", "umbrat.txt", "umbra3d.png", "umbra3d.txt"})
        server->set_file(f, slurp(data + "/" + f));
    server->set_file("umbra3d32.png", scaled_umbra3d(slurp(data + "/umbra3d.png")));
    // Static, because the server keeps pointers to these names and answers with them long after
    // setup() has returned.
    static char n1[] = "Umbra 16x16", n2[] = "Umbra transparent", n3[] = "Umbra 3D", n4[] = "Umbra 3D 32",
                f1[] = "umbra16.png", f2[] = "umbrat.png", f3[] = "umbra3d.png", f4[] = "umbra3d32.png",
                m1[] = "umbra16.txt", m2[] = "umbrat.txt", m3[] = "umbra3d.txt";
    // The scaled set shares umbra3d.txt with the original: scaling keeps the grid of columns and
    // rows, so a tile has the same place in both images.
    server->set_tilesets({{n1, f1, m1, 0}, {n2, f2, m2, 1}, {n3, f3, m3, 3}, {n4, f4, m3, 3}});
    copts.wc_color = 1;
    copts.wc_hilite_pet = 1;
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(w), 1000, 700);
    gtk_container_add(GTK_CONTAINER(w), dh_map_new());
    gtk_widget_show_all(w);
    wait_viewable(w);
    dh_map_clear(21, 80, 2);
    fill_map();
    GTK_curs(DHW_MAP, 40, 10);
}

void use(const char *set, bool pixbuf)
{
    // Going through visual 0 first makes the switch below a real change even when the same set was
    // in use with the other drawing path. DELVERPIXBUF is present just during that switch, so it
    // cannot leak into a later one.
    dh_set_map_visual(0);
    if (pixbuf)
        g_setenv("DELVERPIXBUF", "1", TRUE);
    else
        g_unsetenv("DELVERPIXBUF");
    dh_set_map_visual(visual_named(set));
    g_unsetenv("DELVERPIXBUF");
    drain_events();
}

void size_map(int rows, int cols)
{
    // Clearing is needed just for a new size; the map is filled in either case, so a benchmark
    // starts from the same picture, whatever the cell updates before it have left.
    if (no_rows != rows || no_cols != cols) {
        dh_map_clear(rows, cols, 2);
        GTK_curs(DHW_MAP, cols / 2, rows / 2);
    }
    fill_map();
    drain_events();
}

// The visible area of the map surface put on the window in one request
// (shared memory when the server has it), and a round trip; fresh: the image
// written whole before each put, as a redraw leaves it (the server then
// reads what this core has just written).
void put_view_image(benchmark::State &state, const char *set, int rows, int cols, bool fresh)
{
    setup();
    use(set, false);
    size_map(rows, cols);
    GtkWidget *area = xshm_map_get_area();
    // What can be seen is the smaller of widget and surface: a 900-pixel-wide area over a
    // 1920-pixel-wide surface gives w = 900.
    int w = std::min(area->allocation.width, xshm_map_get_width());
    int h = std::min(area->allocation.height, xshm_map_get_height());
    GdkImage *img =
        gdk_image_new(GDK_IMAGE_FASTEST, gdk_drawable_get_visual(gtk_widget_get_window(area)), w, h);
    GdkGC *gc = gdk_gc_new(gtk_widget_get_window(area));
    int i = 0;
    for (auto _ : state) {
        if (fresh)
            memset(img->mem, i++ & 0x7F, size_t(img->bpl) * h);
        gdk_draw_image(gtk_widget_get_window(area), gc, img, 0, 0, 0, 0, w, h);
        // Waits until the server has handled the request; without it the loop would time little
        // more than the queueing.
        gdk_flush();
    }
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
    g_object_unref(gc);
    g_object_unref(img);
}

// The floor the redraws are measured against.
void BM_map_blit(benchmark::State &state, const char *set, int rows, int cols)
{
    put_view_image(state, set, rows, cols, false);
}

void BM_map_blit_fresh(benchmark::State &state, const char *set, int rows, int cols)
{
    put_view_image(state, set, rows, cols, true);
}

void BM_map_redraw(benchmark::State &state, const char *set, bool pixbuf, int rows, int cols)
{
    setup();
    use(set, pixbuf);
    size_map(rows, cols);
    for (auto _ : state) {
        dh_map_redraw();
        dh_map_flush();
        gdk_flush(); // the X server has drawn it too
    }
    state.SetLabel(std::string(set) + (pixbuf ? " pixbuf" : ""));
}

double clock_ms(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall and process CPU time (every thread) per call of op, over n calls.
struct PerCall {
    double wall, cpu;
};
template <class Op> PerCall per_call(int n, Op op)
{
    const double w = clock_ms(CLOCK_MONOTONIC), c = clock_ms(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < n; i++)
        op();
    return {(clock_ms(CLOCK_MONOTONIC) - w) / n, (clock_ms(CLOCK_PROCESS_CPUTIME_ID) - c) / n};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n ? (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) : 0;
}

// Each iteration is a round of three blocks, in an order that turns round
// from one round to the next: puts of the view (the floor, as BM_map_blit),
// full redraws with the helper threads this machine gets, and full redraws
// with those a machine of 2 processors gets. So the redraws and their floor
// see the same minutes of a shared machine. The counters are medians over
// the rounds of each block's time per call, wall and CPU.
void BM_map_redraw_blocks(benchmark::State &state, const char *set, bool pixbuf, int rows, int cols)
{
    const int calls = 20;
    setup();
    use(set, pixbuf);
    size_map(rows, cols);
    GtkWidget *area = xshm_map_get_area();
    GdkWindow *win = gtk_widget_get_window(area);
    int w = std::min(area->allocation.width, xshm_map_get_width());
    int h = std::min(area->allocation.height, xshm_map_get_height());
    GdkImage *img = gdk_image_new(GDK_IMAGE_FASTEST, gdk_drawable_get_visual(win), w, h);
    GdkGC *gc = gdk_gc_new(win);
    const int mine = band_pool_helpers(), two = band_pool_default_helpers(2);
    auto blit = [&] {
        gdk_draw_image(win, gc, img, 0, 0, 0, 0, w, h);
        gdk_flush();
    };
    auto redraw = [] {
        dh_map_redraw();
        dh_map_flush();
        gdk_flush();
    };
    std::vector<double> times[3][2];
    auto block = [&](int which) {
        band_pool_set_helpers(which == 2 ? two : mine);
        PerCall t = which == 0 ? per_call(calls, blit) : per_call(calls, redraw);
        band_pool_set_helpers(mine);
        return t;
    };
    for (int which = 0; which < 3; which++) // warm: threads started, caches filled
        block(which);
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; k++) {
            int which = (round + k) % 3;
            PerCall t = block(which);
            times[which][0].push_back(t.wall);
            times[which][1].push_back(t.cpu);
        }
        round++;
    }
    const char *names[3] = {"blit", "redraw", "redraw_2cores"};
    for (int which = 0; which < 3; which++) {
        state.counters[std::string(names[which]) + "_ms"] = median(times[which][0]);
        state.counters[std::string(names[which]) + "_cpu_ms"] = median(times[which][1]);
    }
    state.counters["helpers"] = mine;
    state.counters["helpers_2cores"] = two;
    state.SetLabel(std::string(set) + (pixbuf ? " pixbuf" : ""));
    g_object_unref(gc);
    g_object_unref(img);
}

void BM_map_cell_update(benchmark::State &state, const char *set, bool pixbuf)
{
    setup();
    use(set, pixbuf);
    size_map(21, 80);
    int i = 0;
    for (auto _ : state) {
        // Glyphs 101 and 100 take turns, so that the cell really changes in each pass and the
        // update cannot be skipped as a repetition.
        GTK_ext_print_glyph(DHW_MAP, 30, 10, (i++ & 1) ? 100 : 101);
        dh_map_flush();
        gdk_flush();
    }
}

void clear_cache()
{
    // The glob stands outside the quotes so that the shell expands it, and the directory itself
    // remains for the next load. The cache code is told to forget after the files are gone.
    std::string cmd = "rm -rf '" + cache_dir + "'/*";
    if (system(cmd.c_str()) != 0)
        abort();
    dh_proxy_cache_forget();
}

void BM_tileset_load(benchmark::State &state, bool cold)
{
    setup();
    use("", false);
    size_map(21, 80);
    int k = visual_named("Umbra 3D");
    for (auto _ : state) {
        state.PauseTiming();
        if (cold)
            clear_cache();
        // Clearing the cache, making the progress window and the teardown are kept out of the
        // time; announcing the stages and loading are in it.
        GtkWidget *w = dh_gtk_progress_window_new("load", nullptr);
        state.ResumeTiming();
        x_tile_init_add_stages(&tileTab[k], DH_GTK_PROGRESS_WINDOW(w));
        if (x_tile_init(&tileTab[k], DH_GTK_PROGRESS_WINDOW(w)) == XSHM_MAP_NONE)
            state.SkipWithError("tile set did not load");
        state.PauseTiming();
        x_tile_destroy();
        gtk_widget_destroy(w);
        state.ResumeTiming();
    }
}

// The reference of the cached load: its two files read and the image decoded once.
void BM_tileset_read(benchmark::State &state)
{
    const std::string data = JUMBRA_DATA;
    for (auto _ : state) {
        std::string map = slurp(data + "/umbra3d.txt");
        GdkPixbuf *image = gdk_pixbuf_new_from_file((data + "/umbra3d.png").c_str(), nullptr);
        if (!image || map.empty())
            std::abort();
        benchmark::DoNotOptimize(gdk_pixbuf_get_pixels(image));
        g_object_unref(image);
    }
}

BENCHMARK_CAPTURE(BM_map_blit, char_80, "", 21, 80)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_blit, tiles_80, "Umbra 3D", 21, 80)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_blit, tiles_127, "Umbra 3D 32", 127, 127)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_blit_fresh, tiles_80, "Umbra 3D", 21, 80)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_blit_fresh, tiles_127, "Umbra 3D 32", 127, 127)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, char_80, "", false, 21, 80)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, flat_80, "Umbra 16x16", false, 21, 80)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, clear_80, "Umbra transparent", false, 21, 80)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, umbra3d_80, "Umbra 3D", false, 21, 80)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, umbra3d_pixbuf_80, "Umbra 3D", true, 21, 80)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, umbra3d_127, "Umbra 3D 32", false, 127, 127)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, umbra3d_pixbuf_127, "Umbra 3D 32", true, 127, 127)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw_blocks, char_80, "", false, 21, 80)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK_CAPTURE(BM_map_redraw_blocks, umbra3d_80, "Umbra 3D", false, 21, 80)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK_CAPTURE(BM_map_redraw_blocks, umbra3d_pixbuf_80, "Umbra 3D", true, 21, 80)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK_CAPTURE(BM_map_redraw_blocks, umbra3d_127, "Umbra 3D 32", false, 127, 127)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK_CAPTURE(BM_map_redraw_blocks, umbra3d_pixbuf_127, "Umbra 3D 32", true, 127, 127)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK_CAPTURE(BM_map_cell_update, char, "", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_map_cell_update, flat, "Umbra 16x16", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_map_cell_update, umbra3d, "Umbra 3D", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_map_cell_update, umbra3d_pixbuf, "Umbra 3D", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_tileset_load, cold, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_tileset_load, cached, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_tileset_read)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + cache_dir + "'";
    // With a filter that picks no benchmark calling setup(), cache_dir is empty and there is
    // nothing to remove.
    if (!cache_dir.empty() && system(cmd.c_str()) != 0)
        return 1;
    return 0;
}
