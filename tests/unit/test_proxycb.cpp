/* The callbacks against a scripted server over a socket pair: what goes on
 * the wire, what comes back to the caller, and what the log says. */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dhext_peer.h"
#include "proxycb.h"
#include "prxyclnt.h"

namespace {

// Collects everything the client writes to its log. connect() empties it, so a case can compare
// the whole text exactly instead of searching for a part.
std::string g_log;
// Appends exactly len bytes, so the text needs no terminating zero, and returns len to report that
// the whole block was taken.
int log_sink(void *, void *buf, unsigned len)
{
    g_log.append(static_cast<const char *>(buf), len);
    return int(len);
}

// The text is copied into a std::string, so an entry stays readable after the error handler has
// returned.
struct Reported {
    int err_class;
    std::string text;
};
// Reports in order of arrival. Tests use an empty vector as proof that the engine had nothing to
// complain about, and front or back for the first and last report.
std::vector<Reported> g_errors;
void error_sink(int err_class, const char *text)
{
    g_errors.push_back({err_class, text});
}

// The record fields are plain char pointers while literals are const. The results point into
// read-only storage, so records built from them may be encoded or read, but must not be written to
// or given to the free functions.
char *S(const char *s)
{
    return const_cast<char *>(s);
}

/* "{s}" stands for the serial of the case's first call, "{p}" for a buffer. */
std::string expand(std::string text, unsigned serial, const void *p = nullptr)
{
    // A 32-bit serial needs at most ten digits. The pointer is printed with %p because the
    // expected log text must match the client's own rendering of the address character for
    // character.
    char num[32], ptr[32];
    snprintf(num, sizeof num, "%u", serial);
    snprintf(ptr, sizeof ptr, "%p", p);
    // Each pass starts the search from the beginning and ends when no placeholder is left. That
    // terminates because the inserted digits cannot contain "{s}". With serial 7, "rpc [{s}]
    // doset()" becomes "rpc [7] doset()".
    for (size_t at; (at = text.find("{s}")) != std::string::npos;)
        text.replace(at, 3, num);
    for (size_t at; (at = text.find("{p}")) != std::string::npos;)
        text.replace(at, 3, ptr);
    return text;
}

/* Two services for the server to call while a callback waits: one doubles
 * an int, one makes a callback of its own before it answers. */
void svc_double(unsigned short, DhExtXdr *req, DhExtXdr *rep)
{
    // The reply is filled only when the argument decodes, so a bad request yields an empty reply
    // rather than a doubled zero.
    int v = 0;
    if (dhext_rpc_params(req, 1, DHEXT_PARAM_INT_OUT, &v))
        dhext_rpc_params(rep, 1, DHEXT_PARAM_INT, v * 2);
}

// Runs on the client's side while an outer callback is still waiting for its reply, so the call
// below is a nested one with a serial of its own. Its result becomes the service's answer, which
// lets the server check that the right reply reached the right call.
void svc_winid(unsigned short, DhExtXdr *, DhExtXdr *rep)
{
    int w = proxy_cb_get_standard_winid("INVEN");
    dhext_rpc_params(rep, 1, DHEXT_PARAM_INT, w);
}

// The numbers are the procedure ids the nesting test calls. The array is handed over without a
// count, so the entry with the null function has to stay last.
struct dhext_svc test_services[] = {{40, svc_double}, {41, svc_winid}, {0, nullptr}};

// Holds what both fixtures need. It does not derive from a gtest class itself, because one fixture
// is built on Test and the other on TestWithParam, and each must have just one gtest base.
class CbBase {
protected:
    void start()
    {
        g_log.clear();
        g_errors.clear();
        // The previous handler is kept so that stop() can put it back and no test leaves its sink
        // installed for the next one.
        prev_handler_ = dhext_set_errhandler(error_sink);
        win_proxy_clnt_log_open(log_sink, nullptr);
    }
    void stop()
    {
        // The link goes first, while both sinks are still in place, so anything reported during
        // its teardown still lands in the test's records.
        link_.reset();
        win_proxy_clnt_log_open(nullptr, nullptr);
        dhext_set_errhandler(prev_handler_);
    }
    /* A fresh engine and peer; the log and error record start empty. */
    unsigned connect(int protocol)
    {
        // Destroying the old link before the clearing keeps its teardown output out of the next
        // case. It also means the old link is gone before the new one is built, which a plain
        // assignment of the new pointer would not give.
        link_.reset();
        g_log.clear();
        g_errors.clear();
        link_ = std::make_unique<PeerLink>(protocol, test_services);
        // The serial the next client call will carry. Fetch it before making that call; a nested
        // call made afterwards gets this value plus one.
        return dhext_rpc_get_next_serial();
    }
    // The script has to run alongside the test body, since the body then makes blocking calls that
    // the script answers. Whatever a script captures by reference must therefore stay alive until
    // join().
    void run(std::function<void(Peer &)> script) { link_->run(std::move(script)); }
    // Call this before reading anything the script writes, and before locals captured by the
    // script go out of scope.
    void join() { link_->join(); }

