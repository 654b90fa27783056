/* A headless front end for protocol tests: a window_ext_procs table whose
 * slots record each call as text ("putstr(3, 1, \"hi\")") with the serial
 * of the call being served, and answer with scripted results. Make one
 * with RecordingProcs rec; and install rec.table (every slot is filled;
 * null out the ones a test wants absent). */
#ifndef RECORDING_PROCS_H
#define RECORDING_PROCS_H

#include "dhxdr.h"
#include "proxycom.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

/* Stands in for a windowing front end: the slots of table append text to calls and answer from
   public fields that a test sets. They are static functions with no object argument, so they find
   their recorder through current(), which the constructor sets and the destructor puts back. A
   slot therefore needs a live recorder, and calling an outer recorder's table while an inner one
   lives records into the inner. Arguments are recorded before results are written, so in-out
   values appear as the caller passed them. Nothing here locks, so let a thread that calls slots
   finish before reading calls. */
class RecordingProcs {
public:
    struct Call {
        std::string text;
        unsigned serial;
    };

    std::vector<Call> calls;
    window_ext_procs table{};

    /* Scripted results. Strings are handed out as fresh heap copies, or
     * null when the pointer is null. */
    int inited = 1;
    int drop_first_arg = 0; /* init_dhwindows removes argv[1] */
    /* Unlike the strings returned through dup(), these are handed out by pointer, so the text must
       stay alive while the receiver uses the list. */
    std::vector<const char *> capv = {"color", "hilite_pet", "perm_invent"};
    /* The four choices differ, so a value that lands in the wrong field shows up in a comparison. */
    int role = 11, race = 12, gend = 13, align = 14, exiting = 0;
    const char *name = "Merlin";
    int window = 4;
    /* Returned as it stands, not derived from menu_items, so a test that wants the count to match
       the list sets both. */
    int menu_retval = 0;
    std::vector<proxy_mi> menu_items; /* empty: the slot leaves the list null */
    int message_menu_result = 'y';
    int key = 'k';
    int pos_x = 5, pos_y = 7, pos_mod = 0;
    int doprev = 3;
    char yn_key = 'n';
    int yn_count = 0;
    const char *line = "a line";
    int ext_cmd = 9;
    int font_result = 1;
    const char *colours = "red green";
    int outrip_result = 1;

    /* Instances nest: the newest is current until it goes. */
    RecordingProcs() : prev_(current())
    {
        /* prev_ took the former pointer in the initialiser list, before this overwrites it. */
        current() = this;
        fill();
    }
    /* Recorders must go in reverse order of creation. If an outer one went first, the inner one's
       destructor would later put back a pointer to a destroyed object. */
    ~RecordingProcs() { current() = prev_; }
    RecordingProcs(const RecordingProcs &) = delete;
    RecordingProcs &operator=(const RecordingProcs &) = delete;

    std::vector<std::string> texts() const
    {
        std::vector<std::string> t;
        for (const Call &c : calls)
            t.push_back(c.text);
        return t;
    }

private:
    RecordingProcs *prev_;
    /* Backs the list last handed out by select_menu(). It belongs to the recorder, so the receiver
       must not free it, and it holds until the next select_menu() call. */
    std::vector<proxy_mi> menu_copy_;

    static RecordingProcs *&current()
    {
        /* A static inside an inline member function is one object for the whole program, so source
           files that include this header share the same current recorder. */
        static RecordingProcs *p = nullptr;
        return p;
    }
    static RecordingProcs &r() { return *current(); }

