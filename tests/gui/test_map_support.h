/* A game server for the map, tile and cache tests: a real engine over a
 * socket pair whose peer thread serves files (with their MD5 digests), tile
 * sets, a glyph mapping and options, and counts what it was asked.
 * Also a small game of 3800 glyphs and tile images drawn in memory.
 * Header-only; link with gtkfront. */
#ifndef TEST_MAP_SUPPORT_H
#define TEST_MAP_SUPPORT_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "glyphmap_fixture.h"
#include "cache.h"
#include "geometry.h"
#include "map.h"
#include "radar.h"
#include "optcache.h"
#include "panic.h"
#include "proxycb.h"
#include "prxyclnt.h"
#include "scripted_peer.h"
#include "test_map_data.h"
#include "winGTK.h"
#include "tile.h"

/* Plays the server's side for a real map window: FilePeer answers the engine's requests from maps
   that a test fills beforehand, and MapFixture loads it with a glyph mapping and three tile sets,
   then builds the window once for the whole program. Requests are answered on the peer's thread
   while tests call the setters from their own, which is why the setters and getters take the lock.
   A file is read by opening it for a handle, then passing that handle to fgets or fread, which
   share one read position per handle. The fixture's helpers then switch visuals, place glyphs and
   empty the map. */
class FilePeer : public ScriptedPeer {
public:
    struct TileSet {
        std::string name, file, mapfile;
        int32_t flags;
    };

    explicit FilePeer(int protocol = 2) : ScriptedPeer(protocol)
    {
        /* Digests are looked up apart from the files, so a digest that does not match the content,
           or has no file at all, can be served. An unknown name gets -1 and an empty string. */
        on(EXT_CID_DLBH_FMD5SUM, [this](Peer &p, const Peer::Call &c) {
            auto it = digests_.find(str_at(c.body, 0));
            if (it == digests_.end())
                p.reply(c, Enc().i(-1).str(""));
            else
                p.reply(c, Enc().i(0).str(it->second.c_str()));
        });
        on(EXT_CID_DLBH_FOPEN, [this](Peer &p, const Peer::Call &c) {
            std::string name = str_at(c.body, 0);
            /* Counted before the lookup, so attempts to open a file that does not exist count too. */
            opens_[name]++;
            auto it = files_.find(name);
            int fh = -1;
            if (it != files_.end()) {
                fh = next_fh_++;
                /* The handle gets its own copy of the content, so a later set_file does not change
                   what an open file reads. */
                open_[fh] = {it->second, 0};
            }
            p.reply(c, Enc().i(fh));
        });
        on(EXT_CID_DLBH_FGETS, [this](Peer &p, const Peer::Call &c) { fgets(p, c); });
        on(EXT_CID_DLBH_FREAD, [this](Peer &p, const Peer::Call &c) { fread(p, c); });
        on(EXT_CID_DLBH_FCLOSE, [this](Peer &p, const Peer::Call &c) {
            open_.erase(int_at(c.body, 0));
            p.reply(c, Enc().i(0));
        });
        on(EXT_CID_GET_OPTION, [this](Peer &p, const Peer::Call &c) {
            p.reply(c, Enc().str(options_[str_at(c.body, 0)].c_str()));
        });
        on(EXT_CID_PARSE_OPTIONS, [this](Peer &p, const Peer::Call &c) {
            std::string text = str_at(c.body, 0);
            /* Splits at the first '=' so that a value may contain more of them: "a=b=c" stores
               "b=c" under "a". Text without one is acknowledged but stores nothing. */
            size_t eq = text.find('=');
            if (eq != std::string::npos)
                options_[text.substr(0, eq)] = text.substr(eq + 1);
            p.reply(c, Enc().i(0));
        });
        on(EXT_CID_GET_TILESETS, [this](Peer &p, const Peer::Call &c) {
            std::vector<proxycb_get_tilesets_res_tileset> list;
            /* By reference, because the records built here point into the strings of tilesets_; a
               copy would be gone before the reply is encoded. An empty mapfile is sent as null. */
            for (TileSet &t : tilesets_)
                list.push_back(
                    {t.name.data(), t.file.data(), t.mapfile.empty() ? nullptr : t.mapfile.data(), t.flags});
            proxycb_get_tilesets_res res{unsigned(list.size()), list.data()};
            p.reply(c, Enc().rec(proxycb_xdr_get_tilesets_res, &res));
        });
        on(EXT_CID_GET_GLYPH_MAPPING, [this](Peer &p, const Peer::Call &c) {
            proxycb_get_glyph_mapping_res empty{0, 0, 0, nullptr};
            /* The encoder takes a plain pointer for both directions, hence the cast. Until a
               mapping is set, an empty one is served. */
            void *rec = const_cast<proxycb_get_glyph_mapping_res *>(mapping_ ? mapping_ : &empty);
            p.reply(c, Enc().rec(proxycb_xdr_get_glyph_mapping_res, rec));
        });
        on(EXT_CID_GET_STANDARD_WINID, [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().i(-1)); });
        on(EXT_CID_MAP_MENU_CMD, [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().i(-1)); });
        /* Last, once the handlers are in place, so that no request arrives before there is
           something to answer it. */
        start();
    }
    /* Stops here and not in the base class, as the handlers use members that are gone once this
       destructor has finished. */
    ~FilePeer() override { stop(); }

    void set_file(const std::string &name, const std::string &content)
    {
        /* One lock for both maps, so the peer never pairs new content with an old digest. */
        auto g = lock();
        files_[name] = content;
        digests_[name] = md5_hex(content);
    }
    /* The digest the server reports, whatever the content. */
    void set_digest(const std::string &name, const std::string &digest)
    {
        auto g = lock();
        digests_[name] = digest;
    }
    void set_option(const std::string &name, const std::string &value)
    {
        auto g = lock();
        options_[name] = value;
    }
    std::string option(const std::string &name)
    {
        auto g = lock();
        /* A name never set reads as empty, and is entered as such. */
        return options_[name];
    }
    void set_tilesets(std::vector<TileSet> sets)
    {
        auto g = lock();
        tilesets_ = std::move(sets);
    }
    void set_glyph_mapping(const proxycb_get_glyph_mapping_res *gm)
    {
        auto g = lock();
        /* Keeps the pointer, not a copy: the record must outlive its use by the peer. Null goes
           back to the empty mapping. */
        mapping_ = gm;
    }
    /* fopen calls for one file name. */
    int opens(const std::string &name)
    {
        auto g = lock();
        return opens_[name];
    }