    std::unique_ptr<PeerLink> link_;
    // Valid between start() and stop() only; it belongs to whoever installed it before the test.
    dhext_errhandler prev_handler_ = nullptr;
};

// For behaviour tested on one sub-protocol; the tests on this fixture connect with 2.
class Callbacks : public ::testing::Test, protected CbBase {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
};

// The parameter is the sub-protocol number passed to connect(), so each test on this fixture runs
// once for each value.
class CallbacksBoth : public ::testing::TestWithParam<int>, protected CbBase {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
};

// Target of the line and block reads. It is global so that the captureless lambdas in the tables
// can reach it and the expected log can name its address. The largest block read asks for 40
// bytes, which leaves room for a guard byte behind it.
char g_buf[64];

/* ---- records the server sends ---- */

proxycb_get_player_choices_res_role roles[] = {{S("Caveman"), S("Cavewoman")}, {S("Priest"), S("Priestess")}};
char *aligns[] = {S("lawful"), S("neutral")};
char *genders[] = {S("male"), S("female")};
char *races[] = {S("human"), S("elf")};
// Each count stands directly before its array and must match its length, because the encoder walks
// the array by that count.
proxycb_get_player_choices_res choices = {2, aligns, 2, genders, 2, races, 2, roles};

// The second word has its top bit set, so it prints as 2147483649 only if it stays unsigned all
// the way through.
uint32_t vs_masks[] = {0x0000A5A5, 0x80000001};
proxycb_get_valid_selections_res vs_rec = {2, 2, 2, 2, 2, vs_masks};

// The last entry holds conversion specifiers. It has to come back and appear in the log unchanged,
// which fails if server text is ever used as a format string.
char *commands[] = {S("adjust"), S("chat"), S("%n%s")};
proxycb_get_extended_commands_res ext_cmds = {3, commands};

// The negative flags value in the second entry checks that the sign survives the wire and the log.
proxycb_get_tilesets_res_tileset tilesets[] = {{S("Small tiles"), S("tiles16.png"), S("tiles16.map"), 0},
                                               {S("Spread"), S("spread.png"), S("spread.map"), -2}};
proxycb_get_tilesets_res tileset_rec = {2, tilesets};

// The second symbol has its high bits set: 0xFFFFFF61 must reach the caller as 4294967137.
proxycb_get_glyph_mapping_res_symdef ants[] = {{0x11223344, S("giant ant")}, {0xFFFFFF61, S("soldier ant")}};
proxycb_get_glyph_mapping_res_symdef dogs[] = {{0x0000FF64, S("jackal")}};
// The two groups have different lengths, 2 and 1, so a decoder that reuses the wrong count runs
// out of step with the data.
proxycb_get_glyph_mapping_res_submapping monster_subs[] = {{{0xFF000061, S("ant")}, 2, ants},
                                                           {{0xFFFFFFFF, S("dog")}, 1, dogs}};
// The second mapping has no submappings and a null array, which covers a zero count at the middle
// level. The log then shows an empty pair of brackets for it.
proxycb_get_glyph_mapping_res_mapping mappings[] = {
    {S(""), -1, 6, {0x00000040, S("monster")}, 2, monster_subs},
    {S("pet"), 0, 6, {0xFFFFFFFF, S("")}, 0, nullptr}};
proxycb_get_glyph_mapping_res glyph_rec = {6, 0xFFFFFFFF, 2, mappings};

proxycb_get_extensions_res_extension extensions[] = {{S("mapext"), S("1.2"), 3}, {S("sound"), S("0.1"), 1}};
proxycb_get_extensions_res ext_rec = {2, extensions};

// Takes ownership: the string is copied and then released with free(), which accepts null. A null
// result turns into the text "NULL" so that failures can be compared like any other result.
std::string str_result(char *s)
{
    std::string r = s ? s : "NULL";
    free(s);
    return r;
}

/* ---- every callback once ---- */

struct RoundTrip {
    // One row drives both ends of a call: args and reply belong to the scripted server, client,
    // result and log to the caller.
    const char *name;
    unsigned id;
    std::function<void(Enc &)> args;  /* what the server must receive */
    std::function<void(Enc &)> reply; /* null: an empty reply */
    // Makes the call, flattens the result to text and releases any record, so that one comparison
    // fits every return type.
    std::function<std::string()> client;
    const char *result;
    // The complete log of the call, not an excerpt. A callback without a result logs just its
    // request line.
    const char *log;
};

// The rows follow the procedure ids 1 to 24. A null reply means success for the callbacks that
// return no value, which give 1; for the others an empty reply is a failure and is tested in a
// table of its own.
const RoundTrip round_trips[] = {
    {"display_inventory", 1, nullptr, nullptr, [] { return std::to_string(proxy_cb_display_inventory()); },
     "1", "rpc [{s}] display_inventory()\n"},
    {"dlbh_fopen", 2, [](Enc &e) { e.str("$(HELP)").str("r"); }, [](Enc &e) { e.i(3); },
     [] { return std::to_string(proxy_cb_dlbh_fopen("$(HELP)", "r")); }, "3",
     "rpc [{s}] dlbh_fopen(\"$(HELP)\", \"r\")\nrpc [{s}] dlbh_fopen = 3\n"},
    {"dlbh_fgets", 3, [](Enc &e) { e.i(64).i(3); }, [](Enc &e) { e.str("100% %s done\n"); },
     [] {
         // Checks the pointer as well as the text, since the caller's own buffer must be returned,
         // as with the C function.
         char *r = proxy_cb_dlbh_fgets(g_buf, 64, 3);
         return r == g_buf ? std::string(r) : "not buf";
     },
     "100% %s done\n", "rpc [{s}] dlbh_fgets(64, 3)\nrpc [{s}] dlbh_fgets = \"100% %s done\n\"\n"},
    {"dlbh_fread", 4, [](Enc &e) { e.i(6).i(3); }, [](Enc &e) { e.i(0).bytes("abcdef", 6); },
     [] {
         // Item counts stay on the client's side: 2 times 3 goes out as a request for 6 bytes, and
         // the 6 bytes received come back as 3 items. The reply starts with a status, where 0 is
         // success.
         int n = proxy_cb_dlbh_fread(g_buf, 2, 3, 3);
         return std::to_string(n) + ":" + std::string(g_buf, 6);
     },
     "3:abcdef", "rpc [{s}] dlbh_fread({p}, 2, 3, 3)\nrpc [{s}] dlbh_fread = 3\n"},
    {"dlbh_fwrite", 5, [](Enc &e) { e.i(3).bytes("xyz!!", 5); }, [](Enc &e) { e.i(0); },
     [] {
         // The request carries the handle and the counted bytes, without size and nmemb. The
         // server answers with a status alone, so the 5 returned here is the client's own item
         // count.
         memcpy(g_buf, "xyz!!", 5);
         return std::to_string(proxy_cb_dlbh_fwrite(g_buf, 1, 5, 3));
     },
     "5", "rpc [{s}] dlbh_fwrite({p}, 1, 5, 3)\nrpc [{s}] dlbh_fwrite = 5\n"},
    {"dlbh_fclose", 6, [](Enc &e) { e.i(3); }, [](Enc &e) { e.i(0); },
     [] { return std::to_string(proxy_cb_dlbh_fclose(3)); }, "0",
     "rpc [{s}] dlbh_fclose(3)\nrpc [{s}] dlbh_fclose = 0\n"},
    {"dlbh_fmd5sum", 7, [](Enc &e) { e.str("tiles16.png"); },
     [](Enc &e) { e.i(0).str("0cc175b9c0f1b6a831c399e269772661"); },
     [] { return str_result(proxy_cb_dlbh_fmd5sum("tiles16.png")); }, "0cc175b9c0f1b6a831c399e269772661",
     "rpc [{s}] dlbh_fmd5sum(\"tiles16.png\")\nrpc [{s}] dlbh_fmd5sum = "
     "\"0cc175b9c0f1b6a831c399e269772661\"\n"},
    {"flush_screen", 8, nullptr, nullptr, [] { return std::to_string(proxy_cb_flush_screen()); }, "1",
     "rpc [{s}] flush_screen()\n"},
    {"doredraw", 9, nullptr, nullptr, [] { return std::to_string(proxy_cb_doredraw()); }, "1",
     "rpc [{s}] doredraw()\n"},
    {"interface_mode", 10, [](Enc &e) { e.i(3); }, nullptr,
     [] { return std::to_string(proxy_cb_interface_mode(EXT_IM_STATUS | EXT_IM_DISPLAY_LAYERS)); }, "1",
     "rpc [{s}] interface_mode(EXT_IM_STATUS | EXT_IM_DISPLAY_LAYERS)\n"},
    {"parse_options", 11, [](Enc &e) { e.str("color,!hilite_pet"); }, [](Enc &e) { e.i(0); },
     [] { return std::to_string(proxy_cb_parse_options("color,!hilite_pet")); }, "0",
     "rpc [{s}] parse_options(\"color,!hilite_pet\")\nrpc [{s}] parse_options = 0\n"},
    {"get_option", 12, [](Enc &e) { e.str("tileset"); }, [](Enc &e) { e.str("Small tiles"); },
     [] { return str_result(proxy_cb_get_option("tileset")); }, "Small tiles",
     "rpc [{s}] get_option(\"tileset\")\nrpc [{s}] get_option = \"Small tiles\"\n"},
    {"get_player_choices", 13, nullptr, [](Enc &e) { e.rec(proxycb_xdr_get_player_choices_res, &choices); },
     [] {
         // The fields are copied into a std::string before the record is freed, because they point
         // into memory that belongs to the record.
         auto *r = proxy_cb_get_player_choices();
         std::string s = r ? std::string(r->roles[1].female) + "/" + r->races[1] : "NULL";
         proxy_cb_free_player_choices(r);
         return s;
     },
     "Priestess/elf",
     "rpc [{s}] get_player_choices()\nrpc [{s}] get_player_choices = <\"lawful\", \"neutral\">, <\"male\", "
     "\"female\">, <\"human\", \"elf\">, <{\"Caveman\", \"Cavewoman\"}, {\"Priest\", \"Priestess\"}>\n"},
    {"get_valid_selections", 14, nullptr,
     [](Enc &e) { e.rec(proxycb_xdr_get_valid_selections_res, &vs_rec); },
     [] {
         // Reads the last mask, so a decoder that stopped after the first word would be noticed.
         auto *r = proxy_cb_get_valid_selections();
         std::string s = r ? std::to_string(r->n_masks) + ":" + std::to_string(r->masks[1]) : "NULL";
         proxy_cb_free_valid_selections(r);
         return s;
     },
     "2:2147483649",
     "rpc [{s}] get_valid_selections()\nrpc [{s}] get_valid_selections = 2, 2, 2, 2, <0x0000A5A5, "
     "0x80000001>\n"},
    {"quit_game", 15, nullptr, nullptr, [] { return std::to_string(proxy_cb_quit_game()); }, "1",
     "rpc [{s}] quit_game()\n"},
    {"display_score", 16, nullptr, nullptr, [] { return std::to_string(proxy_cb_display_score()); }, "1",
     "rpc [{s}] display_score()\n"},
    {"doset", 17, nullptr, nullptr, [] { return std::to_string(proxy_cb_doset()); }, "1",
     "rpc [{s}] doset()\n"},
    {"get_extended_commands", 18, nullptr,
     [](Enc &e) { e.rec(proxycb_xdr_get_extended_commands_res, &ext_cmds); },
     [] {
         // Picks the entry with the conversion specifiers, to see that it arrives unchanged.
         auto *r = proxy_cb_get_extended_commands();
         std::string s = r ? std::to_string(r->n_commands) + ":" + r->commands[2] : "NULL";
         proxy_cb_free_extended_commands(r);
         return s;
     },
     "3:%n%s",
     "rpc [{s}] get_extended_commands()\nrpc [{s}] get_extended_commands = <\"adjust\", \"chat\", "
     "\"%n%s\">\n"},
    {"map_menu_cmd", 19, [](Enc &e) { e.i('a'); }, [](Enc &e) { e.i(-'a'); },
     [] { return std::to_string(proxy_cb_map_menu_cmd('a')); }, "-97",
     "rpc [{s}] map_menu_cmd(97)\nrpc [{s}] map_menu_cmd = -97\n"},
    {"get_standard_winid", 20, [](Enc &e) { e.str("INVEN"); }, [](Enc &e) { e.i(4); },
     [] { return std::to_string(proxy_cb_get_standard_winid("INVEN")); }, "4",
     "rpc [{s}] get_standard_winid(\"INVEN\")\nrpc [{s}] get_standard_winid = 4\n"},
    {"get_tilesets", 21, nullptr, [](Enc &e) { e.rec(proxycb_xdr_get_tilesets_res, &tileset_rec); },
     [] {
         auto *r = proxy_cb_get_tilesets();
         std::string s =
             r ? std::string(r->tilesets[1].mapfile) + ":" + std::to_string(r->tilesets[1].flags) : "NULL";
         proxy_cb_free_tilesets(r);
         return s;
     },
     "spread.map:-2",
     "rpc [{s}] get_tilesets()\nrpc [{s}] get_tilesets = <{\"Small "
     "tiles\",\"tiles16.png\",\"tiles16.map\",0}, "
     "{\"Spread\",\"spread.png\",\"spread.map\",-2}>\n"},
    {"get_glyph_mapping", 22, nullptr, [](Enc &e) { e.rec(proxycb_xdr_get_glyph_mapping_res, &glyph_rec); },
     [] {
         // Reaches the last glyph of the first group, which is right only if the counts and
         // elements of all three nesting levels were decoded in step.
         auto *r = proxy_cb_get_glyph_mapping();
         std::string s = r ? std::string(r->mappings[0].submappings[0].glyphs[1].description) + ":" +
                                 std::to_string(r->mappings[0].submappings[0].glyphs[1].rgbsym)
                           : "NULL";
         proxy_cb_free_glyph_mapping(r);
         return s;
     },
     "soldier ant:4294967137",
     "rpc [{s}] get_glyph_mapping()\n"
     "rpc [{s}] get_glpyh_mapping = 6, 0xFFFFFFFF, <\n"
     "  {\"\", -1, 6, {0x00000040, \"monster\"}, <\n"
     "    {{0xFF000061, \"ant\"}, <{0x11223344, \"giant ant\"}, {0xFFFFFF61, \"soldier ant\"}>},\n"
     "    {{0xFFFFFFFF, \"dog\"}, <{0x0000FF64, \"jackal\"}>}\n"
     "    >},\n"
     "  {\"pet\", 0, 6, {0xFFFFFFFF, \"\"}, <\n"
     "    >}\n"
     "  >\n"},
    {"get_extensions", 23, nullptr, [](Enc &e) { e.rec(proxycb_xdr_get_extensions_res, &ext_rec); },
     [] {
         // Takes the name from one entry and the number from the other, so both elements must have
         // been decoded.
         auto *r = proxy_cb_get_extensions();
         std::string s =
             r ? std::string(r->extensions[1].name) + ":" + std::to_string(r->extensions[0].no_procedures)
               : "NULL";
         proxy_cb_free_extensions(r);
         return s;
     },
     "sound:3",
     "rpc [{s}] get_extentions()\nrpc [{s}] get_extentions = <\n{\"mapext\", \"1.2\", 3}, {\"sound\", "
     "\"0.1\", "
     "1}>\n"},
    {"set_option_mod_status", 24, [](Enc &e) { e.str("extmenu").i(0); }, nullptr,
     [] { return std::to_string(proxy_cb_set_option_mod_status("extmenu", SET_IN_FILE)); }, "1",
     "rpc [{s}] set_option_mod_status(\"extmenu\", SET_IN_FILE)\n"},
};

TEST_P(CallbacksBoth, EveryCallbackSendsItsArgumentsAndDecodesTheReply)
{
    for (const RoundTrip &rt : round_trips) {
        SCOPED_TRACE(rt.name);
        // A fresh link for each row gives a known serial and a log that holds this row alone.
        unsigned serial = connect(GetParam());
        run([&rt](Peer &p) {
            Peer::Call c = p.expect_call(rt.id);
            // Stays empty for a row without args, so the comparison below also proves that such a
            // call sends no body.
            Enc want;
            if (rt.args)
                rt.args(want);
            EXPECT_EQ(c.body, want.body());
            Enc out;
            if (rt.reply)
                rt.reply(out);
            p.reply(c, out);
        });
        // Blocks until the script has replied, so the script must already be running at this
        // point.
        EXPECT_EQ(rt.client(), rt.result);
        join();
        EXPECT_EQ(g_log, expand(rt.log, serial, g_buf));
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(g_errors.empty()) << g_errors.front().text;
    }
}

// Runs every TEST_P of this fixture twice, once for each sub-protocol.
INSTANTIATE_TEST_SUITE_P(SubProtocols, CallbacksBoth, ::testing::Values(1, 2));

/* The real server serves the no-result callbacks without replying. */
TEST_F(Callbacks, NoResultCallbacksNeedNoReplyWhenAsynchronous)
{
    connect(2);
    /* bit id-1 for 1, 8, 9, 10, 15, 16, 17 and 24 */
    const unsigned long masks[] = {0x0081C381};
    // The 1 is the number of mask words. A set bit marks the procedure as asynchronous: id 24, for
    // example, is bit 23, or 0x00800000.
    dhext_set_async_masks(1, masks);
    run([](Peer &p) {
        // The ids stand in the order of the client calls below, which is why 10 comes after 17.
        for (unsigned id : {1, 8, 9, 15, 16, 17, 10, 24})
            p.expect_call(id);
        // The script has sent no reply at all, so the client calls can return only if they do not
        // wait for one.
        EXPECT_TRUE(p.quiet());
    });
    EXPECT_EQ(proxy_cb_display_inventory(), 1);
    EXPECT_EQ(proxy_cb_flush_screen(), 1);
    EXPECT_EQ(proxy_cb_doredraw(), 1);
    EXPECT_EQ(proxy_cb_quit_game(), 1);
    EXPECT_EQ(proxy_cb_display_score(), 1);
    EXPECT_EQ(proxy_cb_doset(), 1);
    EXPECT_EQ(proxy_cb_interface_mode(EXT_IM_DISPLAY_LAYERS), 1);
    EXPECT_EQ(proxy_cb_set_option_mod_status("timed_delay", SET_IN_GAME), 1);
    join();
    EXPECT_TRUE(g_errors.empty()) << g_errors.front().text;
}

TEST_F(Callbacks, InterfaceModeAndModStatusLogTheirValuesByName)
{
    // The helpers capture by value, because the closures they return are run long after the
    // helper's own parameters are gone.
    auto mode = [](unsigned long m) { return [m] { proxy_cb_interface_mode(m); }; };
    auto mod = [](const char *name, int v) { return [name, v] { proxy_cb_set_option_mod_status(name, v); }; };
    // Known bits are named and the rest is put together in one decimal number: 5 is 1 + 4 and logs
    // as "EXT_IM_STATUS | 4", and 14 is 2 + 12, so 8 and 4 appear as 12. With no bits set the text
    // is "0". A status without a name is logged as its number, and a null option name as an empty
    // string.
    const struct {
        unsigned id;
        std::function<void()> call;
        const char *log;
    } cases[] = {
        {10, mode(0), "interface_mode(0)\n"},
        {10, mode(1), "interface_mode(EXT_IM_STATUS)\n"},
        {10, mode(2), "interface_mode(EXT_IM_DISPLAY_LAYERS)\n"},
        {10, mode(3), "interface_mode(EXT_IM_STATUS | EXT_IM_DISPLAY_LAYERS)\n"},
        {10, mode(4), "interface_mode(4)\n"},
        {10, mode(5), "interface_mode(EXT_IM_STATUS | 4)\n"},
        {10, mode(14), "interface_mode(EXT_IM_DISPLAY_LAYERS | 12)\n"},
        {24, mod("a", 1), "set_option_mod_status(\"a\", SET_VIA_PROG)\n"},
        {24, mod("b", 2), "set_option_mod_status(\"b\", DISP_IN_GAME)\n"},
        {24, mod("c", 3), "set_option_mod_status(\"c\", SET_IN_GAME)\n"},
        {24, mod("d", 4), "set_option_mod_status(\"d\", 4)\n"},
        {24, mod(nullptr, -1), "set_option_mod_status(\"\", -1)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        unsigned serial = connect(2);
        // An empty reply is enough here, since neither callback returns a value from the server.
        run([&c](Peer &p) { p.reply(p.expect_call(c.id)); });
        c.call();
        join();
        EXPECT_EQ(g_log, expand(std::string("rpc [{s}] ") + c.log, serial));
    }
}

/* With the log switched off the calls behave the same and write nothing. */
TEST_F(Callbacks, WorkWithTheLogClosed)
{
    connect(2);
    // Has to be switched off by hand, because start() opened the log for every test of this
    // fixture.
    win_proxy_clnt_log_open(nullptr, nullptr);
    // Covers one record, one string and one block read. The replies are tied to the order of the
    // calls below.
    run([](Peer &p) {
        p.reply(p.expect_call(13), Enc().rec(proxycb_xdr_get_player_choices_res, &choices));
        p.reply(p.expect_call(12), Enc().str("yes"));
        p.reply(p.expect_call(4), Enc().i(0).bytes("abcd", 4));
    });
    proxycb_get_player_choices_res *pc = proxy_cb_get_player_choices();
    ASSERT_NE(pc, nullptr);
    EXPECT_STREQ(pc->roles[0].male, "Caveman");
    proxy_cb_free_player_choices(pc);
    EXPECT_EQ(str_result(proxy_cb_get_option("color")), "yes");
    // Two items of two bytes make up the 4 bytes the script sends, so the result is 2.
    EXPECT_EQ(proxy_cb_dlbh_fread(g_buf, 2, 2, 1), 2);
    join();
    EXPECT_EQ(g_log, "");
    // Puts the log back as start() left it.
    win_proxy_clnt_log_open(log_sink, nullptr);
}

/* ---- failures ---- */

struct Failure {
    const char *name;
    unsigned id;
    std::function<std::string()> client;
    const char *result;
    // Without the "rpc [...]" prefix and the newline, which the test adds.
    const char *log; /* the result line */
};

// Lists the callbacks that return a value; the others treat an empty reply as success and have no
// failure to show. The failure value is -1 or NULL, except for map_menu_cmd, which hands back the
// character it was given: 'i' is 105.
const Failure failures[] = {
    {"dlbh_fopen", 2, [] { return std::to_string(proxy_cb_dlbh_fopen("x", "r")); }, "-1", "dlbh_fopen = -1"},
    {"dlbh_fgets", 3, [] { return proxy_cb_dlbh_fgets(g_buf, 8, 1) ? "buf" : "NULL"; }, "NULL",
     "dlbh_fgets = NULL"},
    {"dlbh_fread", 4, [] { return std::to_string(proxy_cb_dlbh_fread(g_buf, 1, 8, 1)); }, "-1",
     "dlbh_fread = -1"},
    {"dlbh_fwrite", 5, [] { return std::to_string(proxy_cb_dlbh_fwrite("ab", 1, 2, 1)); }, "-1",
     "dlbh_fwrite = -1"},
    {"dlbh_fclose", 6, [] { return std::to_string(proxy_cb_dlbh_fclose(1)); }, "-1", "dlbh_fclose = -1"},
    {"dlbh_fmd5sum", 7, [] { return str_result(proxy_cb_dlbh_fmd5sum("x")); }, "NULL", "dlbh_fmd5sum = NULL"},
    {"parse_options", 11, [] { return std::to_string(proxy_cb_parse_options("x")); }, "-1",
     "parse_options = -1"},
    {"get_option", 12, [] { return str_result(proxy_cb_get_option("x")); }, "NULL", "get_option = NULL"},
    {"get_player_choices", 13, [] { return proxy_cb_get_player_choices() ? "rec" : "NULL"; }, "NULL",
     "get_player_choices = NULL"},
    {"get_valid_selections", 14, [] { return proxy_cb_get_valid_selections() ? "rec" : "NULL"; }, "NULL",
     "get_valid_selections = NULL"},
    {"get_extended_commands", 18, [] { return proxy_cb_get_extended_commands() ? "rec" : "NULL"; }, "NULL",
     "get_extended_commands = NULL"},
    {"map_menu_cmd", 19, [] { return std::to_string(proxy_cb_map_menu_cmd('i')); }, "105",
     "map_menu_cmd = 105"},
    {"get_standard_winid", 20, [] { return std::to_string(proxy_cb_get_standard_winid("INVEN")); }, "-1",
     "get_standard_winid = -1"},
    {"get_tilesets", 21, [] { return proxy_cb_get_tilesets() ? "rec" : "NULL"; }, "NULL",
     "get_tilesets = NULL"},
    {"get_glyph_mapping", 22, [] { return proxy_cb_get_glyph_mapping() ? "rec" : "NULL"; }, "NULL",
     "get_glpyh_mapping = NULL"},
    {"get_extensions", 23, [] { return proxy_cb_get_extensions() ? "rec" : "NULL"; }, "NULL",
     "get_extentions = NULL"},
};

/* An empty reply is a server that does not know the procedure: the call
 * fails with its failure value, and later calls are refused without being
 * sent at all. */
TEST_P(CallbacksBoth, UnsupportedProceduresGiveTheirFailureValues)
{
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        // The refusal is remembered, so each row needs a new link to start with a procedure that
        // is not yet known to be missing.
        unsigned serial = connect(GetParam());
        run([&f](Peer &p) {
            p.reply(p.expect_call(f.id));
            /* the second attempt must not reach us: the next call is the sentinel */
            p.reply(p.expect_call(EXT_CID_DISPLAY_INVENTORY));
        });
        EXPECT_EQ(f.client(), f.result);
        // A search rather than a full comparison, because the request line stands in the log as
        // well.
        EXPECT_NE(g_log.find(expand(std::string("rpc [{s}] ") + f.log + "\n", serial)), std::string::npos)
            << g_log;
        // Must stop the test when it fails, since the next check reads the first element.
        ASSERT_FALSE(g_errors.empty());
        EXPECT_EQ(g_errors[0].err_class, DHEXT_ERR_UNSUPPORTED);
        // The same value again, this time without a packet. Had one been sent, the script would
        // meet this id where it expects the sentinel.
        EXPECT_EQ(f.client(), f.result);
        // The sentinel. Without it the script would wait for its second call, and there would be
        // no proof that the repeat was not sent.
        proxy_cb_display_inventory();
        join();
    }
}

TEST_F(Callbacks, AnsweredButRefusedCallsGiveTheirFailureValues)
{
    connect(2);
    // The replies are well formed but carry a status other than 0. The digest that follows status
    // 2 must be ignored, and statuses 28 and -1 must both turn into -1.
    run([](Peer &p) {
        p.reply(p.expect_call(7), Enc().i(2).str("ignored"));
        p.reply(p.expect_call(5), Enc().i(28));
        p.reply(p.expect_call(4), Enc().i(-1).bytes("", 0));
    });
    EXPECT_EQ(proxy_cb_dlbh_fmd5sum("gone"), nullptr);
    EXPECT_EQ(proxy_cb_dlbh_fwrite("abc", 1, 3, 2), -1);
    EXPECT_EQ(proxy_cb_dlbh_fread(g_buf, 1, 3, 2), -1);
    join();
    // A refusal by the server is a result for the caller, not an engine error, so nothing is
    // reported.
    EXPECT_TRUE(g_errors.empty());
}

/* Whatever a server sends, a bad reply is refused with nothing left
 * allocated and no read past what arrived. */
TEST_F(Callbacks, MalformedRepliesAreRefused)
{
    Enc full;
    full.rec(proxycb_xdr_get_glyph_mapping_res, &glyph_rec);
    Bytes cut = full.body();
    // Rounds half the length down to a multiple of 4, so the cut falls between XDR units and the
    // data simply ends too early. A body of 100 bytes would give 50 and then 48.
    cut.resize(cut.size() / 2 & ~3u);

    // The second string case announces 100 bytes and sends 4. The third is about rounding: padding
    // 0xFFFFFFFD up to a multiple of 4 wraps to 0 in 32 bits, so a length check made after the
    // rounding would let it pass.
    const struct {
        const char *name;
        std::function<void(Peer &, const Peer::Call &)> reply;
        std::function<bool()> client; /* true when the call was refused */
        unsigned id;
    } cases[] = {
        {"array count beyond any packet",
         [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().u(0xFFFFFFFF)); },
         [] { return proxy_cb_get_player_choices() == nullptr; }, 13},
        {"glyph mapping cut short", [&cut](Peer &p, const Peer::Call &c) { p.reply(c.serial, cut); },
         [] { return proxy_cb_get_glyph_mapping() == nullptr; }, 22},
        {"string longer than the reply", [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().u(100).u(0)); },
         [] { return proxy_cb_get_option("name") == nullptr; }, 12},
        {"string length near 4 GiB",
         [](Peer &p, const Peer::Call &c) { p.reply(c, Enc().i(0).u(0xFFFFFFFD)); },
         [] { return proxy_cb_dlbh_fmd5sum("name") == nullptr; }, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        connect(2);
        run([&c](Peer &p) { c.reply(p, p.expect_call(c.id)); });
        EXPECT_TRUE(c.client());
        join();
        // Unlike a refusal by status, a reply that cannot be decoded must be reported through the
        // error handler.
        EXPECT_FALSE(g_errors.empty());
    }
}

