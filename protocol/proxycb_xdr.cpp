/* XDR codecs of the callbacks' compound results. Each one encodes, decodes,
 * counts or frees its record, whichever the handle asks for. */
#include "proxycom.h"

namespace {

/* Nothing the server sends fits in more than one packet body (at most
 * 65535 words), so larger counts and lengths are lies; refusing them keeps a
 * hostile peer from making us allocate gigabytes or overflow a size. */
constexpr unsigned max_bytes = 65535u * 4;
// With the present limit this is 65535, since even the smallest XDR item, such as an int or the
// length of an empty string, fills one 4-byte word.
constexpr unsigned max_items = max_bytes / 4;

// Joins the codecs' C++ conditions to the library's own boolean type, so a record can be written
// as one && chain.
dhext_xdr_bool_t ok(bool b)
{
    return b ? dhext_xdr_true : dhext_xdr_false;
}

/* A null string in a record we send goes out as "". */
bool xstring(DhExtXdr *xdrs, char **s)
{
    // Only sending and counting substitute the empty string. Counting must do it as well, or the
    // size computed would differ from what is then encoded.
    if (*s == nullptr && (xdrs->x_op == DHEXT_XDR_ENCODE || xdrs->x_op == DHEXT_XDR_COUNT)) {
        char empty[] = "";
        char *p = empty;
        return dhext_xdr_string(xdrs, &p, max_bytes);
    }
    // Decode and free need the caller's own pointer, because the one stores a new string through
    // it and the other releases what it holds.
    return dhext_xdr_string(xdrs, s, max_bytes);
}

// Gives xstring the codec signature, so that arrays of strings can use it for each element.
dhext_xdr_bool_t string_item(DhExtXdr *xdrs, void *s)
{
    return ok(xstring(xdrs, static_cast<char **>(s)));
}

// T supplies the element size from the field itself, but nothing ties T to the codec: the caller
// must pass one that handles exactly this element type.
template <typename T> bool xarray(DhExtXdr *xdrs, T **base, unsigned *count, dhext_xdr_codec codec)
{
    return dhext_xdr_array(xdrs, reinterpret_cast<void **>(base), count, max_items, sizeof(T), codec);
}

bool xint(DhExtXdr *xdrs, int *v)
{
    return dhext_xdr_int(xdrs, v);
}

} // namespace

// The && chain fixes the wire order, male before female, and stops at the first string that fails.
dhext_xdr_bool_t proxycb_xdr_get_player_choices_res_role(DhExtXdr *xdrs, void *objp)
{
    auto *r = static_cast<proxycb_get_player_choices_res_role *>(objp);
    return ok(xstring(xdrs, &r->male) && xstring(xdrs, &r->female));
}

dhext_xdr_bool_t proxycb_xdr_get_player_choices_res(DhExtXdr *xdrs, void *objp)
{
    auto *r = static_cast<proxycb_get_player_choices_res *>(objp);
    return ok(xarray(xdrs, &r->aligns, &r->n_aligns, string_item) &&
              xarray(xdrs, &r->genders, &r->n_genders, string_item) &&
              xarray(xdrs, &r->races, &r->n_races, string_item) &&
              xarray(xdrs, &r->roles, &r->n_roles, proxycb_xdr_get_player_choices_res_role));
}

// The four dimensions travel ahead of the mask words. Their values are not checked here;
// proxy_cb_valid_selection_check tests the gender count before it is used as a divisor.
dhext_xdr_bool_t proxycb_xdr_get_valid_selections_res(DhExtXdr *xdrs, void *objp)
{
    auto *r = static_cast<proxycb_get_valid_selections_res *>(objp);
    // For example, with 2 genders each mask word covers 32 / 2 = 16 combinations of role, race and
    // alignment.
    return ok(xint(xdrs, &r->no_roles) && xint(xdrs, &r->no_races) && xint(xdrs, &r->no_aligns) &&
              xint(xdrs, &r->no_genders) && xarray(xdrs, &r->masks, &r->n_masks, dhext_xdr_u_long));
}