    /* Null prints as a bare word and a string in quotes, so a null pointer and the text "null"
       stay distinct. Quotes inside the string are not escaped. */
    static std::string q(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
    static std::string n(long v) { return std::to_string(v); }
    /* Joins ready-made strings: args(n(3), n(1), q("hi")) gives 3, 1, "hi". The separator relies
       on out being non-empty after the first argument, which holds because n() and q() never
       return an empty string. */
    template <class... T> static std::string args(const T &...a)
    {
        std::string out;
        ((out += (out.empty() ? "" : ", ") + a), ...);
        return out;
    }
    /* A slot without arguments leaves out the second parameter and is recorded as, for example,
       askname(). */
    static void rec(const std::string &fn, const std::string &a = "")
    {
        r().calls.push_back({fn + "(" + a + ")", dhext_svc_get_serial()});
    }
    /* strdup allocates with malloc, so the receiver releases the copy with free(). The test is
       needed because strdup may not be given null. */
    static char *dup(const char *s) { return s ? strdup(s) : nullptr; }

    static int init_dhwindows(int *argc, char **argv, char ***capv)
    {
        std::string a = n(*argc);
        for (int i = 0; i < *argc; i++)
            a += ", " + q(argv[i]);
        rec("init_dhwindows", a);
        /* With argc 3 and arguments a, b, c, the loop leaves a, c, c; the last line then lowers
           argc to 2 and stores b in slot 2, giving a, c, b. No pointer is lost, and requiring argc
           > 1 keeps argv[0] in place. */
        if (r().drop_first_arg && *argc > 1) {
            /* As the toolkit does: the consumed option moves behind argc. */
            char *dropped = argv[1];
            for (int i = 1; i < *argc - 1; i++)
                argv[i] = argv[i + 1];
            argv[--*argc] = dropped;
        }
        /* The null ends the list for the receiver. It is popped again below, so capv stays as the
           test set it and a second call does not add another. */
        r().capv.push_back(nullptr);
        /* Static, because the caller reads through *capv after this returns. The next
           init_dhwindows() call, on whichever recorder, refills it, so the earlier list is good
           just until then. */
        static std::vector<char *> caps;
        caps.clear();
        for (const char *c : r().capv)
            caps.push_back(const_cast<char *>(c));
        r().capv.pop_back();
        *capv = caps.data();
        return r().inited;
    }
    static int player_selection(int *role, int *race, int *gend, int *align)
    {
        /* Called with four times -1 and the default script, this records player_selection(-1, -1,
           -1, -1), hands back 11, 12, 13, 14 and returns 0. */
        rec("player_selection", args(n(*role), n(*race), n(*gend), n(*align)));
        *role = r().role, *race = r().race, *gend = r().gend, *align = r().align;
        return r().exiting;
    }
    /* The comma operator records first and then yields the copy as the return value; the other
       one-line slots that return something work the same way. */
    static char *askname() { return rec("askname"), dup(r().name); }
    static void get_dh_event() { rec("get_dh_event"); }
    static void exit_dhwindows(const char *s) { rec("exit_dhwindows", q(s)); }
    static void suspend_dhwindows(const char *s) { rec("suspend_dhwindows", q(s)); }
    static void resume_dhwindows() { rec("resume_dhwindows"); }
    static int create_dhwindow(int type) { return rec("create_dhwindow", n(type)), r().window; }
    static void clear_dhwindow(int w, int rows, int cols, int layers)
    {
        rec("clear_dhwindow", args(n(w), n(rows), n(cols), n(layers)));
    }
    static void display_dhwindow(int w, int b) { rec("display_dhwindow", args(n(w), n(b))); }
    static void destroy_dhwindow(int w) { rec("destroy_dhwindow", n(w)); }
    static void curs(int w, int x, int y) { rec("curs", args(n(w), n(x), n(y))); }
    static void putstr(int w, int attr, const char *s) { rec("putstr", args(n(w), n(attr), q(s))); }
    static void display_file(int fh) { rec("display_file", n(fh)); }
    static void start_menu(int w) { rec("start_menu", n(w)); }
    static void add_menu(int w, int glyph, int id, int ch, int gch, int attr, const char *s, int pre)
    {
        rec("add_menu", args(n(w), n(glyph), n(id), n(ch), n(gch), n(attr), q(s), n(pre)));
    }
    static void end_menu(int w, const char *p) { rec("end_menu", args(n(w), q(p))); }
    static int select_menu(int w, int how, proxy_mi **sel)
    {
        rec("select_menu", args(n(w), n(how)));
        /* Copied afresh on each call, so a receiver may alter the entries without changing the
           script. The empty case is tested because data() of an empty vector need not be null. */
        r().menu_copy_ = r().menu_items;
        *sel = r().menu_copy_.empty() ? nullptr : r().menu_copy_.data();
        return r().menu_retval;
    }
    static int message_menu(int let, int how, const char *m)
    {
        rec("message_menu", args(n(let), n(how), q(m)));
        return r().message_menu_result;
    }
    static void update_inventory() { rec("update_inventory"); }
    static void mark_synch() { rec("mark_synch"); }
    static void wait_synch() { rec("wait_synch"); }
    static void cliparound(int x, int y) { rec("cliparound", args(n(x), n(y))); }
    static void update_positionbar(char *t) { rec("update_positionbar", q(t)); }
    static void print_glyph(int w, int x, int y, int g) { rec("print_glyph", args(n(w), n(x), n(y), n(g))); }
    static void raw_print(const char *s) { rec("raw_print", q(s)); }
    static void raw_print_bold(const char *s) { rec("raw_print_bold", q(s)); }
    static int dhgetch() { return rec("dhgetch"), r().key; }
    static int dh_poskey(int *x, int *y, int *mod)
    {
        /* The coordinates are results, so they stay out of the text. They are written whatever the
           key is, and the key is the same one dhgetch() returns. */
        rec("dh_poskey");
        *x = r().pos_x, *y = r().pos_y, *mod = r().pos_mod;
        return r().key;
    }
    static void dhbell() { rec("dhbell"); }
    static int doprev_message() { return rec("doprev_message"), r().doprev; }
    static char yn_function(const char *query, const char *resp, int def, int *count)
    {
        /* *count is read here before being replaced, so the caller must have set it. The text
           shows the incoming number, and the caller gets yn_count. */
        rec("yn_function", args(q(query), q(resp), n(def), n(*count)));
        *count = r().yn_count;
        return r().yn_key;
    }
    static char *getlin(const char *query) { return rec("getlin", q(query)), dup(r().line); }
    static int get_ext_cmd() { return rec("get_ext_cmd"), r().ext_cmd; }
    static void number_pad(int state) { rec("number_pad", n(state)); }
    static void delay_output() { rec("delay_output"); }
    static void change_color(int color, long value, int flag)
    {
        rec("change_color", args(n(color), n(value), n(flag)));
    }
    static void change_background(int flag) { rec("change_background", n(flag)); }
    static int set_font_name(int w, char *font)
    {
        return rec("set_font_name", args(n(w), q(font))), r().font_result;
    }
    static char *get_color_string() { return rec("get_color_string"), dup(r().colours); }
    static void start_screen() { rec("start_screen"); }
    static void end_screen() { rec("end_screen"); }
    static int outrip(int w, char *s) { return rec("outrip", args(n(w), q(s))), r().outrip_result; }
    static void preference_update(const char *o, const char *v)
    {
        rec("preference_update", args(q(o), q(v)));
    }
    static void status(int reconfig, int nv, const char **values)
    {
        /* With reconfig 0 and the two values "a" and null, the result is status(0, 2, "a", null).
           nv alone bounds the loop, so values must hold at least that many entries. */
        std::string a = args(n(reconfig), n(nv));
        for (int i = 0; i < nv; i++)
            a += ", " + q(values[i]);
        rec("status", a);
    }
    /* Layers as "layer start: row start [g, g], row start [g]; ...". */
    static void print_glyph_layered(int w, int nl, proxy_glyph_layer *layers)
    {
        /* Take window 4, a layer starting at 2 with glyphs 7 and 8 in a row starting at 0 and
           glyph 9 in a row starting at 3, then a layer starting at 5 without rows: the text is 4,
           2: 0 [7, 8], 3 [9]; 5: inside the parentheses. The counts of layers, rows and glyphs are
           not printed. */
        std::string a = n(w);
        for (int i = 0; i < nl; i++) {
            a += i ? "; " : ", ";
            a += n(layers[i].start) + ":";
            for (int j = 0; j < layers[i].nr; j++) {
                const proxy_glyph_row &row = layers[i].rows[j];
                a += (j ? ", " : " ") + n(row.start) + " [";
                for (int g = 0; g < row.ng; g++)
                    a += (g ? ", " : "") + n(row.glyphs[g]);
                a += "]";
            }
        }
        rec("print_glyph_layered", a);
    }
    static void send_config_file(int fh) { rec("send_config_file", n(fh)); }

    void fill()
    {
        /* A slot added to window_ext_procs needs a static function above and a line here, or it
           stays null from the table{} initialiser. This runs in the constructor, so a test clears
           unwanted slots after creating the recorder. */
        window_ext_procs &t = table;
        t.name = "recording";
        t.winext_init_dhwindows = init_dhwindows;
        t.winext_player_selection = player_selection;
        t.winext_askname = askname;
        t.winext_get_dh_event = get_dh_event;
        t.winext_exit_dhwindows = exit_dhwindows;
        t.winext_suspend_dhwindows = suspend_dhwindows;
        t.winext_resume_dhwindows = resume_dhwindows;
        t.winext_create_dhwindow = create_dhwindow;
        t.winext_clear_dhwindow = clear_dhwindow;
        t.winext_display_dhwindow = display_dhwindow;
        t.winext_destroy_dhwindow = destroy_dhwindow;
        t.winext_curs = curs;
        t.winext_putstr = putstr;
        t.winext_display_file = display_file;
        t.winext_start_menu = start_menu;
        t.winext_add_menu = add_menu;
        t.winext_end_menu = end_menu;
        t.winext_select_menu = select_menu;
        t.winext_message_menu = message_menu;
        t.winext_update_inventory = update_inventory;
        t.winext_mark_synch = mark_synch;
        t.winext_wait_synch = wait_synch;
        t.winext_cliparound = cliparound;
        t.winext_update_positionbar = update_positionbar;
        t.winext_print_glyph = print_glyph;
        t.winext_raw_print = raw_print;
        t.winext_raw_print_bold = raw_print_bold;
        t.winext_dhgetch = dhgetch;
        t.winext_dh_poskey = dh_poskey;
        t.winext_dhbell = dhbell;
        t.winext_doprev_message = doprev_message;
        t.winext_yn_function = yn_function;
        t.winext_getlin = getlin;
        t.winext_get_ext_cmd = get_ext_cmd;
        t.winext_number_pad = number_pad;
        t.winext_delay_output = delay_output;
        t.winext_change_color = change_color;
        t.winext_change_background = change_background;
        t.winext_set_font_name = set_font_name;
        t.winext_get_color_string = get_color_string;
        t.winext_start_screen = start_screen;
        t.winext_end_screen = end_screen;
        t.winext_outrip = outrip;
        t.winext_preference_update = preference_update;
        t.winext_status = status;
        t.winext_print_glyph_layered = print_glyph_layered;
        t.winext_send_config_file = send_config_file;
    }
};

#endif
