/* Records of the game connection's procedures, their XDR codecs and the
 * table of extended window procedures that the front end fills in. */
#ifndef PROXYCOM_H
#define PROXYCOM_H

#include "dhxdr.h"

/* ==== service records and proxy_xdr_ codecs ==== */
#include <stdint.h>

/* Every codec below has the codec shape of dhxdr.h (handle, pointer to the
 * record) and serves encode, decode, count and free alike. Counts are plain
 * ints so the records hand straight to the window procedures; a negative
 * count never encodes. Decoded arrays are allocated zeroed at the count. */

/* Procedure IDs of the services on the wire. */
enum {
    EXT_FID_INIT = 1,
    EXT_FID_INIT_DHWINDOWS = 2,
    EXT_FID_PLAYER_SELECTION = 3,
    EXT_FID_ASKNAME = 4,
    EXT_FID_GET_DH_EVENT = 5,
    EXT_FID_EXIT_DHWINDOWS = 6,
    EXT_FID_SUSPEND_DHWINDOWS = 7,
    EXT_FID_RESUME_DHWINDOWS = 8,
    EXT_FID_CREATE_DHWINDOW = 9,
    EXT_FID_CLEAR_DHWINDOW = 10,
    EXT_FID_DISPLAY_DHWINDOW = 11,
    EXT_FID_DESTROY_DHWINDOW = 12,
    EXT_FID_CURS = 13,
    EXT_FID_PUTSTR = 14,
    EXT_FID_DISPLAY_FILE = 15,
    EXT_FID_START_MENU = 16,
    EXT_FID_ADD_MENU = 17,
    EXT_FID_END_MENU = 18,
    EXT_FID_SELECT_MENU = 19,
    EXT_FID_MESSAGE_MENU = 20,
    EXT_FID_UPDATE_INVENTORY = 21,
    EXT_FID_MARK_SYNCH = 22,
    EXT_FID_WAIT_SYNCH = 23,
    EXT_FID_CLIPAROUND = 24,
    EXT_FID_UPDATE_POSITIONBAR = 25,
    EXT_FID_PRINT_GLYPH = 26,
    EXT_FID_RAW_PRINT = 27,
    EXT_FID_RAW_PRINT_BOLD = 28,
    EXT_FID_DHGETCH = 29,
    EXT_FID_DH_POSKEY = 30,
    EXT_FID_DHBELL = 31,
    EXT_FID_DOPREV_MESSAGE = 32,
    EXT_FID_YN_FUNCTION = 33,
    EXT_FID_GETLIN = 34,
    EXT_FID_GET_EXT_CMD = 35,
    EXT_FID_NUMBER_PAD = 36,
    EXT_FID_DELAY_OUTPUT = 37,
    EXT_FID_CHANGE_COLOR = 38,
    EXT_FID_CHANGE_BACKGROUND = 39,
    EXT_FID_SET_FONT_NAME = 40,
    EXT_FID_GET_COLOR_STRING = 41,
    EXT_FID_START_SCREEN = 42,
    EXT_FID_END_SCREEN = 43,
    EXT_FID_OUTRIP = 44,
    EXT_FID_PREFERENCE_UPDATE = 45,
    EXT_FID_STATUS = 46,
    EXT_FID_PRINT_GLYPH_LAYERED = 47,
    EXT_FID_SEND_CONFIG_FILE = 48,
};

/* Mask words of asynchronous procedures, exchanged by the first call. */
typedef struct proxycb_subprot2_init {
    int n_masks;
    uint32_t *masks;
} proxycb_subprot2_init;

typedef struct proxy_init_dhwindow_req {
    int argc;
    char **argv;
} proxy_init_dhwindow_req;

typedef struct proxy_init_dhwindow_res {
    int inited;
    int argc;
    char **argv;
    int capc;
    char **capv;
} proxy_init_dhwindow_res;

/* One chosen menu entry; the count is 32 bits on the wire. */
typedef struct proxy_mi {
    int item;
    int32_t count;
} proxy_mi;

typedef struct proxy_select_menu_res {
    int retval;
    int n;
    proxy_mi *selected;
} proxy_select_menu_res;

typedef struct proxy_status_req {
    int reconfig;
    int nv;
    char **values;
} proxy_status_req;

/* Glyphs of one map row from column `start` on. */
typedef struct proxy_glyph_row {
    int start;
    int ng;
    int *glyphs;
} proxy_glyph_row;

/* Rows of one layer from map row `start` on. */
typedef struct proxy_glyph_layer {
    int start;
    int nr;
    proxy_glyph_row *rows;
} proxy_glyph_layer;

typedef struct proxy_print_glyph_layered_req {
    int window;
    int nl;
    proxy_glyph_layer *layers;
} proxy_print_glyph_layered_req;

