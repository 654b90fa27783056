// The main menu bar: its three item tables and the commands behind them.
// Every command reaches the game as keys in the key buffer, as if typed.
#include "gtk_keys.h"
#include "gtk_menubar.h"
#include "gtk_text.h"
#include "gtkmessage.h"
#include "gtkmisc.h"
#include "gtkmisc_optcache.h"
#include "gtkprompts.h"
#include "proxycb.h"
#include "winGTK.h"


// Item-factory callbacks receive (data, action, widget); the action is the
// entry's key, direction or command number.
#define MENU_CB(f) ((GtkItemFactoryCallback)(f))

// Serves the plain menu entries: the number in the entry's action column is the key code itself.
// "<shift>S" carries 83, which is 'S', so choosing the item and typing the key give the same code.
// The key is queued before quit_hook is called; keep that order, which the other key-sending
// commands below share.
static void key_command(gpointer, guint key, GtkWidget *)
{
    dh_key_add((int)key);
    quit_hook();
}

// Turns a compass entry into two keys, the prefix 'm' and then the direction key. The direction
// numbers follow the order of the menu entries, not the compass circle: 0 north, 1 east, 2 south,
// 3 west, 4 north-east, 5 north-west, 6 south-east, 7 south-west. A row moved in dir_keys must
// move in the tables too.
static void move_command(gpointer, guint dir, GtkWidget *)
{
    dh_key_add('m');
    // The mask keeps the row within 0 to 7 whatever the entry carries. The column is looked up at
    // the moment of the click, so a change of num_pad counts from the next command without
    // rebuilding the menu. West, for example, is dir_keys[3][0] with num_pad off and
    // dir_keys[3][1] with it on.
    dh_key_add(dir_keys[dir & 7][copts.num_pad ? 1 : 0]);
    quit_hook();
}

// Works as move_command does and shares its direction numbers, but with the prefix 'F'. The prefix
// has to go in first, since the two keys are taken as a sequence.
static void fight_command(gpointer, guint dir, GtkWidget *)
{
    dh_key_add('F');
    dh_key_add(dir_keys[dir & 7][copts.num_pad ? 1 : 0]);
    quit_hook();
}

// Covers commands that have no single key in these tables. The '#' goes into the key buffer, while
// the command's number travels separately through GTK_extcmd_set; both must be in place before
// quit_hook is called. The number comes unchecked from the play menu table, which uses 3, 16, 20
// and 21.
static void ext_command(gpointer, guint cmd, GtkWidget *)
{
    dh_key_add('#');
    GTK_extcmd_set((int)cmd);
    quit_hook();
}

// Queues no key here, unlike the commands above: the options are opened by a direct call. The
// inventory flag is tested after that call returns, so a redraw that became necessary in the
// meantime is still carried out.
static void game_option(gpointer, guint, GtkWidget *)
{
    dh_option_new();
    if (display_inventory_needed)
        GTK_display_inventory();
}

// Raises the one dialog of its kind, or makes it and forgets it when it goes.
static void raise_or_create(GtkWidget **dialog, GtkWidget *(*create)(void))
{
    // The slot doubles as the record of whether the dialog exists: it is non-null from creation
    // until the widget's destroy signal. A second choice of the same menu item therefore brings
    // the existing window forward instead of building another.
    if (*dialog) {
        gtk_window_present(GTK_WINDOW(*dialog));
        return;
    }
    // Without a builder the command does nothing and the slot stays null.
    if (!create)
        return;
    *dialog = create();
    // GTK's gtk_widget_destroyed writes null through the pointer it is given, so the slot must
    // outlive the dialog. Both callers pass the address of a static variable; an automatic one
    // would be gone by the time the signal arrives. If create returned null, nothing is connected
    // and the next choice tries again.
    if (*dialog)
        g_signal_connect(*dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), dialog);
}

static void game_preferences(gpointer, guint, GtkWidget *)
{
    // Static so that it survives between clicks, and separate from the troubleshooting slot so
    // that both dialogs can be open together.
    static GtkWidget *preferences;
    raise_or_create(&preferences, GTK_preferences_new);
}

static void game_troubleshooting(gpointer, guint, GtkWidget *)
{
    static GtkWidget *troubleshooting;
    raise_or_create(&troubleshooting, GTK_troubleshooting_new);
}

