// Map drawing and tile-set loading, on a real display (run under Xvfb): a
// full redraw of the 80 x 21 map and a single-cell update in character mode
// and in each tile mode, and loading a tile set from the server (cold) and
// from the cache (warm). The server is a thread on a socket pair serving
// the test game's glyph mapping, tile images and tile maps.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "../tests/gui/test_map_data.h"
#include "gtk_cache.h"
#include "gtkmap.h"
#include "gtkmisc_optcache.h"
#include "gtkprogress.h"
#include "gtktile.h"
#include "panic.h"
#include "prxyclnt.h"

namespace {

/* ---- a file-serving game server on a thread ---- */

class BenchServer {
public:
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
        serial_ = uint16_t(dhext_rpc_get_next_serial() - 1);
        thread_ = std::thread([this] { serve(); });
    }
    void set_file(const std::string &name, const std::string &content)
    {
        files_[name] = content;
        digests_[name] = md5_hex(content);
    }
    void set_tilesets(std::vector<proxycb_get_tilesets_res_tileset> sets) { sets_ = std::move(sets); }
    void set_mapping(const proxycb_get_glyph_mapping_res *gm) { mapping_ = gm; }

private:
    static int fd_read(void *h, void *buf, unsigned len) { return int(::read(*static_cast<int *>(h), buf, len)); }
    static int fd_write(void *h, void *buf, unsigned len)
    {
        return int(::send(*static_cast<int *>(h), buf, len, MSG_NOSIGNAL));
    }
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
        uint32_t words = o.x.x_pos / 4, h = uint32_t(serial) << 16 | 0x8000u | words;
        uint8_t head[4] = {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
        std::string all(reinterpret_cast<char *>(head), 4);
        all.append(o.buf.data(), o.x.x_pos);
        ::send(peer_, all.data(), all.size(), MSG_NOSIGNAL);
    }

    void answer(unsigned id, uint16_t serial, DhExtXdr &in)
    {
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
TestGame *game;
std::string cache_dir;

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
            int floor = 3000 + (x + y) % 50, thing = (x * 7 + y * 13) % 3500;
            int g[2] = {(x + y) % 3 ? thing : TestGame::glyphs, floor};
            for (int l = 0; l < 2; l++) {
                proxy_glyph_row row{x, 1, &g[l]};
                proxy_glyph_layer layers[2] = {{0, 0, nullptr}, {0, 0, nullptr}};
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
    game = new TestGame;
    server->set_mapping(game->record);
    std::vector<int> named;
    for (int g = 0; g < 149; g++)
        named.push_back(g * 23);
    std::string tm = tile_map(named);
    server->set_file("flat.png", png_tiles(150, 16, 16, 0));
    server->set_file("clear.png", png_tiles(150, 16, 16, 3));
    server->set_file("spread.png", png_tiles(150, 24, 32, 2));
    server->set_file("tiles.txt", tm);
    static char n1[] = "flat", n2[] = "clear", n3[] = "spread", f1[] = "flat.png", f2[] = "clear.png",
                f3[] = "spread.png", m[] = "tiles.txt";
    server->set_tilesets({{n1, f1, m, 0}, {n2, f2, m, 1}, {n3, f3, m, 3}});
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
    dh_set_map_visual(0);
    if (pixbuf)
        g_setenv("DELVERPIXBUF", "1", TRUE);
    else
        g_unsetenv("DELVERPIXBUF");
    dh_set_map_visual(visual_named(set));
    g_unsetenv("DELVERPIXBUF");
    drain_events();
}

void BM_map_redraw(benchmark::State &state, const char *set, bool pixbuf)
{
    setup();
    use(set, pixbuf);
    fill_map();
    for (auto _ : state) {
        dh_map_redraw();
        dh_map_flush();
        gdk_flush(); // the X server has drawn it too
    }
    state.SetLabel(std::string(set) + (pixbuf ? " pixbuf" : ""));
}

void BM_map_cell_update(benchmark::State &state, const char *set, bool pixbuf)
{
    setup();
    use(set, pixbuf);
    fill_map();
    int i = 0;
    for (auto _ : state) {
        GTK_ext_print_glyph(DHW_MAP, 30, 10, (i++ & 1) ? 100 : 101);
        dh_map_flush();
        gdk_flush();
    }
}

void clear_cache()
{
    std::string cmd = "rm -rf '" + cache_dir + "'/*";
    if (system(cmd.c_str()) != 0)
        abort();
    dh_proxy_cache_forget();
}

void BM_tileset_load(benchmark::State &state, bool cold)
{
    setup();
    use("", false);
    int k = visual_named("clear");
    for (auto _ : state) {
        state.PauseTiming();
        if (cold)
            clear_cache();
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

BENCHMARK_CAPTURE(BM_map_redraw, char, "", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, flat, "flat", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, clear, "clear", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, spread, "spread", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, clear_pixbuf, "clear", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_redraw, spread_pixbuf, "spread", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_cell_update, char, "", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_map_cell_update, flat, "flat", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_map_cell_update, spread, "spread", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_map_cell_update, spread_pixbuf, "spread", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_tileset_load, cold, true)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_tileset_load, cached, false)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + cache_dir + "'";
    if (!cache_dir.empty() && system(cmd.c_str()) != 0)
        return 1;
    return 0;
}
