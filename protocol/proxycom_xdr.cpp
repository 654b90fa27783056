/* XDR codecs of the service records. Each one serves encode, decode, count
 * and free, field by field in wire order, and stops at the first field that
 * fails; whatever was decoded stays in place for the free operation. */
#include "proxycom.h"

#include <climits>

namespace {

using bool_t = dhext_xdr_bool_t;

bool_t ok(bool b)
{
    return b ? dhext_xdr_true : dhext_xdr_false;
}

/* A counted array whose count lives in an int field. The count is capped
 * at INT_MAX on the wire so a decoded count never turns negative; the core
 * further bounds it by what the packet still holds. */
bool_t xdr_counted(DhExtXdr *x, void *base, int *count, unsigned elsize, dhext_xdr_codec codec)
{
    unsigned n;
    if (*count < 0) {
        if (x->x_op != DHEXT_XDR_FREE && x->x_op != DHEXT_XDR_DECODE)
            return dhext_xdr_false;
        n = 0;
    } else {
        n = (unsigned)*count;
    }
    bool_t r = dhext_xdr_array(x, (void **)base, &n, INT_MAX, elsize, codec);
    if (x->x_op == DHEXT_XDR_DECODE)
        *count = n <= (unsigned)INT_MAX ? (int)n : 0;
    else if (x->x_op == DHEXT_XDR_FREE)
        *count = 0;
    return r;
}

/* An array element that is a string; a null one is sent as "". */
bool_t xdr_string_elem(DhExtXdr *x, void *value)
{
    char **s = (char **)value;
    if (*s == nullptr && (x->x_op == DHEXT_XDR_ENCODE || x->x_op == DHEXT_XDR_COUNT)) {
        char *empty = const_cast<char *>("");
        return dhext_xdr_wrapstring(x, &empty);
    }
    return dhext_xdr_wrapstring(x, s);
}

bool_t xdr_strings(DhExtXdr *x, char ***v, int *count)
{
    return xdr_counted(x, v, count, sizeof(char *), xdr_string_elem);
}

} // namespace

dhext_xdr_bool_t proxycb_xdr_proxycb_subprot2_init(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxycb_subprot2_init *)rec;
    return xdr_counted(xdrs, &r->masks, &r->n_masks, sizeof(uint32_t), dhext_xdr_u_long);
}

dhext_xdr_bool_t proxy_xdr_proxy_init_dhwindow_req(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_init_dhwindow_req *)rec;
    return xdr_strings(xdrs, &r->argv, &r->argc);
}

dhext_xdr_bool_t proxy_xdr_proxy_init_dhwindow_res(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_init_dhwindow_res *)rec;
    return ok(dhext_xdr_bool(xdrs, &r->inited) && xdr_strings(xdrs, &r->argv, &r->argc) &&
              xdr_strings(xdrs, &r->capv, &r->capc));
}

dhext_xdr_bool_t proxy_xdr_proxy_mi(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_mi *)rec;
    return ok(dhext_xdr_int(xdrs, &r->item) && dhext_xdr_long(xdrs, &r->count));
}

dhext_xdr_bool_t proxy_xdr_proxy_select_menu_res(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_select_menu_res *)rec;
    return ok(dhext_xdr_int(xdrs, &r->retval) &&
              xdr_counted(xdrs, &r->selected, &r->n, sizeof(proxy_mi), proxy_xdr_proxy_mi));
}

dhext_xdr_bool_t proxy_xdr_proxy_status_req(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_status_req *)rec;
    return ok(dhext_xdr_int(xdrs, &r->reconfig) && xdr_strings(xdrs, &r->values, &r->nv));
}

dhext_xdr_bool_t proxy_xdr_proxy_glyph_row(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_glyph_row *)rec;
    return ok(dhext_xdr_int(xdrs, &r->start) &&
              xdr_counted(xdrs, &r->glyphs, &r->ng, sizeof(int), dhext_xdr_int));
}

dhext_xdr_bool_t proxy_xdr_proxy_glyph_layer(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_glyph_layer *)rec;
    return ok(dhext_xdr_int(xdrs, &r->start) &&
              xdr_counted(xdrs, &r->rows, &r->nr, sizeof(proxy_glyph_row), proxy_xdr_proxy_glyph_row));
}

dhext_xdr_bool_t proxy_xdr_proxy_print_glyph_layered_req(DhExtXdr *xdrs, void *rec)
{
    auto *r = (proxy_print_glyph_layered_req *)rec;
    return ok(dhext_xdr_int(xdrs, &r->window) &&
              xdr_counted(xdrs, &r->layers, &r->nl, sizeof(proxy_glyph_layer), proxy_xdr_proxy_glyph_layer));
}