/* ---- nesting ---- */

/* While a callback waits, the server calls a service that makes a callback
 * of its own. In sub-protocol 2 the server answers the outer call first, so
 * its reply is kept and decoded once the inner call is done. */
TEST_P(CallbacksBoth, ServicesCalledWhileACallbackWaits)
{
    unsigned s = connect(GetParam());
    run([](Peer &p) {
        // The outer call is held without an answer, which keeps the client waiting and ready to
        // serve the calls that follow.
        Peer::Call outer = p.expect_call(21);
        // A full round trip into the waiting client: service 40 turns 21 into 42.
        EXPECT_EQ(Dec(p.call(40, Enc().i(21))).i(), 42);
        // Sent without waiting for the answer, because the service cannot answer until this script
        // has served the callback it makes.
        p.send_call(41, Enc());
        Peer::Call inner = p.expect_call(20);
        // The order of the replies is the point here. With protocol 2 the outer reply arrives
        // while the inner call is waiting and must not be taken for the inner one. With protocol 1
        // the outer reply is held back until the service has answered.
        if (p.protocol() == 2) {
            p.reply(outer, Enc().rec(proxycb_xdr_get_tilesets_res, &tileset_rec));
            p.reply(inner, Enc().i(7));
        } else {
            p.reply(inner, Enc().i(7));
        }
        // The answer to call 41, which can be sent only after the inner callback has returned 7.
        Peer::Packet r = p.read_packet();
        EXPECT_EQ(Dec(r.body).i(), 7) << "the service answers with the inner callback's result";
        if (p.protocol() == 1)
            p.reply(outer, Enc().rec(proxycb_xdr_get_tilesets_res, &tileset_rec));
    });
    proxycb_get_tilesets_res *r = proxy_cb_get_tilesets();
    join();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->n_tilesets, 2u);
    EXPECT_STREQ(r->tilesets[0].file, "tiles16.png");
    proxy_cb_free_tilesets(r);
    // The log shows the nesting: outer request, inner request and result under the next serial,
    // then the outer result. The outer result comes last even when its reply arrived first.
    EXPECT_EQ(
        g_log,
        expand("rpc [{s}] get_tilesets()\n", s) +
            expand("rpc [{s}] get_standard_winid(\"INVEN\")\nrpc [{s}] get_standard_winid = 7\n", s + 1) +
            expand("rpc [{s}] get_tilesets = <{\"Small tiles\",\"tiles16.png\",\"tiles16.map\",0}, "
                   "{\"Spread\",\"spread.png\",\"spread.map\",-2}>\n",
                   s));
    EXPECT_TRUE(g_errors.empty()) << g_errors.front().text;
}

