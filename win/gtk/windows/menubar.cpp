// The main menu bar: its three item tables and the commands behind them.
// Every command reaches the game as keys in the key buffer, as if typed.
#include "keys.h"
#include "log.h"
#include "menubar.h"
#include "message.h"
#include "optcache.h"
#include "options.h"
#include "prompts.h"
#include "proxycb.h"
#include "text.h"
#include "winGTK.h"

#include <map>
#include <string>


// Item-factory callbacks receive (data, action, widget); the action is the
// entry's key, direction or command number.
#define MENU_CB(f) ((GtkItemFactoryCallback)(f))

namespace {

// The number in the menu entry is the key itself: 83 sends S, 4 sends Ctrl-D. Meta keys are the
// letter plus 128, so the entry for Alt-n holds 110 + 128 = 238. Values above 127 must therefore
// pass through unchanged.
void key_command(gpointer, guint key, GtkWidget *)
{
    dh_key_add((int)key);
    // Called last in each of the commands that queue keys, so whatever it sets going finds the
    // whole command in the buffer and not just its first key.
    quit_hook();
}

// Directions are numbered as in the play table: 0 to 3 are north, east, south and west, then 4
// north-east, 5 north-west, 6 south-east and 7 south-west. The rows of dir_keys have to follow the
// same order.
void move_command(gpointer, guint dir, GtkWidget *)
{
    dh_key_add('m');
    // The mask keeps the row within 0 to 7: 5 stays 5, while a stray 9 would wrap to 1 rather than
    // read past row 7. The column is picked at each click, so a change of num_pad counts from the
    // next command on.
    dh_key_add(dir_keys[dir & 7][copts.num_pad ? 1 : 0]);
    quit_hook();
}

// Takes the same direction numbers as move_command and differs only in its prefix key, so a change
// to the numbering or to the key lookup has to be made in both.
void fight_command(gpointer, guint dir, GtkWidget *)
{
    dh_key_add('F');
    dh_key_add(dir_keys[dir & 7][copts.num_pad ? 1 : 0]);
    quit_hook();
}

// For commands the table reaches by number instead of by a key of their own. Only the '#' goes
// into the key buffer; the number travels separately through GTK_extcmd_set, and the two belong
// together.
void ext_command(gpointer, guint cmd, GtkWidget *)
{
    dh_key_add('#');
    // Set before quit_hook, so that the choice is already in place when the '#' is acted on. The
    // numbers in the play table (3, 16, 20 and 21) must match the numbering this call expects.
    GTK_extcmd_set((int)cmd);
    quit_hook();
}

// All three are null until dh_menu_set_viewer is called, which means an ordinary game. Only
// viewer_active is tested before use, so the other two must be set whenever it can return true.
bool (*viewer_active)(void);
void (*viewer_options)(void);
void (*viewer_quit)(void);

bool in_viewer()
{
    // Asked afresh at each use and not remembered, so the menu follows a viewer that starts or
    // ends while the window is open.
    return viewer_active && viewer_active();
}

void game_option(gpointer, guint, GtkWidget *)
{
    if (in_viewer()) {
        viewer_options();
        return;
    }
    dh_option_new();
    // Tested only after dh_option_new has returned, so a redraw asked for during that call is done
    // here. The viewer branch above returns before reaching it.
    if (display_inventory_needed)
        GTK_display_inventory();
}

// Raises the one dialog of its kind, or makes it and forgets it when it goes.
void raise_or_create(GtkWidget **dialog, GtkWidget *(*create)(void))
{
    // The pointer is also the state: non-null means the dialog still exists, perhaps hidden behind
    // other windows, so a second choice from the menu brings it forward instead of opening a twin.
    if (*dialog) {
        gtk_window_present(GTK_WINDOW(*dialog));
        return;
    }
    // Without a maker the pointer stays null and the menu item simply has no effect.
    if (!create)
        return;
    *dialog = create();
    // The handler writes null through the address given here, so that address must stay valid as
    // long as the dialog lives. If create returned null there is nothing to connect to, and the
    // next choice from the menu tries again.
    if (*dialog)
        g_signal_connect(*dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), dialog);
}

