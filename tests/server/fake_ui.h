/* An in-process Ui for the game's own tests: keys and answers from a
 * script, every call written down. */
#ifndef JUMBRA_FAKE_UI_H
#define JUMBRA_FAKE_UI_H

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ui.h"

namespace jumbra {

// Plays the user's side of the game from queues that a test fills beforehand, and keeps what the
// game shows in public vectors for the test to read afterwards. Keys, menu picks, text lines and
// extended commands are taken from the front of their queues, while yes/no answers are found by
// the text of the query. When the keys run out, poskey() sets gone, which the game sees through
// lost(). Status calls bring either field names or values, and field() joins the two by position.
class FakeUi : public Ui {
public:
    std::deque<int> keys;
    std::vector<std::pair<std::string, int>> answers; /* query part -> key, used once */
    std::deque<std::vector<int>> picks;               /* select_menu answers */
    std::deque<std::string> lines;
    std::deque<int> extcmds;
    int role = 3, race = -1, gend = -1, align = -1;
    bool gone = false;

    std::vector<std::string> messages, queries, rips, files;
    std::vector<std::vector<std::string>> statuses; /* value updates, newest last */
    std::vector<std::string> status_names;
    std::map<int, std::vector<std::string>> menus; /* window -> entries of the last menu */
    int next_window = 1;

    bool init_windows() override { return true; }
    bool player_selection(int &r, int &s, int &g, int &a) override
    {
        r = role;
        s = race;
        g = gend;
        a = align;
        return false;
    }
    std::string askname() override { return "Tester"; }
    void exit_windows(const std::string &) override {}
    int create_window(int) override { return next_window++; }
    void clear_window(int, int, int, int) override {}
    void display_window(int, bool) override {}
    void destroy_window(int) override {}
    void curs(int, int, int) override {}
    void putstr(int win, int, const std::string &text) override
    {
        // Only text for window 1 is kept. Numbering starts at 1, so the window the game creates
        // first has to be the one for messages, or said() finds nothing.
        if (win == 1)
            messages.push_back(text);
    }
    bool display_file(const std::string &name) override
    {
        files.push_back(name);
        return true;
    }
    void start_menu(int win) override { menus[win].clear(); }
    void add_menu(int win, int, int id, int, int, int, const std::string &text, bool) override
    {
        menus[win].push_back(std::to_string(id) + " " + text);
    }
    void end_menu(int, const std::string &) override {}
    int select_menu(int, int how, std::vector<MenuPick> &out) override
    {
        out.clear();
        // A display-only menu returns 0 and leaves picks alone, so a script lists answers just for
        // menus that ask. With no answer left, -1 cancels the menu.
        if (how == PICK_NONE || picks.empty())
            return how == PICK_NONE ? 0 : -1;
        for (int item : picks.front())
            out.push_back({item, -1});
        picks.pop_front();
        // An empty vector in picks is a scripted cancel: it is used up and gives -1. {1, 3} gives
        // two picks and returns 2.
        return out.empty() ? -1 : int(out.size());
    }
    void update_inventory() override {}
    void cliparound(int, int) override {}
    void print_glyph(int, int, int, int) override {}
    void print_glyph_layered(int, const std::vector<GlyphLayer> &) override {}
    int getch() override { return poskey().key; }
    PosKey poskey() override
    {
        if (keys.empty()) {
            gone = true;
            // 27 is Escape. Further calls give it again, and nothing here resets gone.
            return {27, 0, 0, 0};
        }
        int k = keys.front();
        keys.pop_front();
        return {k, 0, 0, 0};
    }
    void bell() override {}
    int yn_function(const std::string &query, const std::string &resp, int def) override
    {
        queries.push_back(query + " [" + resp + "]");
        // The first entry whose text occurs in the query wins. The key is copied before erase()
        // invalidates the iterator, and a repeated entry answers the next matching query.
        for (auto it = answers.begin(); it != answers.end(); ++it)
            if (query.find(it->first) != std::string::npos) {
                int a = it->second;
                answers.erase(it);
                return a;
            }
        return def ? def : 27;
    }
    std::string getlin(const std::string &) override
    {
        if (lines.empty())
            return "";
        std::string s = lines.front();
        lines.pop_front();
        return s;
    }
    int get_ext_cmd() override
    {
        if (extcmds.empty())
            return -1;
        int c = extcmds.front();
        extcmds.pop_front();
        return c;
    }
    void number_pad(int) override {}
    void delay_output() override {}
    bool outrip(int, const std::string &text) override
    {
        rips.push_back(text);
        return true;
    }
    void preference_update(const std::string &, const std::string &) override {}
    void status(bool reconfig, const std::vector<std::string> &values) override
    {
        if (reconfig)
            status_names = values;
        else
            statuses.push_back(values);
    }
    bool lost() const override { return gone; }

    /* The last value shown for a status field, or "" */
    std::string field(const std::string &name) const
    {
        // A name without a value in the newest update gives "", as does asking before any values
        // came; the empty() test must precede back().
        for (size_t i = 0; i < status_names.size(); ++i)
            if (status_names[i] == name && !statuses.empty() && i < statuses.back().size())
                return statuses.back()[i];
        return "";
    }
    bool said(const std::string &part) const
    {
        for (const auto &m : messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace jumbra

#endif
