/* The client's calls into the game server (callbacks), the glyph mapping
 * and the tile maps. */
#ifndef PROXYCB_H
#define PROXYCB_H

#include <stdint.h>

#include "proxycom.h"

/* ==== callbacks ==== */

/* Procedure IDs of the callbacks on the wire. */
enum {
    EXT_CID_DISPLAY_INVENTORY = 1,
    EXT_CID_DLBH_FOPEN = 2,
    EXT_CID_DLBH_FGETS = 3,
    EXT_CID_DLBH_FREAD = 4,
    EXT_CID_DLBH_FWRITE = 5,
    EXT_CID_DLBH_FCLOSE = 6,
    EXT_CID_DLBH_FMD5SUM = 7,
    EXT_CID_FLUSH_SCREEN = 8,
    EXT_CID_DOREDRAW = 9,
    EXT_CID_INTERFACE_MODE = 10,
    EXT_CID_PARSE_OPTIONS = 11,
    EXT_CID_GET_OPTION = 12,
    EXT_CID_GET_PLAYER_CHOICES = 13,
    EXT_CID_GET_VALID_SELECTIONS = 14,
    EXT_CID_QUIT_GAME = 15,
    EXT_CID_DISPLAY_SCORE = 16,
    EXT_CID_DOSET = 17,
    EXT_CID_GET_EXTENDED_COMMANDS = 18,
    EXT_CID_MAP_MENU_CMD = 19,
    EXT_CID_GET_STANDARD_WINID = 20,
    EXT_CID_GET_TILESETS = 21,
    EXT_CID_GET_GLYPH_MAPPING = 22,
    EXT_CID_GET_EXTENSIONS = 23,
    EXT_CID_SET_OPTION_MOD_STATUS = 24,
};

/* interface_mode bits */
#define EXT_IM_STATUS 1
#define EXT_IM_DISPLAY_LAYERS 2

/* set_option_mod_status values */
#define SET_IN_FILE 0
#define SET_VIA_PROG 1
#define DISP_IN_GAME 2
#define SET_IN_GAME 3

/* Procedures without results return the engine's success flag (1 or 0). */
// Asks the server to show the inventory (it answers with menu calls).
int proxy_cb_display_inventory(void);
// Asks the server to bring the screen up to date.
int proxy_cb_flush_screen(void);
// Asks the server to draw the screen anew.
int proxy_cb_doredraw(void);
// Asks the server to end the game (it asks the player first).
int proxy_cb_quit_game(void);
// Asks the server to show the top ten.
int proxy_cb_display_score(void);
// Runs the server's own options menu.
int proxy_cb_doset(void);
// Tells the server how the client takes its output (EXT_IM_* bits).
int proxy_cb_interface_mode(unsigned long mode);
// Tells the server where an option may be set (SET_IN_FILE ... SET_IN_GAME).
int proxy_cb_set_option_mod_status(const char *name, int mod_status);

/* Server-side files, on handles the server gives out. */
// Opens a server file.
int proxy_cb_dlbh_fopen(const char *name, const char *mode); /* fh, or -1 */
// Reads a line of a server file into buf.
char *proxy_cb_dlbh_fgets(char *buf, int len, int fh); /* buf, or null at end/failure */
// Reads nmemb items of size bytes of a server file into buf.
int proxy_cb_dlbh_fread(void *buf, int size, int nmemb, int fh); /* whole items, or -1 */
// Writes nmemb items of size bytes of buf to a server file.
int proxy_cb_dlbh_fwrite(const void *buf, int size, int nmemb, int fh); /* nmemb, or -1 */
// Closes a server file.
int proxy_cb_dlbh_fclose(int fh); /* retval, or -1 */
// The MD5 digest of a server file, as text.
char *proxy_cb_dlbh_fmd5sum(const char *name); /* heap digest text, or null */

// Applies a comma-separated option string on the server.
int proxy_cb_parse_options(const char *options); /* retval, or -1 */
// An option's current value on the server, as text.
char *proxy_cb_get_option(const char *name); /* heap string, or null */
// The server's menu command for a key.
int proxy_cb_map_menu_cmd(int ch); /* cmd, or ch on failure */
// The identifier of a standard window by its name ("INVEN").
int proxy_cb_get_standard_winid(const char *window); /* winid, or -1 */

/* Compound results: a new record or null; release with the matching free. */
// The roles, races, genders and alignments the player may choose from.
proxycb_get_player_choices_res *proxy_cb_get_player_choices(void);
// The valid combinations of those choices.
proxycb_get_valid_selections_res *proxy_cb_get_valid_selections(void);
// The names of the server's extended commands.
proxycb_get_extended_commands_res *proxy_cb_get_extended_commands(void);
// The tile sets the server offers.
proxycb_get_tilesets_res *proxy_cb_get_tilesets(void);
// The server's glyph mapping.
proxycb_get_glyph_mapping_res *proxy_cb_get_glyph_mapping(void);
// The protocol extensions the server supports.
proxycb_get_extensions_res *proxy_cb_get_extensions(void);
// Releases a result of proxy_cb_get_player_choices (null: nothing).
void proxy_cb_free_player_choices(proxycb_get_player_choices_res *choices);
// Releases a result of proxy_cb_get_valid_selections (null: nothing).
void proxy_cb_free_valid_selections(proxycb_get_valid_selections_res *vs);
// Releases a result of proxy_cb_get_extended_commands (null: nothing).
void proxy_cb_free_extended_commands(proxycb_get_extended_commands_res *list);
// Releases a result of proxy_cb_get_tilesets (null: nothing).
void proxy_cb_free_tilesets(proxycb_get_tilesets_res *list);
// Releases a result of proxy_cb_get_glyph_mapping (null: nothing).
void proxy_cb_free_glyph_mapping(proxycb_get_glyph_mapping_res *mapping);
// Releases a result of proxy_cb_get_extensions (null: nothing).
void proxy_cb_free_extensions(proxycb_get_extensions_res *list);

