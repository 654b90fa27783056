/* The rules of Umbra, played in-process against a scripted Ui. */
#include <gtest/gtest.h>

#include "fake_ui.h"
#include "game.h"

using namespace jumbra;

// Thirty seeds each play 800 generated keys. The same seed repeats the same keys and the same
// game, which must stop by running out of input, by death or by escape, and not by a crash.
TEST(GameWalk, RandomWalksNeverBreak)
{
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        FakeUi ui;
        Options opts;
        Game g(ui, opts, seed);
        g.interface_mode = 3;
        unsigned x = unsigned(seed);
        const char *moves = "hjklyubn";
        for (int i = 0; i < 800; ++i) {
            x = x * 1103515245u + 12345u;
            int k = (x >> 16) % 24;
            ui.keys.push_back(k < 16 ? moves[k % 8] : ",iewtdD>"[k - 16]);
        }
        g.play();
        SCOPED_TRACE(seed);
        EXPECT_TRUE(g.end() == GameEnd::Lost || g.end() == GameEnd::Died || g.end() == GameEnd::Escaped);
    }
}