// The codec of a proxycb_subprot2_init record.
dhext_xdr_bool_t proxycb_xdr_proxycb_subprot2_init(DhExtXdr *xdrs, void *rec);
// The codec of a proxy_init_dhwindow_req record.
dhext_xdr_bool_t proxy_xdr_proxy_init_dhwindow_req(DhExtXdr *xdrs, void *rec);
// The codec of a proxy_init_dhwindow_res record.
dhext_xdr_bool_t proxy_xdr_proxy_init_dhwindow_res(DhExtXdr *xdrs, void *rec);
// The codec of a proxy_mi record.
dhext_xdr_bool_t proxy_xdr_proxy_mi(DhExtXdr *xdrs, void *rec);
// The codec of a proxy_select_menu_res record.
dhext_xdr_bool_t proxy_xdr_proxy_select_menu_res(DhExtXdr *xdrs, void *rec);
// The codec of a proxy_status_req record.
dhext_xdr_bool_t proxy_xdr_proxy_status_req(DhExtXdr *xdrs, void *rec);
// The codec of a proxy_glyph_row record.
dhext_xdr_bool_t proxy_xdr_proxy_glyph_row(DhExtXdr *xdrs, void *rec);
// The codec of a proxy_glyph_layer record.
dhext_xdr_bool_t proxy_xdr_proxy_glyph_layer(DhExtXdr *xdrs, void *rec);
// The codec of a proxy_print_glyph_layered_req record. Decoding (into an empty record only) puts
// the layers, their rows and the rows' glyphs in one block at `layers`; the free operation
// releases that block, so a request built by hand is its builder's to free.
dhext_xdr_bool_t proxy_xdr_proxy_print_glyph_layered_req(DhExtXdr *xdrs, void *rec);
/* ==== end of service records ==== */

/* ==== callback records and proxycb_xdr_ codecs ==== */
#include <stdint.h>

/* Wire "long" and "unsigned long" values are 32 bits; the records keep them
 * in fixed-width fields so colours, masks and flags round-trip exactly.
 * Counts are unsigned because the array codec reads them as such. */

typedef struct proxycb_get_player_choices_res_role {
    char *male;
    char *female;
} proxycb_get_player_choices_res_role;

typedef struct proxycb_get_player_choices_res {
    unsigned int n_aligns;
    char **aligns;
    unsigned int n_genders;
    char **genders;
    unsigned int n_races;
    char **races;
    unsigned int n_roles;
    proxycb_get_player_choices_res_role *roles;
} proxycb_get_player_choices_res;

typedef struct proxycb_get_valid_selections_res {
    int no_roles;
    int no_races;
    int no_aligns;
    int no_genders;
    unsigned int n_masks;
    uint32_t *masks;
} proxycb_get_valid_selections_res;

typedef struct proxycb_get_extended_commands_res {
    unsigned int n_commands;
    char **commands;
} proxycb_get_extended_commands_res;

typedef struct proxycb_get_tilesets_res_tileset {
    char *name;
    char *file;
    char *mapfile;
    int32_t flags;
} proxycb_get_tilesets_res_tileset;

typedef struct proxycb_get_tilesets_res {
    unsigned int n_tilesets;
    proxycb_get_tilesets_res_tileset *tilesets;
} proxycb_get_tilesets_res;

typedef struct proxycb_get_glyph_mapping_res_symdef {
    uint32_t rgbsym;
    char *description;
} proxycb_get_glyph_mapping_res_symdef;

typedef struct proxycb_get_glyph_mapping_res_submapping {
    proxycb_get_glyph_mapping_res_symdef symdef;
    unsigned int n_glyphs;
    proxycb_get_glyph_mapping_res_symdef *glyphs;
} proxycb_get_glyph_mapping_res_submapping;

typedef struct proxycb_get_glyph_mapping_res_mapping {
    char *flags;
    int base_mapping;
    int alt_glyph;
    proxycb_get_glyph_mapping_res_symdef symdef;
    unsigned int n_submappings;
    proxycb_get_glyph_mapping_res_submapping *submappings;
} proxycb_get_glyph_mapping_res_mapping;

typedef struct proxycb_get_glyph_mapping_res {
    int no_glyph;
    uint32_t transparent;
    unsigned int n_mappings;
    proxycb_get_glyph_mapping_res_mapping *mappings;
} proxycb_get_glyph_mapping_res;

typedef struct proxycb_get_extensions_res_extension {
    char *name;
    char *version;
    int no_procedures;
} proxycb_get_extensions_res_extension;

typedef struct proxycb_get_extensions_res {
    unsigned int n_extensions;
    proxycb_get_extensions_res_extension *extensions;
} proxycb_get_extensions_res;

/* One procedure per record encodes, decodes or frees it (the handle's
 * operation decides), field by field in wire order. Decoding into a zeroed
 * record allocates every string and array; a failed decode leaves what was
 * decoded in place for the free operation. They have the codec shape of
 * dhxdr.h, so they go straight into a parameter list. */
