/* The game's options: booleans ("yes"/"no") and texts, set from option
 * strings in the usual "name,!name,name=value" form. */
#ifndef JUMBRA_OPTIONS_H
#define JUMBRA_OPTIONS_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace jumbra {

class Options {
public:
    Options();
    bool known(const std::string &name) const;
    bool is_bool(const std::string &name) const;
    /* "yes"/"no" for booleans, the text otherwise; empty for unknown names. */
    std::string get(const std::string &name) const;
    bool flag(const std::string &name) const;
    /* Applies a comma-separated option string; 0 when every item was
     * understood, -1 when one was not (the good ones still apply). */
    int parse(const std::string &text);
    bool set(const std::string &name, const std::string &value);
    void set_flag(const std::string &name, bool on);
    /* Applies the OPTIONS= lines of a configuration file. */
    int parse_config(const std::string &contents);
    /* The names changed since the last call, in name order. */
    std::vector<std::string> take_changed();
    std::vector<std::string> bool_names() const;
    std::vector<std::string> text_names() const;
    /* How an option may be changed (0 file only ... 3 in game). */
    void set_mod_status(const std::string &name, int status);
    int mod_status(const std::string &name) const;

private:
    std::map<std::string, bool> bools_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, int> mod_;
    std::set<std::string> changed_;
};

} // namespace jumbra

#endif