static void game_topten(gpointer, guint, GtkWidget *)
{
    // The score list comes back as window calls; keep the radar still meanwhile.
    in_topten++;
    proxy_cb_display_score();
    // Undoes the increment once the score call has returned. It is a count rather than a flag, so
    // a nested call does not clear the mark for the outer one. An early return added between the
    // two would leave it raised for good.
    in_topten--;
}

// Adapts the argument order: the item factory passes the widget third, while game_quit takes it
// first. MENU_CB casts its argument, so the compiler would not object if game_quit were put in the
// table directly with the wrong arguments.
static void menu_game_quit(gpointer, guint, GtkWidget *widget)
{
    game_quit(widget, NULL);
}

// Lets the game table below write game_quit and get the adapter. It has to stand after
// menu_game_quit, whose body must still reach the real function, and it is undefined again after
// the last table.
#define game_quit menu_game_quit

// Shared by the help entries. The "$(...)" names are handed on as they stand, without being
// expanded here. A zero result from GTK_display_file puts the apology in the message window, so a
// failed request does not pass silently.
static void help_file(const char *name, const char *apology)
{
    if (!GTK_display_file(name))
        dh_message_putstr(apology);
}

static void help_help(gpointer, guint, GtkWidget *)
{
    help_file("$(HELP)", "Cannot display command help.  Sorry.");
}

static void help_shelp(gpointer, guint, GtkWidget *)
{
    help_file("$(SHELP)", "Cannot display short help.  Sorry.");
}

static void help_option(gpointer, guint, GtkWidget *)
{
    help_file("$(OPTIONFILE)", "Cannot display option help.  Sorry.");
}

static void help_history(gpointer, guint, GtkWidget *)
{
    help_file("$(HISTORY)", "Cannot display history.  Sorry.");
}

static void help_license(gpointer, guint, GtkWidget *)
{
    help_file("$(LICENSE)", "Cannot display license.  Sorry.");
}

// Columns are path, accelerator, callback, action number, item type and extra data; a null type
// makes an ordinary item. Tearoffs and separators also need paths of their own, hence names such
// as Gtear1 and Gsep1. The array size is written out, so it must change with the number of rows: a
// larger bound would leave zeroed entries at the end.
GtkItemFactoryEntry locale_mainmenu_items[11] = {
    {(gchar *)"/ゲーム", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/ゲーム/Gtear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/ゲーム/開始", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/ゲーム/Gsep1", NULL, NULL, 0, (gchar *)"<Separator>", NULL},
    {(gchar *)"/ゲーム/保存", (gchar *)"<shift>S", MENU_CB(key_command), 83, NULL, NULL},
    {(gchar *)"/ゲーム/ゲーム設定", (gchar *)"<shift>O", MENU_CB(game_option), 0, NULL, NULL},
    {(gchar *)"/ゲーム/カスタマイズ", NULL, MENU_CB(game_preferences), 0, NULL, NULL},
    {(gchar *)"/ゲーム/スコア", NULL, MENU_CB(game_topten), 0, NULL, NULL},
    {(gchar *)"/ゲーム/トラブルの解決", NULL, MENU_CB(game_troubleshooting), 0, NULL, NULL},
    {(gchar *)"/ゲーム/Gsep2", NULL, NULL, 0, (gchar *)"<Separator>", NULL},
    {(gchar *)"/ゲーム/終了", NULL, MENU_CB(game_quit), 0, NULL, NULL},
};