void game_preferences(gpointer, guint, GtkWidget *)
{
    // Static because raise_or_create hands its address to the destroy signal, which fires long
    // after this call has returned. It starts null, so the first choice creates the dialog.
    static GtkWidget *preferences;
    raise_or_create(&preferences, GTK_preferences_new);
}

void game_troubleshooting(gpointer, guint, GtkWidget *)
{
    // Separate from the preferences pointer, so both dialogs can be open at once, each limited to
    // one.
    static GtkWidget *troubleshooting;
    raise_or_create(&troubleshooting, GTK_troubleshooting_new);
}

void game_topten(gpointer, guint, GtkWidget *)
{
    // The score list comes back as window calls; keep the radar still meanwhile.
    in_topten++;
    proxy_cb_display_score();
    // A count rather than a flag: should a second request nest inside the first, it goes 1, 2, 1,
    // 0 and stays non-zero until the outer one is done. An early return added above would have to
    // lower it too.
    in_topten--;
}

// The table's quit entry lands here through the macro below. It adapts the three-argument item
// callback to game_quit, which takes the widget and a second argument that is null here.
void menu_game_quit(gpointer, guint, GtkWidget *widget)
{
    // A viewer has no game to give up: quitting ends the replay or the watch.
    if (in_viewer())
        viewer_quit();
    else
        game_quit(widget, nullptr);
}

} // namespace

// Makes the game_quit entry in the main table mean the wrapper. It must stand after the wrapper's
// body, whose own call has to reach the real game_quit: defined earlier, that call would name the
// wrapper with too few arguments and not compile. It is undone after the tables.
#define game_quit menu_game_quit

namespace {

// A zero from GTK_display_file counts as failure, and the apology then goes to the message pane as
// an ordinary line. The name is handed on as written; the $(...) form is not expanded here.
void help_file(const char *name, const char *apology)
{
    if (!GTK_display_file(name))
        dh_message_putstr(apology);
}

void help_help(gpointer, guint, GtkWidget *)
{
    help_file("$(HELP)", "Cannot display command help.  Sorry.");
}

void help_shelp(gpointer, guint, GtkWidget *)
{
    help_file("$(SHELP)", "Cannot display short help.  Sorry.");
}

void help_option(gpointer, guint, GtkWidget *)
{
    help_file("$(OPTIONFILE)", "Cannot display option help.  Sorry.");
}

void help_history(gpointer, guint, GtkWidget *)
{
    help_file("$(HISTORY)", "Cannot display history.  Sorry.");
}

void help_license(gpointer, guint, GtkWidget *)
{
    help_file("$(LICENSE)", "Cannot display license.  Sorry.");
}

} // namespace

// Each entry gives path, accelerator, callback, action, item type and extra data; a null type is a
// plain item. A branch comes before the items below it. The size is repeated in the header and
// must change with the entries: too small does not compile, too large leaves blank entries with a
// null path at the end.
GtkItemFactoryEntry locale_mainmenu_items[11] = {
    {(gchar *)"/ゲーム", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/ゲーム/Gtear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/ゲーム/開始", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/ゲーム/Gsep1", nullptr, nullptr, 0, (gchar *)"<Separator>", nullptr},
    {(gchar *)"/ゲーム/保存", (gchar *)"<shift>S", MENU_CB(key_command), 83, nullptr, nullptr},
    {(gchar *)"/ゲーム/ゲーム設定", (gchar *)"<shift>O", MENU_CB(game_option), 0, nullptr, nullptr},
    {(gchar *)"/ゲーム/カスタマイズ", nullptr, MENU_CB(game_preferences), 0, nullptr, nullptr},
    {(gchar *)"/ゲーム/スコア", nullptr, MENU_CB(game_topten), 0, nullptr, nullptr},
    {(gchar *)"/ゲーム/トラブルの解決", nullptr, MENU_CB(game_troubleshooting), 0, nullptr, nullptr},
    {(gchar *)"/ゲーム/Gsep2", nullptr, nullptr, 0, (gchar *)"<Separator>", nullptr},
    {(gchar *)"/ゲーム/終了", nullptr, MENU_CB(game_quit), 0, nullptr, nullptr},
};

