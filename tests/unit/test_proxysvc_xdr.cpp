/* Wire form of the service records, against bytes written out by hand, so
 * that an encoder and decoder that agree on a wrong layout are caught. */
#include "proxycom.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

/* XDR words and strings as they travel. */
struct Wire {
    Bytes b;
    // Splits v by shifts of 24, 16, 8 and 0, so the most significant byte goes first on any host:
    // w(0x00007678) appends 00 00 76 78. Returning the object lets calls chain in field order.
    Wire &w(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back((unsigned char)(v >> s));
        return *this;
    }
    // A string is its length word, its bytes without a terminator, then zeros up to a multiple of
    // four. s("color") takes 12 bytes (00 00 00 05, five letters, three zeros) and s("") is the
    // length word alone. The padding looks at the whole buffer's size, which works because both
    // methods leave it a multiple of four.
    Wire &s(const std::string &text)
    {
        w((uint32_t)text.size());
        b.insert(b.end(), text.begin(), text.end());
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
};

// Runs the codec twice over the same record: a counting pass that sizes the buffer, then the real
// pass, which must end exactly at that size. If the counting pass refuses the record, out is left
// as it was.
bool encode(dhext_xdr_codec codec, void *rec, Bytes &out)
{
    DhExtXdr count{};
    count.x_op = DHEXT_XDR_COUNT;
    if (!codec(&count, rec))
        return false;
    // The filler is not zero on purpose: padding that the encoder skips instead of clearing would
    // show up as 0xEE in the comparison.
    out.assign(count.x_pos, 0xEE);
    DhExtXdr enc{};
    dhext_xdrmem_create(&enc, out.data(), out.size(), DHEXT_XDR_ENCODE);
    return codec(&enc, rec) && enc.x_pos == out.size();
}

/* Decodes bytes into a fresh record of the codec's type, re-encodes it and
 * frees it; the bytes must come back unchanged. */
template <class T> void round_trip(dhext_xdr_codec codec, const Bytes &wire)
{
    // Starts zeroed so that the array pointers are null until the decoder sets them and
    // dhext_xdr_free can release them.
    T rec{};
    Bytes in = wire;
    DhExtXdr dec{};
    dhext_xdrmem_create(&dec, in.data(), in.size(), DHEXT_XDR_DECODE);
    ASSERT_TRUE(codec(&dec, &rec));
    // A decoder that succeeds but stops early would leave words behind for the next record, so the
    // end position counts as well.
    EXPECT_EQ(dec.x_pos, in.size());
    Bytes again;
    EXPECT_TRUE(encode(codec, &rec, again));
    EXPECT_EQ(again, wire);
    dhext_xdr_free(codec, &rec);
}

// The records hold plain char pointers. Casting literals is acceptable here because these records
// are only encoded; passing one to dhext_xdr_free would try to release the literals.
char *S(const char *s)
{
    return const_cast<char *>(s);
}

TEST(ServiceRecords, EncodeToTheWireFormAndDecodeBack)
{
    // The -1 checks that negative numbers travel in two's complement, as 0xFFFFFFFF.
    proxy_mi items[] = {{5, 1}, {9, -1}};
    proxy_select_menu_res menu{2, 2, items};

    // Three nested arrays. At each level the record's own number comes first, then the count, then
    // the elements inline, which gives 3 1, 2 1, 4 2 and finally the glyphs 7 8.
    int glyphs[] = {7, 8};
    proxy_glyph_row row{4, 2, glyphs};
    proxy_glyph_layer layer{2, 1, &row};
    proxy_print_glyph_layered_req layered{3, 1, &layer};

    char *argv[] = {S("ab")};
    char *capv[] = {S("color")};
    proxy_init_dhwindow_res init_res{1, 1, argv, 1, capv};
    // An empty array may have a null pointer and is sent as the count 0 alone.
    proxy_init_dhwindow_req init_req{0, nullptr};

    uint32_t masks[] = {0x4FF3BEF0, 0x00007678};
    proxycb_subprot2_init sub{2, masks};

    char *values[] = {S("x"), S("")};
    proxy_status_req status{1, 2, values};

    struct {
        const char *name;
        dhext_xdr_codec codec;
        void *rec;
        Wire wire;
        // The table holds records as void pointers, so each row brings a lambda that still knows
        // the type round_trip needs.
        std::function<void(const Bytes &)> back;
    } table[] = {
        {"select_menu_res", proxy_xdr_proxy_select_menu_res, &menu,
         Wire().w(2).w(2).w(5).w(1).w(9).w(0xFFFFFFFF),
         [](const Bytes &b) { round_trip<proxy_select_menu_res>(proxy_xdr_proxy_select_menu_res, b); }},
        {"print_glyph_layered_req", proxy_xdr_proxy_print_glyph_layered_req, &layered,
         Wire().w(3).w(1).w(2).w(1).w(4).w(2).w(7).w(8),
         [](const Bytes &b) {
             round_trip<proxy_print_glyph_layered_req>(proxy_xdr_proxy_print_glyph_layered_req, b);
         }},
        {"init_dhwindow_res", proxy_xdr_proxy_init_dhwindow_res, &init_res,
         Wire().w(1).w(1).s("ab").w(1).s("color"),
         [](const Bytes &b) { round_trip<proxy_init_dhwindow_res>(proxy_xdr_proxy_init_dhwindow_res, b); }},
        {"init_dhwindow_req", proxy_xdr_proxy_init_dhwindow_req, &init_req, Wire().w(0),
         [](const Bytes &b) { round_trip<proxy_init_dhwindow_req>(proxy_xdr_proxy_init_dhwindow_req, b); }},
        {"subprot2_init", proxycb_xdr_proxycb_subprot2_init, &sub, Wire().w(2).w(0x4FF3BEF0).w(0x00007678),
         [](const Bytes &b) { round_trip<proxycb_subprot2_init>(proxycb_xdr_proxycb_subprot2_init, b); }},
        {"status_req", proxy_xdr_proxy_status_req, &status, Wire().w(1).w(2).s("x").s(""),
         [](const Bytes &b) { round_trip<proxy_status_req>(proxy_xdr_proxy_status_req, b); }},
    };
    for (auto &c : table) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_TRUE(encode(c.codec, c.rec, out));
        EXPECT_EQ(out, c.wire.b);
        c.back(c.wire.b);
    }
}