// The codec of a proxycb_get_player_choices_res_role record.
dhext_xdr_bool_t proxycb_xdr_get_player_choices_res_role(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_player_choices_res record.
dhext_xdr_bool_t proxycb_xdr_get_player_choices_res(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_valid_selections_res record.
dhext_xdr_bool_t proxycb_xdr_get_valid_selections_res(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_extended_commands_res record.
dhext_xdr_bool_t proxycb_xdr_get_extended_commands_res(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_tilesets_res_tileset record.
dhext_xdr_bool_t proxycb_xdr_get_tilesets_res_tileset(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_tilesets_res record.
dhext_xdr_bool_t proxycb_xdr_get_tilesets_res(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_glyph_mapping_res_symdef record.
dhext_xdr_bool_t proxycb_xdr_get_glyph_mapping_res_symdef(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_glyph_mapping_res_submapping record.
dhext_xdr_bool_t proxycb_xdr_get_glyph_mapping_res_submapping(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_glyph_mapping_res_mapping record.
dhext_xdr_bool_t proxycb_xdr_get_glyph_mapping_res_mapping(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_glyph_mapping_res record.
dhext_xdr_bool_t proxycb_xdr_get_glyph_mapping_res(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_extensions_res_extension record.
dhext_xdr_bool_t proxycb_xdr_get_extensions_res_extension(DhExtXdr *xdrs, void *objp);
// The codec of a proxycb_get_extensions_res record.
dhext_xdr_bool_t proxycb_xdr_get_extensions_res(DhExtXdr *xdrs, void *objp);
/* ==== end of callback records ==== */

/* ==== window_ext_procs ==== */
/* The front end's window procedures, one slot per service. Slots marked
 * optional may be null; the service layer then answers with a default.
 * Strings passed in are valid only during the call; strings returned by
 * askname, getlin and get_color_string are heap strings (alloc/malloc) that
 * the service layer frees after sending them. */
struct window_ext_procs {
    const char *name;
    int (*winext_init_dhwindows)(int *argc, char **argv, char ***capv);
    int (*winext_player_selection)(int *role, int *race, int *gend, int *align);
    char *(*winext_askname)(void);
    void (*winext_get_dh_event)(void); /* optional */
    void (*winext_exit_dhwindows)(const char *str);
    void (*winext_suspend_dhwindows)(const char *str); /* optional */
    void (*winext_resume_dhwindows)(void);             /* optional */
    int (*winext_create_dhwindow)(int type);
    void (*winext_clear_dhwindow)(int window, int rows, int cols, int layers);
    void (*winext_display_dhwindow)(int window, int blocking);
    void (*winext_destroy_dhwindow)(int window);
    void (*winext_curs)(int window, int x, int y);
    void (*winext_putstr)(int window, int attr, const char *str);
    void (*winext_display_file)(int fh);
    void (*winext_start_menu)(int window);
    void (*winext_add_menu)(int window, int glyph, int identifier, int ch, int gch, int attr, const char *str,
                            int preselected);
    void (*winext_end_menu)(int window, const char *prompt);
    int (*winext_select_menu)(int window, int how, proxy_mi **selected);
    int (*winext_message_menu)(int let, int how, const char *mesg);
    void (*winext_update_inventory)(void);         /* optional */
    void (*winext_mark_synch)(void);               /* optional */
    void (*winext_wait_synch)(void);               /* optional */
    void (*winext_cliparound)(int x, int y);       /* optional */
    void (*winext_update_positionbar)(char *text); /* optional */
    void (*winext_print_glyph)(int window, int x, int y, int glyph);
    void (*winext_raw_print)(const char *str);
    void (*winext_raw_print_bold)(const char *str);
    int (*winext_dhgetch)(void);
    int (*winext_dh_poskey)(int *x, int *y, int *mod);
    void (*winext_dhbell)(void);        /* optional */
    int (*winext_doprev_message)(void); /* optional */
    char (*winext_yn_function)(const char *query, const char *resp, int def, int *count);
    char *(*winext_getlin)(const char *query);
    int (*winext_get_ext_cmd)(void);
    void (*winext_number_pad)(int state);                         /* optional */
    void (*winext_delay_output)(void);                            /* optional */
    void (*winext_change_color)(int color, long value, int flag); /* optional */
    void (*winext_change_background)(int flag);                   /* optional */
    int (*winext_set_font_name)(int window, char *font);          /* optional */
    char *(*winext_get_color_string)(void);                       /* optional */
    void (*winext_start_screen)(void);                            /* optional */
    void (*winext_end_screen)(void);                              /* optional */
    int (*winext_outrip)(int window, char *str);
    void (*winext_preference_update)(const char *option, const char *value);
    void (*winext_status)(int reconfig, int nv, const char **values);
    void (*winext_print_glyph_layered)(int window, int nl, proxy_glyph_layer *layers);
    void (*winext_send_config_file)(int fh);
};

/* The GTK front end's table (defined in win/gtk). */
extern const struct window_ext_procs GTK_ext_procs;

/* Sends "defaults.dh" (the working directory's, else the installed one) to the server's file fh in
 * blocks of up to 512 bytes; does nothing if the file cannot be opened. */
void GTK_ext_send_config_file(int fh);
/* ==== end of window_ext_procs ==== */

#endif