dhext_xdr_bool_t proxycb_xdr_get_extended_commands_res(DhExtXdr *xdrs, void *objp)
{
    auto *r = static_cast<proxycb_get_extended_commands_res *>(objp);
    return ok(xarray(xdrs, &r->commands, &r->n_commands, string_item));
}

dhext_xdr_bool_t proxycb_xdr_get_tilesets_res_tileset(DhExtXdr *xdrs, void *objp)
{
    auto *t = static_cast<proxycb_get_tilesets_res_tileset *>(objp);
    return ok(xstring(xdrs, &t->name) && xstring(xdrs, &t->file) && xstring(xdrs, &t->mapfile) &&
              dhext_xdr_long(xdrs, &t->flags));
}

dhext_xdr_bool_t proxycb_xdr_get_tilesets_res(DhExtXdr *xdrs, void *objp)
{
    auto *r = static_cast<proxycb_get_tilesets_res *>(objp);
    return ok(xarray(xdrs, &r->tilesets, &r->n_tilesets, proxycb_xdr_get_tilesets_res_tileset));
}

// Shared by mappings, submappings and their glyph lists, so a change to its fields alters the wire
// format in all three places.
dhext_xdr_bool_t proxycb_xdr_get_glyph_mapping_res_symdef(DhExtXdr *xdrs, void *objp)
{
    auto *s = static_cast<proxycb_get_glyph_mapping_res_symdef *>(objp);
    return ok(dhext_xdr_u_long(xdrs, &s->rgbsym) && xstring(xdrs, &s->description));
}

// The symdef is embedded in the record and so is coded by a direct call, while the glyphs are a
// counted array of the same type.
dhext_xdr_bool_t proxycb_xdr_get_glyph_mapping_res_submapping(DhExtXdr *xdrs, void *objp)
{
    auto *s = static_cast<proxycb_get_glyph_mapping_res_submapping *>(objp);
    return ok(proxycb_xdr_get_glyph_mapping_res_symdef(xdrs, &s->symdef) &&
              xarray(xdrs, &s->glyphs, &s->n_glyphs, proxycb_xdr_get_glyph_mapping_res_symdef));
}

// Here flags is a string, unlike the numeric flags of a tileset. The nesting ends with the
// submappings, each of which brings its own glyph array.
dhext_xdr_bool_t proxycb_xdr_get_glyph_mapping_res_mapping(DhExtXdr *xdrs, void *objp)
{
    auto *m = static_cast<proxycb_get_glyph_mapping_res_mapping *>(objp);
    return ok(xstring(xdrs, &m->flags) && xint(xdrs, &m->base_mapping) && xint(xdrs, &m->alt_glyph) &&
              proxycb_xdr_get_glyph_mapping_res_symdef(xdrs, &m->symdef) &&
              xarray(xdrs, &m->submappings, &m->n_submappings, proxycb_xdr_get_glyph_mapping_res_submapping));
}

// Decoding this one record builds the whole tree of mappings, submappings and glyphs, and the free
// operation through the same codec takes it down again.
dhext_xdr_bool_t proxycb_xdr_get_glyph_mapping_res(DhExtXdr *xdrs, void *objp)
{
    auto *r = static_cast<proxycb_get_glyph_mapping_res *>(objp);
    return ok(xint(xdrs, &r->no_glyph) && dhext_xdr_u_long(xdrs, &r->transparent) &&
              xarray(xdrs, &r->mappings, &r->n_mappings, proxycb_xdr_get_glyph_mapping_res_mapping));
}

dhext_xdr_bool_t proxycb_xdr_get_extensions_res_extension(DhExtXdr *xdrs, void *objp)
{
    auto *e = static_cast<proxycb_get_extensions_res_extension *>(objp);
    return ok(xstring(xdrs, &e->name) && xstring(xdrs, &e->version) && xint(xdrs, &e->no_procedures));
}

dhext_xdr_bool_t proxycb_xdr_get_extensions_res(DhExtXdr *xdrs, void *objp)
{
    auto *r = static_cast<proxycb_get_extensions_res *>(objp);
    return ok(xarray(xdrs, &r->extensions, &r->n_extensions, proxycb_xdr_get_extensions_res_extension));
}