TEST(ServiceRecords, MasksAndCountsKeepAll32Bits)
{
    // Both masks have the top bit set, so a detour through a narrower or sign-extended type would
    // change them.
    Bytes wire = Wire().w(2).w(0xFFFFFFFF).w(0x80000001).b;
    DhExtXdr dec{};
    dhext_xdrmem_create(&dec, wire.data(), wire.size(), DHEXT_XDR_DECODE);
    proxycb_subprot2_init sub{};
    ASSERT_TRUE(proxycb_xdr_proxycb_subprot2_init(&dec, &sub));
    ASSERT_EQ(sub.n_masks, 2);
    EXPECT_EQ(sub.masks[0], 0xFFFFFFFFu);
    EXPECT_EQ(sub.masks[1], 0x80000001u);
    dhext_xdr_free(proxycb_xdr_proxycb_subprot2_init, &sub);
    // Freeing also clears the pointer inside the record, so no dangling address stays behind.
    EXPECT_EQ(sub.masks, nullptr);

    Bytes mi = Wire().w(3).w(0x80000000).b;
    dhext_xdrmem_create(&dec, mi.data(), mi.size(), DHEXT_XDR_DECODE);
    proxy_mi item{};
    ASSERT_TRUE(proxy_xdr_proxy_mi(&dec, &item));
    EXPECT_EQ(item.count, INT32_MIN);
}

TEST(ServiceRecords, BadCountsFailAndPartialDecodesFreeCleanly)
{
    /* A negative count in a record of ours never reaches the wire. */
    proxy_glyph_row row{0, -1, nullptr};
    Bytes out;
    EXPECT_FALSE(encode(proxy_xdr_proxy_glyph_row, &row, out));

    /* Truncated inside the second row: what was decoded is released by the
     * free operation (the sanitizer build checks nothing leaks). */
    Bytes cut = Wire().w(3).w(1).w(0).w(2).w(0).w(1).w(42).w(5).w(3).w(1).b;
    // The cut input reads as 3, one layer, then 0 and two rows. The first row is 0, one glyph, 42;
    // the second is 5 and promises three glyphs, but a single word follows.
    DhExtXdr dec{};
    dhext_xdrmem_create(&dec, cut.data(), cut.size(), DHEXT_XDR_DECODE);
    proxy_print_glyph_layered_req req{};
    EXPECT_FALSE(proxy_xdr_proxy_print_glyph_layered_req(&dec, &req));
    // The counts are already stored when the decode fails deeper down, so the free operation knows
    // how far to walk.
    ASSERT_EQ(req.nl, 1);
    ASSERT_EQ(req.layers[0].nr, 2);
    EXPECT_EQ(req.layers[0].rows[0].glyphs[0], 42);
    dhext_xdr_free(proxy_xdr_proxy_print_glyph_layered_req, &req);
    EXPECT_EQ(req.layers, nullptr);
    EXPECT_EQ(req.nl, 0);

    /* A count beyond what a signed count can hold is refused. */
    Bytes huge = Wire().w(0x80000000).b;
    dhext_xdrmem_create(&dec, huge.data(), huge.size(), DHEXT_XDR_DECODE);
    proxy_init_dhwindow_req args{};
    EXPECT_FALSE(proxy_xdr_proxy_init_dhwindow_req(&dec, &args));
    // A refused count must not stay in the record as a negative number, because the record is
    // still passed to the free operation below.
    EXPECT_GE(args.argc, 0);
    dhext_xdr_free(proxy_xdr_proxy_init_dhwindow_req, &args);
}

} // namespace