// For key_command rows the accelerator and the action must agree. Alt adds 128 to the letter's
// code, so "<alt>n" is 110 + 128 = 238; Control takes 64 from the capital's, so "<control>D" is 68
// - 64 = 4. The callback decides what a number means: 20 is Control-T under key_command but an
// extended command under ext_command.
GtkItemFactoryEntry locale_playmenu_items[98] = {
    {(gchar *)"/移動", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/移動/Mtear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/移動/北へ移動", NULL, MENU_CB(move_command), 0, NULL, NULL},
    {(gchar *)"/移動/東へ移動", NULL, MENU_CB(move_command), 1, NULL, NULL},
    {(gchar *)"/移動/南へ移動", NULL, MENU_CB(move_command), 2, NULL, NULL},
    {(gchar *)"/移動/西へ移動", NULL, MENU_CB(move_command), 3, NULL, NULL},
    {(gchar *)"/移動/北東へ移動", NULL, MENU_CB(move_command), 4, NULL, NULL},
    {(gchar *)"/移動/北西へ移動", NULL, MENU_CB(move_command), 5, NULL, NULL},
    {(gchar *)"/移動/南東へ移動", NULL, MENU_CB(move_command), 6, NULL, NULL},
    {(gchar *)"/移動/南西へ移動", NULL, MENU_CB(move_command), 7, NULL, NULL},
    {(gchar *)"/移動/降りる", (gchar *)"greater", MENU_CB(key_command), 62, NULL, NULL},
    {(gchar *)"/移動/昇る", (gchar *)"less", MENU_CB(key_command), 60, NULL, NULL},
    {(gchar *)"/戦闘", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/戦闘/Ftear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/戦闘/北にいる怪物と戦闘する", NULL, MENU_CB(fight_command), 0, NULL, NULL},
    {(gchar *)"/戦闘/東にいる怪物と戦闘する", NULL, MENU_CB(fight_command), 1, NULL, NULL},
    {(gchar *)"/戦闘/南にいる怪物と戦闘する", NULL, MENU_CB(fight_command), 2, NULL, NULL},
    {(gchar *)"/戦闘/西にいる怪物と戦闘する", NULL, MENU_CB(fight_command), 3, NULL, NULL},
    {(gchar *)"/戦闘/北東にいる怪物と戦闘する", NULL, MENU_CB(fight_command), 4, NULL, NULL},
    {(gchar *)"/戦闘/北西にいる怪物と戦闘する", NULL, MENU_CB(fight_command), 5, NULL, NULL},
    {(gchar *)"/戦闘/南東にいる怪物と戦闘する", NULL, MENU_CB(fight_command), 6, NULL, NULL},
    {(gchar *)"/戦闘/南西にいる怪物と戦闘する", NULL, MENU_CB(fight_command), 7, NULL, NULL},
    {(gchar *)"/確認", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/確認/Ctear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/確認/足元を確認する", (gchar *)"colon", MENU_CB(key_command), 58, NULL, NULL},
    {(gchar *)"/確認/指定した位置に何があるか見る", (gchar *)"semicolon", MENU_CB(key_command), 59, NULL, NULL},
    {(gchar *)"/確認/罠を確認する", (gchar *)"asciicircum", MENU_CB(key_command), 94, NULL, NULL},
    {(gchar *)"/装備品", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/装備品/Etear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/装備品/武器を装備する", (gchar *)"w", MENU_CB(key_command), 119, NULL, NULL},
    {(gchar *)"/装備品/主武器を副武器と交換する", (gchar *)"x", MENU_CB(key_command), 120, NULL, NULL},
    {(gchar *)"/装備品/二刀流をする", NULL, MENU_CB(ext_command), 21, NULL, NULL},
    {(gchar *)"/装備品/矢弾を装填する", (gchar *)"<shift>q", MENU_CB(key_command), 81, NULL, NULL},
    {(gchar *)"/装備品/防具を装備する", (gchar *)"<shift>w", MENU_CB(key_command), 87, NULL, NULL},
    {(gchar *)"/装備品/防具を脱ぐ", (gchar *)"<shift>t", MENU_CB(key_command), 84, NULL, NULL},
    {(gchar *)"/装備品/装飾品を身につける", (gchar *)"<shift>p", MENU_CB(key_command), 80, NULL, NULL},
    {(gchar *)"/装備品/装飾品を外す", (gchar *)"<shift>r", MENU_CB(key_command), 82, NULL, NULL},
    {(gchar *)"/状態", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/状態/Ytear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/状態/所持品一覧", (gchar *)"i", MENU_CB(key_command), 105, NULL, NULL},
    {(gchar *)"/状態/装備している武器を確認", (gchar *)"parenright", MENU_CB(key_command), 41, NULL, NULL},
    {(gchar *)"/状態/装備している防具を確認", (gchar *)"bracketleft", MENU_CB(key_command), 91, NULL, NULL},
    {(gchar *)"/状態/はめている指輪を確認", (gchar *)"equal", MENU_CB(key_command), 61, NULL, NULL},
    {(gchar *)"/状態/身に付けている魔除けを確認", (gchar *)"quotedbl", MENU_CB(key_command), 34, NULL, NULL},
    {(gchar *)"/状態/身に付けている道具を確認", (gchar *)"parenleft", MENU_CB(key_command), 40, NULL, NULL},
    {(gchar *)"/状態/詠唱可能な呪文を確認", (gchar *)"plus", MENU_CB(key_command), 43, NULL, NULL},
    {(gchar *)"/状態/識別したアイテムの種類", (gchar *)"backslash", MENU_CB(key_command), 92, NULL, NULL},
    {(gchar *)"/状態/挑戦項目一覧", NULL, MENU_CB(ext_command), 3, NULL, NULL},
    {(gchar *)"/名付け", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/名付け/ADtear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/名付け/アイテムに呼び名をつける", (gchar *)"<alt>n", MENU_CB(key_command), 238, NULL, NULL},
    {(gchar *)"/名付け/ペット等に呼び名をつける", (gchar *)"<shift>C", MENU_CB(key_command), 67, NULL, NULL},
    {(gchar *)"/名付け/アイテムに割り振られた文字を入れ替える", (gchar *)"<alt>a", MENU_CB(key_command), 225, NULL, NULL},
    {(gchar *)"/行動", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/行動/ACtear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/行動/休憩する", (gchar *)"period", MENU_CB(key_command), 46, NULL, NULL},
    {(gchar *)"/行動/隠されたものを探索する", (gchar *)"s", MENU_CB(key_command), 115, NULL, NULL},
    {(gchar *)"/行動/食べる", (gchar *)"e", MENU_CB(key_command), 101, NULL, NULL},
    {(gchar *)"/行動/Asep1", NULL, NULL, 0, (gchar *)"<Separator>", NULL},
    {(gchar *)"/行動/ドアを開ける", (gchar *)"o", MENU_CB(key_command), 111, NULL, NULL},
    {(gchar *)"/行動/ドアを閉じる", (gchar *)"c", MENU_CB(key_command), 99, NULL, NULL},
    {(gchar *)"/行動/Asep2", NULL, NULL, 0, (gchar *)"<Separator>", NULL},
    {(gchar *)"/行動/拾う", (gchar *)"comma", MENU_CB(key_command), 44, NULL, NULL},
    {(gchar *)"/行動/落とす", (gchar *)"d", MENU_CB(key_command), 100, NULL, NULL},
    {(gchar *)"/行動/箱を開ける", (gchar *)"<alt>l", MENU_CB(key_command), 236, NULL, NULL},
    {(gchar *)"/行動/道具を使用する", (gchar *)"a", MENU_CB(key_command), 97, NULL, NULL},
    {(gchar *)"/行動/蹴り付ける", (gchar *)"<control>D", MENU_CB(key_command), 4, NULL, NULL},
    {(gchar *)"/行動/アイテムを投げる", (gchar *)"t", MENU_CB(key_command), 116, NULL, NULL},
    {(gchar *)"/行動/装填したものを撃つ", (gchar *)"f", MENU_CB(key_command), 102, NULL, NULL},
    {(gchar *)"/行動/Asep3", NULL, NULL, 0, (gchar *)"<Separator>", NULL},
    {(gchar *)"/行動/飲む", (gchar *)"q", MENU_CB(key_command), 113, NULL, NULL},
    {(gchar *)"/行動/読む", (gchar *)"r", MENU_CB(key_command), 114, NULL, NULL},
    {(gchar *)"/行動/呪文を詠唱する", (gchar *)"<shift>Z", MENU_CB(key_command), 90, NULL, NULL},
    {(gchar *)"/行動/杖を振る", (gchar *)"z", MENU_CB(key_command), 122, NULL, NULL},
    {(gchar *)"/行動/ひたす", (gchar *)"<alt>d", MENU_CB(key_command), 228, NULL, NULL},
    {(gchar *)"/行動/座る", (gchar *)"<alt>s", MENU_CB(key_command), 243, NULL, NULL},
    {(gchar *)"/信仰", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/信仰/Rtear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/信仰/神に祈って助けを求める", (gchar *)"<alt>p", MENU_CB(key_command), 240, NULL, NULL},
    {(gchar *)"/信仰/神に供物を捧げる", (gchar *)"<alt>o", MENU_CB(key_command), 239, NULL, NULL},
    {(gchar *)"/特殊", NULL, NULL, 0, (gchar *)"<Branch>", NULL},
    {(gchar *)"/特殊/Stear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/特殊/刻む", (gchar *)"<shift>E", MENU_CB(key_command), 69, NULL, NULL},
    {(gchar *)"/特殊/対価を支払う", (gchar *)"p", MENU_CB(key_command), 112, NULL, NULL},
    {(gchar *)"/特殊/お金を掏る", (gchar *)"<alt>b", MENU_CB(key_command), 226, NULL, NULL},
    {(gchar *)"/特殊/話し掛ける", (gchar *)"<alt>c", MENU_CB(key_command), 227, NULL, NULL},
    {(gchar *)"/特殊/熟練度を上げる/確認する", (gchar *)"<alt>e", MENU_CB(key_command), 229, NULL, NULL},
    {(gchar *)"/特殊/こじ開ける", (gchar *)"<alt>f", MENU_CB(key_command), 230, NULL, NULL},
    {(gchar *)"/特殊/アイテムの魔力を発動させる", (gchar *)"<alt>i", MENU_CB(key_command), 233, NULL, NULL},
    {(gchar *)"/特殊/怪物の特殊能力を使う", (gchar *)"<alt>m", MENU_CB(key_command), 237, NULL, NULL},
    {(gchar *)"/特殊/騎乗する", NULL, MENU_CB(ext_command), 16, NULL, NULL},
    {(gchar *)"/特殊/擦る", (gchar *)"<alt>r", MENU_CB(key_command), 242, NULL, NULL},
    {(gchar *)"/特殊/顔を拭う", (gchar *)"<alt>w", MENU_CB(key_command), 247, NULL, NULL},
    {(gchar *)"/特殊/特殊技能を使用する", (gchar *)"<alt>t", MENU_CB(key_command), 244, NULL, NULL},
    {(gchar *)"/特殊/瞬間移動する", (gchar *)"<control>t", MENU_CB(key_command), 20, NULL, NULL},
    {(gchar *)"/特殊/アンデッドを祓う", NULL, MENU_CB(ext_command), 20, NULL, NULL},
    {(gchar *)"/特殊/罠を解除する", (gchar *)"<alt>u", MENU_CB(key_command), 245, NULL, NULL},
    {(gchar *)"/特殊/別の位置にジャンプする", (gchar *)"<alt>j", MENU_CB(key_command), 234, NULL, NULL},
};

// "<LastBranch>" sets this menu apart at the far end of the bar. Its commands carry action 0
// because their callbacks ignore the number.
GtkItemFactoryEntry locale_helpmenu_items[8] = {
    {(gchar *)"/ヘルプ", NULL, NULL, 0, (gchar *)"<LastBranch>", NULL},
    {(gchar *)"/ヘルプ/Htear1", NULL, NULL, 0, (gchar *)"<Tearoff>", NULL},
    {(gchar *)"/ヘルプ/コマンドヘルプ", NULL, MENU_CB(help_help), 0, NULL, NULL},
    {(gchar *)"/ヘルプ/キーの説明", NULL, MENU_CB(help_shelp), 0, NULL, NULL},
    {(gchar *)"/ヘルプ/オプション説明", NULL, MENU_CB(help_option), 0, NULL, NULL},
    {(gchar *)"/ヘルプ/sep3", NULL, NULL, 0, (gchar *)"<Separator>", NULL},
    {(gchar *)"/ヘルプ/UMBRAの歴史", NULL, MENU_CB(help_history), 0, NULL, NULL},
    {(gchar *)"/ヘルプ/ライセンス", NULL, MENU_CB(help_license), 0, NULL, NULL},
};
#undef game_quit

// Greys out or enables one menu entry, named by its full path as in the tables above, such as
// "/移動". Greying a branch makes its whole submenu unreachable.
void dh_menu_sensitive(const char *menu, int f)
{
    // Before the menu bar exists the request is dropped, not remembered, so a caller must repeat
    // it once the factory has been made.
    if (!main_item_factory || !menu)
        return;
    // The caller's text is in the locale encoding, while GTK looks paths up in UTF-8. The
    // conversion gives null for bytes that are invalid in the locale, and the menu is then left as
    // it was.
    gchar *path = g_locale_to_utf8(menu, -1, NULL, NULL, NULL);
    if (!path)
        return;
    // The item itself, not the submenu a branch opens.
    if (GtkWidget *item = gtk_item_factory_get_item(main_item_factory, path))
        gtk_widget_set_sensitive(item, f);
    // The converted path belongs to this function and is freed whether or not an item was found;
    // an unknown path changes nothing.
    g_free(path);
}
