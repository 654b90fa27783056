/* The game's texts in the player's language, through GNU gettext: English
 * is the message id, translations are the .po files under server/po. */
#ifndef JUMBRA_I18N_H
#define JUMBRA_I18N_H

#include <string>

namespace jumbra {

/* Chooses the language once per process: `lang` ("ja") when given, else
 * what LC_ALL, LC_MESSAGES or LANG say; catalogues under data_dir/locale. */
void init_language(const std::string &data_dir, const std::string &lang);

/* The language chosen ("ja"), "" for English. */
const std::string &language();

/* The translation of a message id (itself when there is none). */
const char *tr(const char *msgid);
inline std::string tr(const std::string &msgid)
{
    return tr(msgid.c_str());
}

/* A translated printf format filled in; translations may reorder with %1$s. */
std::string trf(const char *msgid, ...) __attribute__((format(printf, 1, 2)));

/* A text for a handshake line, whose values are printable ASCII on the
 * wire: a client reading them as the protocol says would drop a translated
 * one, reason and all. The message id itself, then, in every language. */
inline const char *wire_text(const char *msgid)
{
    return msgid;
}
std::string wire_textf(const char *msgid, ...) __attribute__((format(printf, 1, 2)));

} // namespace jumbra

#define _(text) ::jumbra::tr(text)
#define N_(text) text /* marks a text for translation where it is used later */

#endif
