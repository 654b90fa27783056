#include "i18n.h"

#include <libintl.h>
#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jumbra {

namespace {
constexpr const char *DOMAIN = "jumbra";
bool ready;
std::string chosen;

/* The language part of a locale name: "ja" of "ja_JP.UTF-8", "" for C. */
std::string language_of(const char *locale)
{
    std::string l = locale ? locale : "";
    l = l.substr(0, l.find_first_of(".@"));
    return l == "C" || l == "POSIX" ? "" : l;
}
} // namespace

void init_language(const std::string &data_dir, const std::string &lang)
{
    std::string wanted = lang;
    if (wanted.empty())
        for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"})
            if (const char *v = std::getenv(var); v && *v) {
                wanted = language_of(v);
                break;
            }
    /* Only messages and characters follow the language: numbers in files stay as they are. */
    if (lang.empty() && setlocale(LC_MESSAGES, "") && setlocale(LC_CTYPE, "")) {
        /* the locale is installed: gettext follows it (and LANGUAGE) */
    } else if (!wanted.empty()) {
        /* no such locale here, or a language asked for on the command line:
         * a neutral UTF-8 locale and the language named to gettext */
        setlocale(LC_MESSAGES, "C.UTF-8");
        setlocale(LC_CTYPE, "C.UTF-8");
        setenv("LANGUAGE", wanted.c_str(), 1);
    }
    chosen = wanted.substr(0, wanted.find('_'));
    bindtextdomain(DOMAIN, (data_dir + "/locale").c_str());
    bind_textdomain_codeset(DOMAIN, "UTF-8"); /* the protocol's strings are UTF-8 */
    ready = true;
}

const std::string &language()
{
    return chosen;
}

const char *tr(const char *msgid)
{
    if (!ready || !msgid || !*msgid)
        return msgid;
    return dgettext(DOMAIN, msgid);
}

namespace {

std::string format_with(const char *format, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

} // namespace

std::string trf(const char *msgid, ...)
{
    va_list ap;
    va_start(ap, msgid);
    std::string out = format_with(tr(msgid), ap);
    va_end(ap);
    return out;
}

std::string wire_textf(const char *msgid, ...)
{
    va_list ap;
    va_start(ap, msgid);
    std::string out = format_with(msgid, ap);
    va_end(ap);
    return out;
}

} // namespace jumbra
