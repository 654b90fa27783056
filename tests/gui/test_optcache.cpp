// The option cache against a server on a socket pair that answers option
// reads and records what it was asked and sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "answering_peer.h"
#include "optcache.h"

namespace {

// The cache is process-wide: every test starts from an empty one.
void clear_cache()
{
    // The two boolean values are shared markers that were never allocated, so only text values are
    // freed. A slot released by disabling has a null name, which free accepts.
    for (int i = 0; i < dh_option_cache_size; i++) {
        dh_option &e = dh_option_cache[i];
        std::free(e.option);
        if (e.value != boolean_set && e.value != boolean_reset)
            std::free(e.value);
    }
    std::free(dh_option_cache);
    dh_option_cache = nullptr;
    dh_option_cache_size = 0;
    // The flags go as well, so that a mode set by one test does not carry over to the next.
    dh_option_cache_flags = 0;
}

// The callbacks are plain functions without a data argument, so what they record has to live
// outside the fixture. SetUp empties both lists.
std::vector<std::string> bool_calls, text_calls;
void on_bool(dh_option_bool v)
{
    bool_calls.push_back(v ? "on" : "off");
}
void on_text(const char *v)
{
    text_calls.push_back(v);
}

// The cache is cleared on both sides of a test: before, against whatever ran earlier, and after,
// while the server member still exists. The server is new for each test, so its record of requests
// starts empty.
class OptionCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_cache();
        bool_calls.clear();
        text_calls.clear();
    }
    void TearDown() override { clear_cache(); }

    // Counts the reads that reached the server; an answer served from the cache leaves the number
    // as it was.
    int reads() const { return server.count(EXT_CID_GET_OPTION); }
    // The texts sent with parse_options, in order.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        for (const auto &r : server.received())
            if (r.id == EXT_CID_PARSE_OPTIONS)
                out.push_back(r.text);
        return out;
    }

    AnsweringPeer server;
};

using Texts = std::vector<std::string>;

TEST_F(OptionCache, TextIsAskedOnceThenServedFromTheCache)
{
    server.set_option("time", "yes please");
    EXPECT_STREQ(dh_option_cache_get("time"), "yes please");
    EXPECT_STREQ(dh_option_cache_get("time"), "yes please");
    EXPECT_EQ(reads(), 1);
}

TEST_F(OptionCache, BooleanAnswersAndTheirCaching)
{
    struct Case {
        const char *answer;
        bool want;
    };
    // Besides "yes", an answer is true when the whole of it is a number other than zero: "42" and
    // "-3" are, "7up" is not because of its tail. Case matters, so "YES" is false.
    const Case cases[] = {{"yes", true}, {"no", false},    {"1", true},    {"42", true}, {"-3", true},
                          {"0", false},  {"maybe", false}, {"7up", false}, {"", false},  {"YES", false}};
    for (const Case &c : cases) {
        // The answer is part of the name, so each row has an option of its own and none is served
        // by an earlier row's entry.
        std::string name = std::string("opt_") + c.answer;
        server.set_option(name, c.answer);
        EXPECT_EQ(dh_option_cache_get_bool(name.c_str()), c.want) << c.answer;
        EXPECT_EQ(dh_option_cache_get_bool(name.c_str()), c.want) << c.answer;
    }
    // Ten names were asked for twice each, and the second time cost no read, false answers
    // included.
    EXPECT_EQ(reads(), 10);
}

TEST_F(OptionCache, ChangesGoInOneBatchInEntryOrder)
{
    server.set_option("color", "yes");
    server.set_option("name", "Ann");
    // These reads create the first two entries, color and name; fruit and verbose follow when they
    // are set. That order, not the order of the changes, decides the batch.
    dh_option_cache_get_bool("color");
    dh_option_cache_get("name");
    dh_option_cache_set("fruit", "slime mold");
    dh_option_cache_set_bool("color", 0);
    dh_option_cache_set("name", "Ann"); // unchanged: not sent
    dh_option_cache_set_bool("verbose", 1);
    EXPECT_EQ(sent(), Texts{});
    dh_option_cache_sync();
    // A boolean goes out as its bare name, or with "!" when off, and a text as name=value. The
    // entry for name is skipped, since it was set to what it already held.
    EXPECT_EQ(sent(), (Texts{"!color,fruit=slime mold,verbose"}));
    dh_option_cache_sync(); // nothing changed since
    // The first sync cleared the marks of change, so the second has nothing to send and the count
    // stays at one.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(dh_option_cache_get_bool("color"));
    EXPECT_STREQ(dh_option_cache_get("fruit"), "slime mold");
}