/* The valid-selection set, fetched once by open and kept until close.
 * Negative arguments to check mean "any". Without a usable set (none could
 * be fetched, or its shape is impossible) every combination is valid, so
 * the player can still choose and the server has the last word. */
// Fetches the valid-selection set from the server, unless it is held already.
void proxy_cb_valid_selection_open(void);
// Whether some valid combination has the given role, race, gender and alignment.
bool proxy_cb_valid_selection_check(int role, int race, int gend, int align);
// Releases the valid-selection set.
void proxy_cb_valid_selection_close(void);

/* The merged rgbsym of every glyph, in glyph order: a new array of
 * mapping->no_glyph values (release with free). */
uint32_t *proxy_map_glyph2char(const proxycb_get_glyph_mapping_res *mapping);

/* ==== end of callbacks ==== */

/* ==== glyph mapping ==== */

/* One glyph as the iterator merged it: colour and character from the most
 * specific symbol definition that gives them, and its description slots
 * (0 mapping, 1 flags, 2 sub-mapping, 3 glyph; for a derived mapping those
 * of the base, then 4 to 6 its own). Null slots take no part in matching. */
typedef struct proxy_glyph_mapping {
    uint32_t rgbsym;
    int alt_glyph;
    unsigned int no_descs;
    const char **descs;
} proxy_glyph_mapping;

#define PROXY_GLYPH_MAX_DESCS 7

/* Iterator state, usually on the caller's stack; it holds no resources and
 * points into the mapping, which must outlive it. */
typedef struct proxy_glyph_map_info {
    proxy_glyph_mapping current;
    const proxycb_get_glyph_mapping_res *glyph_map;
    int mi;
    int smi, gi;
    int bsmi, bgi;
    const char *descs[PROXY_GLYPH_MAX_DESCS];
} proxy_glyph_map_info;

/* The n-th glyph returned (from 0) is glyph number n. A malformed mapping
 * stops the program through panic. */
// Starts iterating a mapping's glyphs: the first, or null when it has none.
proxy_glyph_map_info *proxy_glyph_map_first(proxy_glyph_map_info *info,
                                            const proxycb_get_glyph_mapping_res *mapping);
// The next glyph of the iteration, or null after the last.
proxy_glyph_map_info *proxy_glyph_map_next(proxy_glyph_map_info *info);
// Ends an iteration (it holds nothing to release).
void proxy_glyph_map_close(proxy_glyph_map_info *info);
/* How many glyphs the iterator yields (at most INT_MAX). */
int proxy_glyph_map_get_length(const proxycb_get_glyph_mapping_res *mapping);
/* Null when the mapping may be used, else why not: no glyphs or more than
 * PROXY_MAX_GLYPHS, more than its records describe, a malformed base, or
 * alternatives in a cycle (everything the walk and the tables would stop on). */
#define PROXY_MAX_GLYPHS (1 << 20)
// Why a mapping may not be used, or null when it may (see above).
const char *proxy_glyph_mapping_fault(const proxycb_get_glyph_mapping_res *mapping);

typedef struct proxy_tilemap_entry {
    unsigned int tile;
    unsigned int refs; /* glyphs given this entry so far */
    unsigned int no_descs;
    char **descs;
} proxy_tilemap_entry;

typedef struct proxy_tilemap {
    unsigned int no_entries;
    unsigned int no_tiles; /* tile lines read */
    unsigned int max_entries;
    proxy_tilemap_entry *entries;
} proxy_tilemap;

// A new, empty tile map.
proxy_tilemap *proxy_new_tilemap(void);
/* 0 for a tile line (tile N "desc,desc/alt"), -1 for anything else. */
int proxy_load_tilemap_line(proxy_tilemap *tilemap, const char *line);
// Adds an entry for tile with the comma-separated descriptions of text.
void proxy_tilemap_add_entry(proxy_tilemap *tilemap, unsigned int tile, const char *text);
// Releases a tile map (null: nothing).
void proxy_free_tilemap(proxy_tilemap *tilemap);
/* Reads a tile map from a file opened on the server; callback(data), if
 * given, runs before each line. */
proxy_tilemap *proxy_load_tilemap(int fh, void (*callback)(void *data), void *data);

/* matches * 65536 + exact matches of the entry's descriptions, in order,
 * among the glyph's slots ("*" matches any one slot). */
unsigned int proxy_match_descriptions(const proxy_tilemap_entry *entry, const proxy_glyph_mapping *glyph);
/* The tile of the best entry for the glyph (ties go to the least used, then
 * the earliest), whose use count grows; -1 for an empty tile map. */
int proxy_map_glyph(proxy_tilemap *tilemap, const proxy_glyph_mapping *glyph);
/* A new table (release with free) of mapping->no_glyph tile numbers, every
 * glyph given one; callback(data), if given, runs once per glyph. */
int16_t *proxy_map_glyph2tile(const proxycb_get_glyph_mapping_res *mapping, proxy_tilemap *tilemap,
                              void (*callback)(void *data), void *data);

/* ==== end of glyph mapping ==== */

#endif