private:
    /* Forgets the open counts but keeps files, options and open handles. */
    void cleared() override { opens_.clear(); }

    /* Follows C's fgets: len includes the terminator, and the newline is kept. With len 4, "tile
       0\n" comes back as "til", "e 0" and "\n". The end of the file and an unknown handle both
       give an empty string. */
    void fgets(Peer &p, const Peer::Call &c)
    {
        int len = int_at(c.body, 0);
        auto it = open_.find(int_at(c.body, 4));
        std::string line;
        if (it != open_.end() && len > 1) {
            auto &[data, pos] = it->second;
            while (pos < data.size() && int(line.size()) < len - 1) {
                line += data[pos++];
                if (line.back() == '\n')
                    break;
            }
        }
        p.reply(c, Enc().str(line.c_str()));
    }
    void fread(Peer &p, const Peer::Call &c)
    {
        int want = int_at(c.body, 0);
        auto it = open_.find(int_at(c.body, 4));
        if (it == open_.end()) {
            p.reply(c, Enc().i(-1).bytes("", 0));
            return;
        }
        auto &[data, pos] = it->second;
        /* A reply carries at most 6000 bytes, so callers must loop: asking for 8000 of a
           10000-byte file gives 6000, then 4000, then 0. The end is a success with no bytes; a
           negative size is treated as 0. */
        size_t n = std::min<size_t>({size_t(std::max(want, 0)), data.size() - pos, 6000});
        p.reply(c, Enc().i(0).bytes(data.data() + pos, unsigned(n)));
        pos += n;
    }

    std::map<std::string, int> opens_;
    std::map<std::string, std::string> files_, digests_, options_;
    std::map<int, std::pair<std::string, size_t>> open_;
    std::vector<TileSet> tilesets_;
    const proxycb_get_glyph_mapping_res *mapping_ = nullptr;
    int next_fh_ = 3;
};

/* A fresh, empty cache directory for the test program. */
inline std::string fresh_cache_dir(const char *tag)
{
    /* The process id keeps test programs running side by side out of each other's directory. */
    std::string dir = std::string(g_get_tmp_dir()) + "/delver-" + tag + "-" + std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    g_mkdir_with_parents(dir.c_str(), 0777);
    dh_proxy_cache_forget();
    dh_proxy_cache_set_dir(dir.c_str());
    return dir;
}