TEST_F(OptionCache, BoundVariablesFollowEveryChangeAndCallbacksOnlyRealOnes)
{
    server.set_option("color", "yes");
    server.set_option("pettype", "dog");
    dh_option_bool color = 0;
    char *pettype = nullptr;
    dh_option_cache_set_bool_addr("color", &color);
    dh_option_cache_set_bool_callback("color", on_bool);
    dh_option_cache_set_addr("pettype", &pettype);
    dh_option_cache_set_callback("pettype", on_text);
    // Binding fills the variable at once with the server's value. It does not count as a change:
    // the call lists checked below hold no entry for it.
    EXPECT_EQ(color, 1);
    ASSERT_STREQ(pettype, "dog");

    dh_option_cache_set_bool("color", 1); // same value: no call
    dh_option_cache_set_bool("color", 0);
    dh_option_cache_set("pettype", "dog"); // same value: no call
    // The variable holds a copy of its own, not the cache's text.
    EXPECT_NE(pettype, dh_option_cache_get("pettype"));
    dh_option_cache_set("pettype", "cat");
    EXPECT_EQ(color, 0);
    EXPECT_STREQ(pettype, "cat");
    EXPECT_EQ(bool_calls, Texts{"off"});
    EXPECT_EQ(text_calls, Texts{"cat"});

    // Binding another variable releases the first one's copy.
    char *other = nullptr;
    dh_option_cache_set_addr("pettype", &other);
    EXPECT_EQ(pettype, nullptr);
    EXPECT_STREQ(other, "cat");
    // The copy in a bound variable belongs to the variable's owner; clear_cache frees only the
    // cache's own text.
    std::free(other);
}