/* ---- line and block reads ---- */

TEST_F(Callbacks, FgetsCopiesAtMostLenMinusOneAndZeroFills)
{
    // With len 6, "ab\n" fills three bytes, zeros fill the other three, and the guard byte behind
    // them stays '#'. End of file is an empty reply, not an empty copy: with len 1, "abc" leaves
    // room for just the terminator and still returns the buffer, while "" returns NULL and leaves
    // the buffer untouched.
    const struct {
        const char *name;
        int len;
        const char *line;
        bool null;
        const char *buf; /* the first len + 1 bytes afterwards */
        // Given explicitly because the expected bytes contain zeros, at which strlen would stop.
        size_t buf_len;
    } cases[] = {
        {"short line is zero-filled", 6, "ab\n", false, "ab\n\0\0\0#", 7},
        {"long line is cut", 4, "abcdefg", false, "abc\0#", 5},
        {"line of exactly len - 1", 4, "abc", false, "abc\0#", 5},
        {"len 1 gives the empty string", 1, "abc", false, "\0#", 2},
        {"empty line at len 1 is the end", 1, "", true, "##", 2},
        {"empty line is the end of the file", 6, "", true, "#######", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        connect(2);
        run([&c](Peer &p) {
            Peer::Call call = p.expect_call(3);
            // The request holds the length first and the file handle second. The length is sent as
            // the caller gave it, not reduced by one.
            Dec d(call.body);
            EXPECT_EQ(d.i(), c.len);
            EXPECT_EQ(d.i(), 9);
            p.reply(call, Enc().str(c.line));
        });
        // Fills the buffer with a byte that no line contains, so both the zero-filling and a write
        // past len become visible.
        memset(g_buf, '#', sizeof g_buf);
        char *r = proxy_cb_dlbh_fgets(g_buf, c.len, 9);
        join();
        EXPECT_EQ(r, c.null ? nullptr : g_buf);
        // Compared by length, so the zeros inside and the guard byte at the end count too.
        EXPECT_EQ(std::string(g_buf, c.buf_len), std::string(c.buf, c.buf_len));
    }
}

TEST_F(Callbacks, FgetsWithoutRoomAsksNothing)
{
    connect(2);
    // With no room even for a terminator the client must give up before sending, so no line of the
    // file is consumed and lost.
    run([](Peer &p) { EXPECT_TRUE(p.quiet()); });
    EXPECT_EQ(proxy_cb_dlbh_fgets(g_buf, 0, 1), nullptr);
    join();
}

struct Chunk {
    // The status in front of the data; a value other than 0 makes the whole read fail.
    int retval;
    int bytes; /* -1: an empty reply (the call fails) */
};

struct FreadCase {
    const char *name;
    int size, nmemb;
    std::vector<Chunk> chunks;
    // The byte count of each request expected, in order.
    std::vector<int> asks;
    // In whole items, not bytes; -1 after an error.
    int result;
};

// After a chunk that is not a whole number of items, the client asks for what is left of the
// buffer. With 4-byte items and 40 bytes wanted, chunks of 10 and 8 give the requests 40 and 30,
// and 18 bytes count as 4 items. Chunks of 10, 6 and 8 give 40, 30 and 24, and 24 bytes count as
// 6. A full buffer also ends the reading: 3 and then 5 bytes complete the 8 wanted.
const FreadCase fread_cases[] = {
    {"single bytes take one call", 1, 8, {{0, 5}}, {8}, 5},
    {"whole items at once", 4, 4, {{0, 16}}, {16}, 4},
    {"end of file", 4, 4, {{0, 0}}, {16}, 0},
    {"a split item asks for the rest", 4, 10, {{0, 10}, {0, 8}}, {40, 30}, 4},
    {"still split asks once more", 4, 10, {{0, 10}, {0, 6}, {0, 8}}, {40, 30, 24}, 6},
    {"split up to the last byte", 4, 2, {{0, 3}, {0, 5}}, {8, 5}, 2},
    {"error on the first chunk", 4, 2, {{1, 8}}, {8}, -1},
    {"error on a later chunk", 4, 4, {{0, 6}, {5, 0}}, {16, 10}, -1},
    {"a failed later call counts as empty", 4, 4, {{0, 6}, {0, -1}}, {16, 10}, 1},
    {"more than asked is cut to the buffer", 2, 3, {{0, 10}}, {6}, 3},
    {"more than asked on a later chunk", 4, 2, {{0, 3}, {0, 20}}, {8, 5}, 2},
};

TEST_F(Callbacks, FreadReadsWholeItems)
{
    for (const FreadCase &c : fread_cases) {
        SCOPED_TRACE(c.name);
        connect(2);
        // Filled by the script, so it is read only after join().
        std::vector<int> asks;
        run([&c, &asks](Peer &p) {
            // Carries the letter pattern on from one chunk to the next. A chunk stored at the
            // wrong place then breaks the sequence.
            int offset = 0;
            for (const Chunk &ch : c.chunks) {
                Peer::Call call = p.expect_call(4);
                Dec d(call.body);
                asks.push_back(d.i());
                EXPECT_EQ(d.i(), 5) << "file handle";
                // An empty reply makes this one call fail; bytes received before it still count.
                if (ch.bytes < 0) {
                    p.reply(call);
                    continue;
                }
                std::string data;
                for (int k = 0; k < ch.bytes; k++)
                    data += char('a' + (offset + k) % 26);
                offset += ch.bytes;
                p.reply(call, Enc().i(ch.retval).bytes(data.data(), data.size()));
            }
            // The client must stop once the scripted chunks are used up. One request too many
            // would show here.
            EXPECT_TRUE(p.quiet());
        });
        memset(g_buf, '#', sizeof g_buf);
        int r = proxy_cb_dlbh_fread(g_buf, c.size, c.nmemb, 5);
        join();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(asks, c.asks);
        const int want = c.size * c.nmemb;
        // Only whole items are compared, because the bytes of an incomplete last item are not part
        // of the result.
        if (r > 0) {
            for (int k = 0; k < r * c.size; k++)
                ASSERT_EQ(g_buf[k], char('a' + k % 26)) << "byte " << k;
        }
        // Matters most for the rows where the server sends more than was asked for: 10 bytes for a
        // request of 6 must leave the seventh byte alone.
        EXPECT_EQ(g_buf[want], '#') << "nothing written past the buffer";
    }
}

TEST_F(Callbacks, FreadOfNothingAsksNothing)
{
    connect(2);
    // Zero items is a valid read of nothing and gives 0. A negative size gives -1, and so does
    // 65536 times 65536, which is 2 to the power of 32 and does not fit an int. None of the four
    // may reach the server.
    run([](Peer &p) { EXPECT_TRUE(p.quiet()); });
    EXPECT_EQ(proxy_cb_dlbh_fread(g_buf, 0, 4, 1), 0);
    EXPECT_EQ(proxy_cb_dlbh_fread(g_buf, 4, 0, 1), 0);
    EXPECT_EQ(proxy_cb_dlbh_fread(g_buf, -1, 4, 1), -1);
    EXPECT_EQ(proxy_cb_dlbh_fread(g_buf, 65536, 65536, 1), -1);
    join();
}

/* ---- the valid-selection set ---- */

/* 3 roles, 2 races, 3 alignments, 2 genders: 18 combinations, 16 to a word.
 * Valid: (0,0,female,0) word 0 bit 1; (1,1,male,2) index 11, word 0 bit 22;
 * (2,1,female,1) index 16, word 1 bit 1. */
uint32_t sel_masks[] = {0x00400002, 0x00000002};
// The order is roles, races, alignments, genders, then the number of mask words. The index is
// (role * races + race) * alignments + alignment: role 1, race 1, alignment 2 gives (1 * 2 + 1) *
// 3 + 2 = 11, and with two genders its bits are 22 and 23.
proxycb_get_valid_selections_res sel_rec = {3, 2, 3, 2, 2, sel_masks};

TEST_F(Callbacks, ValidSelectionSetAnswersWithWildcards)
{
    connect(2);
    // A single reply serves both opens below; a second fetch would break the quiet check.
    run([](Peer &p) {
        p.reply(p.expect_call(14), Enc().rec(proxycb_xdr_get_valid_selections_res, &sel_rec));
        EXPECT_TRUE(p.quiet()) << "the open set is not fetched again";
    });
    proxy_cb_valid_selection_open();
    proxy_cb_valid_selection_open();
    // -1 matches any value. Role 1 is valid for males only, so gender 0 passes and gender 1 does
    // not. Values past the end must be rejected before they are turned into a bit number: gender 2
    // at index 0 would otherwise read bit 2, which belongs to index 1.
    const struct {
        int role, race, gend, align;
        bool valid;
    } cases[] = {
        {-1, -1, -1, -1, true}, {0, 0, 1, 0, true},    {0, 0, 0, 0, false},   {0, -1, -1, -1, true},
        {1, -1, 0, -1, true},   {1, -1, 1, -1, false}, {2, 1, 1, 1, true},    {2, 1, 0, 1, false},
        {2, -1, -1, -1, true},  {-1, -1, -1, 2, true}, {-1, 0, -1, 2, false}, {-1, -1, 0, 1, false},
        {3, -1, -1, -1, false}, {0, 0, 2, 0, false},   {0, 0, 1, 3, false},   {0, 2, -1, -1, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(proxy_cb_valid_selection_check(c.role, c.race, c.gend, c.align), c.valid)
            << c.role << "," << c.race << "," << c.gend << "," << c.align;
    join();
    proxy_cb_valid_selection_close();
}

TEST_F(Callbacks, ValidSelectionSetIsFetchedAgainAfterClose)
{
    connect(2);
    // The second set has the same sizes but no valid combination, so the answer can change only if
    // the set really is fetched again.
    run([](Peer &p) {
        p.reply(p.expect_call(14), Enc().rec(proxycb_xdr_get_valid_selections_res, &sel_rec));
        uint32_t none[] = {0, 0};
        proxycb_get_valid_selections_res empty = {3, 2, 3, 2, 2, none};
        p.reply(p.expect_call(14), Enc().rec(proxycb_xdr_get_valid_selections_res, &empty));
    });
    proxy_cb_valid_selection_open();
    EXPECT_TRUE(proxy_cb_valid_selection_check(-1, -1, -1, -1));
    // Drops the stored set; without this the next open would keep using the first one.
    proxy_cb_valid_selection_close();
    proxy_cb_valid_selection_open();
    EXPECT_FALSE(proxy_cb_valid_selection_check(-1, -1, -1, -1));
    proxy_cb_valid_selection_close();
    join();
}

/* Without a usable set the dialog must still offer every choice; a set
 * whose sizes are absurd must neither crash nor spin, and one with an empty
 * dimension has no valid combination. */
TEST_F(Callbacks, ValidSelectionSetWithoutUsableData)
{
    uint32_t one[] = {0xFFFFFFFF};
    // 0 or 33 genders leave no usable number of combinations per 32-bit word, so everything is
    // allowed. Sizes of 4, 4 and 4 with 2 genders need 64 combinations, but one word covers 16,
    // and the search must end there. The product of three INT_MAX counts overflows, so it cannot
    // serve as a loop limit. A zero count among huge ones must give false without looping over the
    // others.
    const struct {
        const char *name;
        proxycb_get_valid_selections_res rec; /* no_genders < 0: the server does not know the call */
        // Expected answers for all wildcards and for the first combination, 0,0,0,0.
        bool any, first;
    } cases[] = {
        {"not offered", {1, 1, 1, -1, 0, nullptr}, true, true},
        {"no genders", {1, 1, 1, 0, 1, one}, true, true},
        {"too many genders", {1, 1, 1, 33, 1, one}, true, true},
        {"huge counts end at the last word", {INT_MAX, INT_MAX, INT_MAX, 1, 1, one}, true, true},
        {"fewer words than combinations", {4, 4, 4, 2, 1, one}, true, true},
        {"no races among huge counts", {INT_MAX, 0, INT_MAX, 1, 1, one}, false, false},
        {"no alignments among huge counts", {INT_MAX, INT_MAX, 0, 1, 1, one}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        connect(2);
        run([&c](Peer &p) {
            Peer::Call call = p.expect_call(14);
            // The negative count is a mark for this script and is not put on the wire; the server
            // answers with an empty reply instead. The cast further down is needed because a codec
            // takes a writable record for both directions, while encoding merely reads it.
            if (c.rec.no_genders < 0)
                p.reply(call);
            else
                p.reply(call, Enc().rec(proxycb_xdr_get_valid_selections_res,
                                        const_cast<proxycb_get_valid_selections_res *>(&c.rec)));
        });
        proxy_cb_valid_selection_open();
        // The script ends here, so the checks below have to be answered from what open() fetched.
        join();
        EXPECT_EQ(proxy_cb_valid_selection_check(-1, -1, -1, -1), c.any);
        EXPECT_EQ(proxy_cb_valid_selection_check(0, 0, 0, 0), c.first);
        proxy_cb_valid_selection_close();
    }
}

/* ---- symbols per glyph ---- */

TEST(GlyphToChar, OneSymbolPerGlyphInGlyphOrder)
{
    proxycb_get_glyph_mapping_res_symdef glyphs[] = {
        {0x10203041, S("a")}, {0x50607042, S("b")}, {0x90A0B043, S("c")}};
    proxycb_get_glyph_mapping_res_submapping sub = {{0xFFFFFFFF, S("")}, 3, glyphs};
    proxycb_get_glyph_mapping_res_mapping map = {S(""), -1, 3, {0xFFFFFFFF, S("")}, 1, &sub};
    // The length of the result follows no_glyph, not the number of symbols found. With three
    // symbols, 2 cuts the last one off and 4 adds a zero entry at the end.
    const struct {
        int no_glyph;
        std::vector<uint32_t> want;
    } cases[] = {
        {3, {0x10203041, 0x50607042, 0x90A0B043}},
        {2, {0x10203041, 0x50607042}},
        {4, {0x10203041, 0x50607042, 0x90A0B043, 0}},
    };
    for (const auto &c : cases) {
        proxycb_get_glyph_mapping_res rec = {c.no_glyph, 0xFFFFFFFF, 1, &map};
        uint32_t *syms = proxy_map_glyph2char(&rec);
        // Reads exactly no_glyph entries, so the array must be at least that long even when there
        // are fewer symbols.
        EXPECT_EQ(std::vector<uint32_t>(syms, syms + c.no_glyph), c.want) << c.no_glyph << " glyphs";
        // The array belongs to the caller and is released with free().
        free(syms);
    }
}


/* ---- record codecs ---- */

/* The peer above encodes with the same codecs the client decodes with, so
 * the field order on the wire is pinned here against hand-built bodies. */
TEST(CallbackRecords, GoOnTheWireInFieldOrder)
{
    // The records below use a different value in nearly every field, so that two swapped fields
    // change the bytes. The gender list is empty with a null array, and one tile set text is null.
    proxycb_get_player_choices_res_role role = {S("King"), S("Queen")};
    char *one[] = {S("a")};
    proxycb_get_player_choices_res pc = {1, one, 0, nullptr, 1, one, 1, &role};
    uint32_t masks[] = {0xDEADBEEF};
    proxycb_get_valid_selections_res vs = {1, 2, 3, 4, 1, masks};
    proxycb_get_tilesets_res_tileset ts = {S("n"), S("f"), nullptr, -7};
    proxycb_get_tilesets_res tl = {1, &ts};
    proxycb_get_glyph_mapping_res_symdef g = {0x80000041, S("g")};
    proxycb_get_glyph_mapping_res_submapping sm = {{0x00000042, S("s")}, 1, &g};
    proxycb_get_glyph_mapping_res_mapping m = {S("fl"), -1, 9, {0x00000043, S("m")}, 1, &sm};
    proxycb_get_glyph_mapping_res gm = {9, 0xFFFFFF00, 1, &m};
    proxycb_get_extensions_res_extension ex = {S("x"), S("1.0"), 5};
    proxycb_get_extensions_res el = {1, &ex};

    // Each wire function writes the body by hand from basic values, independently of the codec
    // under test. A list is its count followed by its elements, and nested lists are written in
    // full inside their parent.
    const struct {
        const char *name;
        dhext_xdr_codec codec;
        void *rec;
        std::function<void(Enc &)> wire;
    } cases[] = {
        {"player choices", proxycb_xdr_get_player_choices_res, &pc,
         [](Enc &e) { e.u(1).str("a").u(0).u(1).str("a").u(1).str("King").str("Queen"); }},
        {"valid selections", proxycb_xdr_get_valid_selections_res, &vs,
         [](Enc &e) { e.i(1).i(2).i(3).i(4).u(1).u(0xDEADBEEF); }},
        {"tile sets, a null text sent empty", proxycb_xdr_get_tilesets_res, &tl,
         [](Enc &e) { e.u(1).str("n").str("f").str("").i(-7); }},
        {"glyph mapping", proxycb_xdr_get_glyph_mapping_res, &gm,
         [](Enc &e) {
             // Depth first: the numbers of the record, then the mapping with its name, numbers and
             // base symbol, then the submapping count and the submapping, then the glyph count and
             // the glyph.
             e.i(9)
                 .u(0xFFFFFF00)
                 .u(1)
                 .str("fl")
                 .i(-1)
                 .i(9)
                 .u(0x43)
                 .str("m")
                 .u(1)
                 .u(0x42)
                 .str("s")
                 .u(1)
                 .u(0x80000041)
                 .str("g");
         }},
        {"extensions", proxycb_xdr_get_extensions_res, &el, [](Enc &e) { e.u(1).str("x").str("1.0").i(5); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Enc want;
        c.wire(want);
        EXPECT_EQ(Enc().rec(c.codec, c.rec).body(), want.body());
        // The same codec in counting mode must arrive at the size the encoding really had.
        // Zero-initialising starts the position at 0 and leaves no buffer to write to.
        DhExtXdr counter{};
        counter.x_op = DHEXT_XDR_COUNT;
        ASSERT_TRUE(c.codec(&counter, c.rec));
        EXPECT_EQ(counter.x_pos, want.body().size());
    }
}

/* The engine reports an error packet and goes on waiting; when the server
 * then hangs up, the caller still gets the failure value. */
TEST_F(Callbacks, ErrorPacketAndHangUpGiveTheFailureValue)
{
    connect(2);
    // The script ends after the error packet without ever answering the call, so the hang-up is
    // what ends the client's wait.
    run([](Peer &p) { p.error(p.expect_call(12), 4); });
    EXPECT_EQ(proxy_cb_get_option("color"), nullptr);
    join();
    // Must stop the test when it fails, because the checks below read the first and last elements.
    // The two reports are the server's own error, class 4, and then the lost connection.
    ASSERT_GE(g_errors.size(), 2u);
    EXPECT_EQ(g_errors[0].err_class, 4);
    EXPECT_EQ(g_errors.back().err_class, DHEXT_ERR_COMMS);
    EXPECT_NE(g_log.find("get_option = NULL\n"), std::string::npos);
}

} // namespace