// What the action means depends on the callback: a key code for key_command, a direction from 0 to
// 7 for move_command and fight_command, a command number for ext_command. Accelerator and action
// are independent, so rebinding an item means changing both: <shift>q goes with 81, which is Q.
GtkItemFactoryEntry locale_playmenu_items[98] = {
    {(gchar *)"/移動", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/移動/Mtear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/移動/北へ移動", nullptr, MENU_CB(move_command), 0, nullptr, nullptr},
    {(gchar *)"/移動/東へ移動", nullptr, MENU_CB(move_command), 1, nullptr, nullptr},
    {(gchar *)"/移動/南へ移動", nullptr, MENU_CB(move_command), 2, nullptr, nullptr},
    {(gchar *)"/移動/西へ移動", nullptr, MENU_CB(move_command), 3, nullptr, nullptr},
    {(gchar *)"/移動/北東へ移動", nullptr, MENU_CB(move_command), 4, nullptr, nullptr},
    {(gchar *)"/移動/北西へ移動", nullptr, MENU_CB(move_command), 5, nullptr, nullptr},
    {(gchar *)"/移動/南東へ移動", nullptr, MENU_CB(move_command), 6, nullptr, nullptr},
    {(gchar *)"/移動/南西へ移動", nullptr, MENU_CB(move_command), 7, nullptr, nullptr},
    {(gchar *)"/移動/降りる", (gchar *)"greater", MENU_CB(key_command), 62, nullptr, nullptr},
    {(gchar *)"/移動/昇る", (gchar *)"less", MENU_CB(key_command), 60, nullptr, nullptr},
    {(gchar *)"/戦闘", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/戦闘/Ftear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/戦闘/北にいる怪物と戦闘する", nullptr, MENU_CB(fight_command), 0, nullptr, nullptr},
    {(gchar *)"/戦闘/東にいる怪物と戦闘する", nullptr, MENU_CB(fight_command), 1, nullptr, nullptr},
    {(gchar *)"/戦闘/南にいる怪物と戦闘する", nullptr, MENU_CB(fight_command), 2, nullptr, nullptr},
    {(gchar *)"/戦闘/西にいる怪物と戦闘する", nullptr, MENU_CB(fight_command), 3, nullptr, nullptr},
    {(gchar *)"/戦闘/北東にいる怪物と戦闘する", nullptr, MENU_CB(fight_command), 4, nullptr, nullptr},
    {(gchar *)"/戦闘/北西にいる怪物と戦闘する", nullptr, MENU_CB(fight_command), 5, nullptr, nullptr},
    {(gchar *)"/戦闘/南東にいる怪物と戦闘する", nullptr, MENU_CB(fight_command), 6, nullptr, nullptr},
    {(gchar *)"/戦闘/南西にいる怪物と戦闘する", nullptr, MENU_CB(fight_command), 7, nullptr, nullptr},
    {(gchar *)"/確認", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/確認/Ctear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/確認/足元を確認する", (gchar *)"colon", MENU_CB(key_command), 58, nullptr, nullptr},
    {(gchar *)"/確認/指定した位置に何があるか見る", (gchar *)"semicolon", MENU_CB(key_command), 59, nullptr,
     nullptr},
    {(gchar *)"/確認/罠を確認する", (gchar *)"asciicircum", MENU_CB(key_command), 94, nullptr, nullptr},
    {(gchar *)"/装備品", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/装備品/Etear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/装備品/武器を装備する", (gchar *)"w", MENU_CB(key_command), 119, nullptr, nullptr},
    {(gchar *)"/装備品/主武器を副武器と交換する", (gchar *)"x", MENU_CB(key_command), 120, nullptr, nullptr},
    {(gchar *)"/装備品/二刀流をする", nullptr, MENU_CB(ext_command), 21, nullptr, nullptr},
    {(gchar *)"/装備品/矢弾を装填する", (gchar *)"<shift>q", MENU_CB(key_command), 81, nullptr, nullptr},
    {(gchar *)"/装備品/防具を装備する", (gchar *)"<shift>w", MENU_CB(key_command), 87, nullptr, nullptr},
    {(gchar *)"/装備品/防具を脱ぐ", (gchar *)"<shift>t", MENU_CB(key_command), 84, nullptr, nullptr},
    {(gchar *)"/装備品/装飾品を身につける", (gchar *)"<shift>p", MENU_CB(key_command), 80, nullptr, nullptr},
    {(gchar *)"/装備品/装飾品を外す", (gchar *)"<shift>r", MENU_CB(key_command), 82, nullptr, nullptr},
    {(gchar *)"/状態", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/状態/Ytear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/状態/所持品一覧", (gchar *)"i", MENU_CB(key_command), 105, nullptr, nullptr},
    {(gchar *)"/状態/装備している武器を確認", (gchar *)"parenright", MENU_CB(key_command), 41, nullptr,
     nullptr},
    {(gchar *)"/状態/装備している防具を確認", (gchar *)"bracketleft", MENU_CB(key_command), 91, nullptr,
     nullptr},
    {(gchar *)"/状態/はめている指輪を確認", (gchar *)"equal", MENU_CB(key_command), 61, nullptr, nullptr},
    {(gchar *)"/状態/身に付けている魔除けを確認", (gchar *)"quotedbl", MENU_CB(key_command), 34, nullptr,
     nullptr},
    {(gchar *)"/状態/身に付けている道具を確認", (gchar *)"parenleft", MENU_CB(key_command), 40, nullptr,
     nullptr},
    {(gchar *)"/状態/詠唱可能な呪文を確認", (gchar *)"plus", MENU_CB(key_command), 43, nullptr, nullptr},
    {(gchar *)"/状態/識別したアイテムの種類", (gchar *)"backslash", MENU_CB(key_command), 92, nullptr,
     nullptr},
    {(gchar *)"/状態/挑戦項目一覧", nullptr, MENU_CB(ext_command), 3, nullptr, nullptr},
    {(gchar *)"/名付け", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/名付け/ADtear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/名付け/アイテムに呼び名をつける", (gchar *)"<alt>n", MENU_CB(key_command), 238, nullptr,
     nullptr},
    {(gchar *)"/名付け/ペット等に呼び名をつける", (gchar *)"<shift>C", MENU_CB(key_command), 67, nullptr,
     nullptr},
    {(gchar *)"/名付け/アイテムに割り振られた文字を入れ替える", (gchar *)"<alt>a", MENU_CB(key_command), 225,
     nullptr, nullptr},
    {(gchar *)"/行動", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/行動/ACtear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/行動/休憩する", (gchar *)"period", MENU_CB(key_command), 46, nullptr, nullptr},
    {(gchar *)"/行動/隠されたものを探索する", (gchar *)"s", MENU_CB(key_command), 115, nullptr, nullptr},
    {(gchar *)"/行動/食べる", (gchar *)"e", MENU_CB(key_command), 101, nullptr, nullptr},
    {(gchar *)"/行動/Asep1", nullptr, nullptr, 0, (gchar *)"<Separator>", nullptr},
    {(gchar *)"/行動/ドアを開ける", (gchar *)"o", MENU_CB(key_command), 111, nullptr, nullptr},
    {(gchar *)"/行動/ドアを閉じる", (gchar *)"c", MENU_CB(key_command), 99, nullptr, nullptr},
    {(gchar *)"/行動/Asep2", nullptr, nullptr, 0, (gchar *)"<Separator>", nullptr},
    {(gchar *)"/行動/拾う", (gchar *)"comma", MENU_CB(key_command), 44, nullptr, nullptr},
    {(gchar *)"/行動/落とす", (gchar *)"d", MENU_CB(key_command), 100, nullptr, nullptr},
    {(gchar *)"/行動/箱を開ける", (gchar *)"<alt>l", MENU_CB(key_command), 236, nullptr, nullptr},
    {(gchar *)"/行動/道具を使用する", (gchar *)"a", MENU_CB(key_command), 97, nullptr, nullptr},
    {(gchar *)"/行動/蹴り付ける", (gchar *)"<control>D", MENU_CB(key_command), 4, nullptr, nullptr},
    {(gchar *)"/行動/アイテムを投げる", (gchar *)"t", MENU_CB(key_command), 116, nullptr, nullptr},
    {(gchar *)"/行動/装填したものを撃つ", (gchar *)"f", MENU_CB(key_command), 102, nullptr, nullptr},
    {(gchar *)"/行動/Asep3", nullptr, nullptr, 0, (gchar *)"<Separator>", nullptr},
    {(gchar *)"/行動/飲む", (gchar *)"q", MENU_CB(key_command), 113, nullptr, nullptr},
    {(gchar *)"/行動/読む", (gchar *)"r", MENU_CB(key_command), 114, nullptr, nullptr},
    {(gchar *)"/行動/呪文を詠唱する", (gchar *)"<shift>Z", MENU_CB(key_command), 90, nullptr, nullptr},
    {(gchar *)"/行動/杖を振る", (gchar *)"z", MENU_CB(key_command), 122, nullptr, nullptr},
    {(gchar *)"/行動/ひたす", (gchar *)"<alt>d", MENU_CB(key_command), 228, nullptr, nullptr},
    {(gchar *)"/行動/座る", (gchar *)"<alt>s", MENU_CB(key_command), 243, nullptr, nullptr},
    {(gchar *)"/信仰", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/信仰/Rtear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/信仰/神に祈って助けを求める", (gchar *)"<alt>p", MENU_CB(key_command), 240, nullptr, nullptr},
    {(gchar *)"/信仰/神に供物を捧げる", (gchar *)"<alt>o", MENU_CB(key_command), 239, nullptr, nullptr},
    {(gchar *)"/特殊", nullptr, nullptr, 0, (gchar *)"<Branch>", nullptr},
    {(gchar *)"/特殊/Stear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/特殊/刻む", (gchar *)"<shift>E", MENU_CB(key_command), 69, nullptr, nullptr},
    {(gchar *)"/特殊/対価を支払う", (gchar *)"p", MENU_CB(key_command), 112, nullptr, nullptr},
    {(gchar *)"/特殊/お金を掏る", (gchar *)"<alt>b", MENU_CB(key_command), 226, nullptr, nullptr},
    {(gchar *)"/特殊/話し掛ける", (gchar *)"<alt>c", MENU_CB(key_command), 227, nullptr, nullptr},
    {(gchar *)"/特殊/熟練度を上げる/確認する", (gchar *)"<alt>e", MENU_CB(key_command), 229, nullptr,
     nullptr},
    {(gchar *)"/特殊/こじ開ける", (gchar *)"<alt>f", MENU_CB(key_command), 230, nullptr, nullptr},
    {(gchar *)"/特殊/アイテムの魔力を発動させる", (gchar *)"<alt>i", MENU_CB(key_command), 233, nullptr,
     nullptr},
    {(gchar *)"/特殊/怪物の特殊能力を使う", (gchar *)"<alt>m", MENU_CB(key_command), 237, nullptr, nullptr},
    {(gchar *)"/特殊/騎乗する", nullptr, MENU_CB(ext_command), 16, nullptr, nullptr},
    {(gchar *)"/特殊/擦る", (gchar *)"<alt>r", MENU_CB(key_command), 242, nullptr, nullptr},
    {(gchar *)"/特殊/顔を拭う", (gchar *)"<alt>w", MENU_CB(key_command), 247, nullptr, nullptr},
    {(gchar *)"/特殊/特殊技能を使用する", (gchar *)"<alt>t", MENU_CB(key_command), 244, nullptr, nullptr},
    {(gchar *)"/特殊/瞬間移動する", (gchar *)"<control>t", MENU_CB(key_command), 20, nullptr, nullptr},
    {(gchar *)"/特殊/アンデッドを祓う", nullptr, MENU_CB(ext_command), 20, nullptr, nullptr},
    {(gchar *)"/特殊/罠を解除する", (gchar *)"<alt>u", MENU_CB(key_command), 245, nullptr, nullptr},
    {(gchar *)"/特殊/別の位置にジャンプする", (gchar *)"<alt>j", MENU_CB(key_command), 234, nullptr, nullptr},
};

// LastBranch sets this menu at the far end of the bar. The callbacks here ignore their action,
// hence the zeros.
GtkItemFactoryEntry locale_helpmenu_items[8] = {
    {(gchar *)"/ヘルプ", nullptr, nullptr, 0, (gchar *)"<LastBranch>", nullptr},
    {(gchar *)"/ヘルプ/Htear1", nullptr, nullptr, 0, (gchar *)"<Tearoff>", nullptr},
    {(gchar *)"/ヘルプ/コマンドヘルプ", nullptr, MENU_CB(help_help), 0, nullptr, nullptr},
    {(gchar *)"/ヘルプ/キーの説明", nullptr, MENU_CB(help_shelp), 0, nullptr, nullptr},
    {(gchar *)"/ヘルプ/オプション説明", nullptr, MENU_CB(help_option), 0, nullptr, nullptr},
    {(gchar *)"/ヘルプ/sep3", nullptr, nullptr, 0, (gchar *)"<Separator>", nullptr},
    {(gchar *)"/ヘルプ/UMBRAの歴史", nullptr, MENU_CB(help_history), 0, nullptr, nullptr},
    {(gchar *)"/ヘルプ/ライセンス", nullptr, MENU_CB(help_license), 0, nullptr, nullptr},
};
#undef game_quit

namespace {

/* Items held off by a dialog, with what they are to be once it goes: the
 * game may change an item meanwhile (player selection ending under help). */
std::map<std::string, bool> held;

// Returns null when there is no menu bar yet, no name, no valid conversion or no such item. On
// success utf8 holds the converted path, which both callers use as the key into held, so a hold
// and a later change meet on the same entry.
GtkWidget *menu_item(const char *menu, std::string *utf8)
{
    if (!main_item_factory || !menu)
        return nullptr;
    // The tables and callers use the locale encoding while GTK looks items up in UTF-8. The result
    // is newly allocated, so it is copied into the string and freed before the lookup.
    gchar *path = g_locale_to_utf8(menu, -1, nullptr, nullptr, nullptr);
    if (!path)
        return nullptr;
    *utf8 = path;
    g_free(path);
    // The item itself, not the submenu a branch opens.
    return gtk_item_factory_get_item(main_item_factory, utf8->c_str());
}

} // namespace

// While a dialog holds the item, only the remembered state changes and the widget stays off;
// dh_menu_hold applies it on release. Any non-zero f means on.
void dh_menu_sensitive(const char *menu, int f)
{
    std::string path;
    GtkWidget *item = menu_item(menu, &path);
    if (!item)
        return;
    auto h = held.find(path);
    if (h != held.end())
        h->second = f;
    else
        gtk_widget_set_sensitive(item, f);
}

// Holds do not add up: a second hold on a held item changes nothing, and one release ends it.
// Example: an item that is on is held, so true is stored and it goes off; the game then turns it
// off, storing false; on release it stays off.
void dh_menu_hold(const char *menu, int hold)
{
    std::string path;
    GtkWidget *item = menu_item(menu, &path);
    if (!item)
        return;
    auto h = held.find(path);
    if (hold && h == held.end()) {
        // Read before the item is switched off, or the hold would remember its own change and the
        // item would never come back. This is the item's own flag, whatever the state of the menu
        // around it.
        held[path] = gtk_widget_get_sensitive(item);
        gtk_widget_set_sensitive(item, FALSE);
    } else if (!hold && h != held.end()) {
        // Applied before the erase, which invalidates h. A release with no hold on record matches
        // neither branch and leaves the item alone.
        gtk_widget_set_sensitive(item, h->second);
        held.erase(h);
    }
}

// The functions are kept as given and called later from the menu, so they must remain callable. A
// null active turns the viewer handling off, and options and quitting go to the game again.
void dh_menu_set_viewer(bool (*active)(void), void (*options)(void), void (*quit)(void))
{
    viewer_active = active;
    viewer_options = options;
    viewer_quit = quit;
}