/* Messages the player would see. */
inline std::vector<std::string> &plines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline bool saw_pline(const std::string &text)
{
    for (const std::string &l : plines())
        if (l == text)
            return true;
    return false;
}

/* The map window in a top-level window against a FilePeer serving the
 * test game and three tile sets: "flat" (opaque, 16 x 16), "clear"
 * (transparent, 16 x 16, tiles inset by 3 on the key colour) and "spread"
 * (transparent and spread, 24 x 32, inset by 2). Named glyphs: stone (tile
 * 1, purple), 100 (green), 101 (blue), 700 a pet (yellow), 3000 (cyan). */
class MapFixture : public ::testing::Test {
public:
    static constexpr int STONE = 3592, G_GREEN = 100, G_BLUE = 101, G_PET = 700, G_CYAN = 3000;
    static FilePeer *peer;
    static TestGame *game;
    static GtkWidget *window;
    static std::string cache;

    static void SetUpTestSuite()
    {
        /* Suites derived from this fixture come through here again and share what the first one
           built. */
        if (peer)
            return;
        pline_set_output([](const char *t) { plines().push_back(t); }, nullptr);
        peer = new FilePeer(2);
        game = new TestGame;
        cache = fresh_cache_dir("map");
        peer->set_glyph_mapping(game->record);
        /* The order decides the tile numbers: STONE becomes tile 1 and G_CYAN tile 5. With the
           catch-all tile 0 that makes the 6 tiles drawn below. */
        std::string tm = tile_map({STONE, G_GREEN, G_BLUE, G_PET, G_CYAN});
        peer->set_file("flat.png", png_tiles(6, 16, 16, 0));
        /* Odd tiles are inset by 2 more: here even tiles are squares of 10 pixels, odd ones of 6. */
        peer->set_file("clear.png", png_tiles(6, 16, 16, 3));
        peer->set_file("spread.png", png_tiles(6, 24, 32, 2));
        for (const char *n : {"flat.txt", "clear.txt", "spread.txt"})
            peer->set_file(n, tm);
        peer->set_tilesets({{"flat", "flat.png", "flat.txt", 0},
                            {"clear", "clear.png", "clear.txt", 1},
                            {"spread", "spread.png", "spread.txt", 3}});
        copts.wc_color = 1;
        dh_radar_new(dh_session_window_new("radar"));
        copts.wc_hilite_pet = 1;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), dh_map_new());
        gtk_widget_show_all(window);
        drain_events();
        dh_map_clear(21, 80, 2);
        dh_map_flush();
        drain_events();
    }

protected:
    void SetUp() override { plines().clear(); }

    static int visual_named(const char *name)
    {
        for (int k = 0; k <= no_tileTab; k++)
            if (!strcmp(tileTab[k].ident, name))
                return k;
        return -1;
    }
    static void use(const char *name)
    {
        /* A failed assertion leaves this helper only, not the test that called it. */
        ASSERT_EQ(dh_set_map_visual(visual_named(name)), 1) << name;
        drain_events();
    }
    /* Every cell back to empty, cursor parked in the corner. */
    static void blank()
    {
        GTK_curs(DHW_MAP, no_cols - 1, no_rows - 1);
        dh_map_clear(no_rows, no_cols, no_layers);
        dh_map_flush();
        drain_events();
    }
    static void put(int x, int y, int layer, int glyph)
    {
        int g = glyph;
        proxy_glyph_row row{x, 1, &g};
        /* Layers below the wanted one are sent with no rows, so the glyph lands on that layer
           alone. For layer 1 that is an empty entry followed by the one with the glyph. */
        std::vector<proxy_glyph_layer> layers(layer + 1, proxy_glyph_layer{0, 0, nullptr});
        layers[layer] = {y, 1, &row};
        GTK_ext_print_glyph_layered(DHW_MAP, layer + 1, layers.data());
    }
    /* Top-left pixel of cell (x, y) on the surface. */
    static void origin(int x, int y, int *px, int *py)
    {
        *px = x * c_3dwidth + (no_rows - y) * dh_map_3d_offset();
        *py = y * c_3dheight;
    }
};
/* Null at start, which is how SetUpTestSuite knows that nothing is built yet. */
inline FilePeer *MapFixture::peer;
inline TestGame *MapFixture::game;
inline GtkWidget *MapFixture::window;
inline std::string MapFixture::cache;

#endif