TEST_F(OptionCache, DisabledCachePassesEverythingToTheServer)
{
    server.set_option("color", "yes");
    server.set_option("name", "Ann");
    dh_option_bool color = 0;
    dh_option_cache_set_bool_addr("color", &color);
    dh_option_cache_set_bool_callback("color", on_bool);
    dh_option_cache_get("name");
    dh_option_cache_set("fruit", "kiwi"); // pending when the server takes over
    // Reads are counted from here, so that those made while setting up do not matter.
    int before = reads();

    dh_option_cache_disable();
    // Disabling does not shrink the array: the slots of name and fruit stay but lose their names.
    // Only color, which has a variable and a callback, keeps its slot, without a value.
    EXPECT_EQ(dh_option_cache_size, 3);
    int bound = 0;
    for (int i = 0; i < dh_option_cache_size; i++)
        if (dh_option_cache[i].option) {
            bound++;
            EXPECT_STREQ(dh_option_cache[i].option, "color");
            EXPECT_EQ(dh_option_cache[i].value, nullptr);
        }
    EXPECT_EQ(bound, 1);
    EXPECT_STREQ(dh_option_cache_get("name"), "Ann");
    EXPECT_STREQ(dh_option_cache_get("name"), "Ann");
    // With the cache off nothing is remembered, so two gets of the same option are two reads.
    EXPECT_EQ(reads(), before + 2);
    dh_option_cache_set("name", "Bob");
    dh_option_cache_set_bool("color", 0);
    // Each set is sent at once as a text of its own, with no sync. The kiwi that was pending when
    // the cache was disabled is not among them.
    EXPECT_EQ(sent(), (Texts{"name=Bob", "!color"}));
    EXPECT_EQ(color, 0);
    EXPECT_EQ(bool_calls, Texts{"off"});

    // The server's menu set colour back on; enabling reads bound options.
    server.set_option("color", "yes");
    before = reads();
    dh_option_cache_enable();
    // One read, for color; name has nothing bound to it and waits until somebody asks.
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(color, 1);
    EXPECT_EQ(bool_calls, (Texts{"off", "on"}));
    EXPECT_TRUE(dh_option_cache_get_bool("color"));
    EXPECT_EQ(reads(), before + 1);
    dh_option_cache_sync(); // the change to fruit went with its value
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(OptionCache, EnablingCallsTextFunctionsOnlyWhenTheValueMoved)
{
    server.set_option("pettype", "dog");
    char *pettype = nullptr;
    dh_option_cache_set_addr("pettype", &pettype);
    dh_option_cache_set_callback("pettype", on_text);
    dh_option_cache_disable();
    dh_option_cache_enable();
    // Disabling dropped the cached value, yet reading "dog" again is not taken for a change,
    // because the value is the same as before.
    EXPECT_EQ(text_calls, Texts{});
    dh_option_cache_disable();
    server.set_option("pettype", "cat");
    dh_option_cache_enable();
    EXPECT_EQ(text_calls, Texts{"cat"});
    EXPECT_STREQ(pettype, "cat");
    std::free(pettype);
}

TEST_F(OptionCache, ServerNoticesUpdateWithoutSendingBack)
{
    server.set_option("color", "yes");
    dh_option_bool color = 0;
    char *name = nullptr;
    dh_option_cache_set_bool_addr("color", &color);
    dh_option_cache_set_bool_callback("color", on_bool);
    dh_option_cache_set_addr("name", &name);
    dh_option_cache_set_callback("name", on_text);

    // A notice acts on variables and callbacks as a local set does, but leaves no mark of change.
    // Otherwise the sync below would send the server its own news.
    GTK_ext_preference_update("color", "no");
    GTK_ext_preference_update("name", "Cid");
    EXPECT_EQ(color, 0);
    EXPECT_STREQ(name, "Cid");
    EXPECT_EQ(bool_calls, Texts{"off"});
    EXPECT_EQ(text_calls, Texts{"Cid"});
    int before = reads();
    EXPECT_FALSE(dh_option_cache_get_bool("color"));
    EXPECT_STREQ(dh_option_cache_get("name"), "Cid");
    // The notices also replaced the cached values, so neither get has to ask the server.
    EXPECT_EQ(reads(), before);
    dh_option_cache_sync();
    EXPECT_EQ(sent(), Texts{});
    std::free(name);
}

// A notice can name an option nobody asked for yet: it is cached as text,
// and turns boolean on its first boolean use.
TEST_F(OptionCache, NoticeAboutAnUnseenBooleanOption)
{
    GTK_ext_preference_update("autopickup", "yes");
    EXPECT_TRUE(dh_option_cache_get_bool("autopickup"));
    dh_option_cache_set_bool("autopickup", 0);
    dh_option_cache_sync();
    EXPECT_EQ(sent(), Texts{"!autopickup"});
    // The notice supplied the value, and turning the entry from text to boolean works on that
    // value without a read.
    EXPECT_EQ(reads(), 0);
}

TEST_F(OptionCache, ReleasedSlotsAreReused)
{
    dh_option_cache_get("a");
    dh_option_cache_get("b");
    dh_option_cache_disable();
    dh_option_cache_enable();
    dh_option_cache_get("c");
    // The entries a and b took slots 0 and 1, and disabling released both since nothing was bound
    // to them. The new c goes into slot 0 and the array does not grow to three.
    EXPECT_EQ(dh_option_cache_size, 2);
    EXPECT_STREQ(dh_option_cache[0].option, "c");
}

// Using an option as the other kind is a programming error.
TEST(OptionCacheDeathTest, WrongKindStopsTheProgram)
{
    struct Case {
        const char *name;
        void (*misuse)();
        const char *message;
    };
    // These are static because the lambdas must convert to plain function pointers and so cannot
    // capture locals.
    static dh_option_bool flag;
    static char *text;
    const Case cases[] = {
        {"text set on boolean", [] { dh_option_cache_set("b", "x"); }, "Setting value for boolean option b"},
        {"boolean set on text", [] { dh_option_cache_set_bool("t", 1); },
         "Setting boolean value for text option t"},
        {"text address on boolean", [] { dh_option_cache_set_addr("b", &text); },
         "Setting address for boolean option b"},
        {"boolean address on text", [] { dh_option_cache_set_bool_addr("t", &flag); },
         "Setting boolean address for text option t"},
        {"text callback on boolean", [] { dh_option_cache_set_callback("b", on_text); },
         "Setting callback for boolean option b"},
        {"boolean callback on text", [] { dh_option_cache_set_bool_callback("t", on_bool); },
         "Setting boolean callback for text option t"},
    };
    // This test has no fixture, so it clears the cache itself. It has no server either, which is
    // why the two entries are made by setting them and not by reading.
    clear_cache();
    dh_option_cache_set_bool("b", 1);
    dh_option_cache_set("t", "value");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The misuse runs in a child process, so the parent's cache stays as it is for the next
        // row. If the call returns, exit(0) ends the child with a code other than the expected 1
        // and the row fails.
        EXPECT_EXIT(
            {
                c.misuse();
                std::exit(0);
            },
            testing::ExitedWithCode(1), std::string(" ERROR:  ") + c.message);
    }
    clear_cache();
}

} // namespace
