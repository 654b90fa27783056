// Reading a tile map from a file the server holds, line by line.
#include <gtest/gtest.h>

#include <string>

#include "answering_peer.h"
#include "proxycb.h"

namespace {

// The loader hands back its data pointer untouched, so the test's own int serves as the counter.
void count_line(void *data)
{
    ++*static_cast<int *>(data);
}

TEST(LoadTileMap, ReadsEveryLineOfTheServersFile)
{
    AnsweringPeer server;
    server.set_file("tiles.map",
                    {"# made by hand\n", "tile 0 \"floor\"\n", "\n", "tile 1 \"wall, lit/wall\"\n",
                     "not a tile line\n", "tile 2 \"door\\/gate\n"});
    int fh = proxy_cb_dlbh_fopen("tiles.map", "r");
    ASSERT_GE(fh, 0);
    int calls = 0;
    proxy_tilemap *tm = proxy_load_tilemap(fh, count_line, &calls);
    proxy_cb_dlbh_fclose(fh);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(calls, 7); // before each of the six lines and before the end
    // Tiles are counted by number, entries by description: tile 1 gives two entries because a
    // slash starts a new one, while the comma splits "wall, lit" into two descs of one entry.
    EXPECT_EQ(tm->no_tiles, 3u);
    ASSERT_EQ(tm->no_entries, 4u);
    // A null second column means a single desc. In the last row the escaped slash stays a plain
    // character, and the missing closing quote leaves the newline in the text.
    const char *want[][2] = {
        {"floor", nullptr}, {"wall", "lit"}, {"wall", nullptr}, {"door/gate\n", nullptr}};
    const unsigned tiles[] = {0, 1, 1, 2};
    for (unsigned i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const proxy_tilemap_entry &e = tm->entries[i];
        EXPECT_EQ(e.tile, tiles[i]);
        ASSERT_EQ(e.no_descs, want[i][1] ? 2u : 1u);
        EXPECT_STREQ(e.descs[0], want[i][0]);
        if (want[i][1]) {
            EXPECT_STREQ(e.descs[1], want[i][1]);
        }
    }
    proxy_free_tilemap(tm);
}

TEST(LoadTileMap, UnknownHandleGivesAnEmptyTileMap)
{
    AnsweringPeer server;
    // Even with no lines to read the result is an allocated map, which still has to be freed.
    proxy_tilemap *tm = proxy_load_tilemap(77, nullptr, nullptr);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->no_entries, 0u);
    EXPECT_EQ(tm->no_tiles, 0u);
    proxy_free_tilemap(tm);
}

} // namespace
