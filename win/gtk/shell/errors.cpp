/* Kinds of errors: the shell shows each kind once a session. */
#include "errors.h"

#include <string_view>

namespace {

bool word_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool hex_digits(std::string_view w, bool lower_too)
{
    if (w.empty())
        return false;
    for (char c : w)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (lower_too && c >= 'a' && c <= 'f')))
            return false;
    return true;
}

/* A whole word that is a number: the engine's "%X" has no prefix and only
 * upper-case letters, so words like "bad" or "x86" stay words. */
bool number_word(std::string_view w)
{
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
        return hex_digits(w.substr(2), true);
    return hex_digits(w, false);
}

} // namespace

std::string GTK_error_kind(const char *text)
{
    std::string kind;
    for (const char *p = text; *p;) {
        if (!word_char(*p)) {
            kind += *p++;
            continue;
        }
        const char *start = p;
        while (word_char(*p))
            p++;
        std::string_view w(start, size_t(p - start));
        if (number_word(w))
            kind += '#';
        else
            kind += w;
    }
    return kind;
}
