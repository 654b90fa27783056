/*
 * Holds the game's options as two tables, switches and texts, whose names are fixed by the
 * constructor. parse_config picks option lines out of a file and hands them to parse, which splits
 * them into items and applies each through set or set_flag. Those two record a name only when its
 * value really changes, and take_changed hands the recorded names over and forgets them. Errors do
 * not stop the reading: good items take effect and the result is -1.
 */
#include "options.h"

#include <cctype>

namespace jumbra {

// An option exists only if it is listed here, since set refuses other names. The defaults are
// stored directly and so do not count as changes.
Options::Options()
{
    const char *on[] = {"color",     "confirm", "fixinv",      "legacy",  "news", "safe_pet",   "sortpack",
                        "tombstone", "verbose", "timed_delay", "showexp", "time", "watchermsgs"};
    const char *off[] = {"autopickup",    "hilite_pet", "number_pad", "perm_invent",
                         "rest_on_space", "extmenu",    "menucolors", "standout"};
    for (auto n : on)
        bools_[n] = true;
    for (auto n : off)
        bools_[n] = false;
    texts_ = {{"name", ""},          {"catname", ""},       {"dogname", ""}, {"fruit", "slime mold"},
              {"pettype", "random"}, {"menustyle", "full"}, {"tileset", ""}, {"msg_window", "single"},
              {"language", ""}}; /* "" the server's; kept per account, taken at the next start */
}

bool Options::known(const std::string &name) const
{
    return bools_.count(name) || texts_.count(name);
}
bool Options::is_bool(const std::string &name) const
{
    return bools_.count(name) != 0;
}

// An unknown name and an empty text both give ""; known() tells them apart.
std::string Options::get(const std::string &name) const
{
    if (auto b = bools_.find(name); b != bools_.end())
        return b->second ? "yes" : "no";
    if (auto t = texts_.find(name); t != texts_.end())
        return t->second;
    return "";
}

bool Options::flag(const std::string &name) const
{
    auto b = bools_.find(name);
    return b != bools_.end() && b->second;
}

void Options::set_flag(const std::string &name, bool on)
{
    auto b = bools_.find(name);
    if (b != bools_.end() && b->second != on) {
        b->second = on;
        changed_.insert(name);
    }
}

static std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// A refused value leaves the option as it was. Switches take yes, true, 1 and their opposites, in
// lower case only.
bool Options::set(const std::string &name, const std::string &value)
{
    if (auto b = bools_.find(name); b != bools_.end()) {
        std::string v = trim(value);
        if (v == "yes" || v == "true" || v == "1")
            set_flag(name, true);
        else if (v == "no" || v == "false" || v == "0")
            set_flag(name, false);
        else
            return false;
        return true;
    }
    auto t = texts_.find(name);
    if (t == texts_.end())
        return false;
    /* Names and fruit end up in menus and on the tombstone: keep them printable and short. */
    std::string v;
    // Control characters are dropped rather than refused, and what lies beyond 63 bytes is cut.
    // Bytes from 0x80 up are kept, so UTF-8 text gets through.
    for (char c : value)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && v.size() < 63)
            v += c;
    if (name == "pettype" && v != "cat" && v != "dog" && v != "random" && v != "kitten" &&
        v != "little dog" && v != "none")
        return false;
    if (name == "language" && v != "" && v != "ja" && v != "en")
        return false;
    if (t->second != v) {
        t->second = v;
        changed_.insert(name);
    }
    return true;
}

int Options::parse(const std::string &text)
{
    int result = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item =
            trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        // One past the end stops the loop after the last item. A trailing comma only adds an empty
        // item, which is skipped.
        pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        // A comma always ends an item, so a text value cannot contain one: "fruit=fig,news" sets
        // fruit to "fig" and turns news on.
        size_t eq = item.find_first_of("=:");
        if (eq != std::string::npos) {
            if (!set(trim(item.substr(0, eq)), item.substr(eq + 1)))
                result = -1;
            continue;
        }
        bool negate = item[0] == '!';
        std::string name = trim(item.substr(negate ? 1 : 0));
        // "noconfirm" is not a switch but "confirm" is, so it turns confirm off. The first test
        // protects a switch whose own name might begin with "no".
        if (name.rfind("no", 0) == 0 && !is_bool(name) && is_bool(name.substr(2))) {
            negate = true;
            name = name.substr(2);
        }
        if (!is_bool(name))
            result = -1;
        else
            set_flag(name, !negate);
    }
    return result;
}

int Options::parse_config(const std::string &contents)
{
    int result = 0;
    size_t pos = 0;
    while (pos < contents.size()) {
        size_t nl = contents.find('\n', pos);
        std::string line = trim(contents.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? contents.size() : nl + 1;
        // Other lines are passed over without an error. Trimming has already removed indentation
        // and a carriage return.
        if (line.rfind("OPTIONS=", 0) == 0 && parse(line.substr(8)) < 0)
            result = -1;
    }
    return result;
}

std::vector<std::string> Options::take_changed()
{
    std::vector<std::string> out(changed_.begin(), changed_.end());
    changed_.clear();
    return out;
}

std::vector<std::string> Options::bool_names() const
{
    std::vector<std::string> out;
    for (const auto &b : bools_)
        out.push_back(b.first);
    return out;
}

std::vector<std::string> Options::text_names() const
{
    std::vector<std::string> out;
    for (const auto &t : texts_)
        out.push_back(t.first);
    return out;
}

void Options::set_mod_status(const std::string &name, int status)
{
    mod_[name] = status;
}

int Options::mod_status(const std::string &name) const
{
    auto m = mod_.find(name);
    // A name never given to set_mod_status yields 3. These entries are separate from the two
    // option tables, so the name need not be a known option.
    return m == mod_.end() ? 3 : m->second;
}

} // namespace jumbra
