/* Player accounts: names compared after Unicode NFC, passwords kept as
 * argon2id hashes (libsodium) in the server's database, added by the
 * operator or, on an open server, by the player at the first login. */
#ifndef JUMBRA_ACCOUNTS_H
#define JUMBRA_ACCOUNTS_H

#include <cstdio>
#include <string>

namespace jumbra {

class Ui;
class Options;

/* The name in NFC when it is one an account may have (1 to 32 characters:
 * letters of any script, digits, '_' and '-'); "" otherwise. */
std::string account_name(const std::string &typed);

/* Whether a password is one an account may have: 8 to 1024 bytes of UTF-8. */
bool password_acceptable(const std::string &password);

/* An argon2id hash of the password in libsodium's string form; "" when
 * there is no memory for one. */
std::string password_hash(const std::string &password);
bool password_matches(const std::string &hash, const std::string &password);

/* How many accounts the database holds; -1 when it cannot be read. */
long account_count();

/* Whether a listener asks for account logins: when registration is open
 * or there is an account. */
bool accounts_in_use(bool open_registration);

struct Login {
    enum Kind { Refused, Good, New } kind = Refused;
    std::string account; /* the name in NFC */
    std::string hash;    /* New: the password's hash, kept until the player confirms */
};

/* The login of a client. An unknown name is New only when registration is
 * open (then asked about in the game); a name with a registration waiting
 * for its confirmation becomes an account when the same password comes
 * again, and is forgotten (refused) when another does. */
Login account_login(const std::string &name, const std::string &password, bool open_registration);

/* For a New login, once the client's windows exist: asks whether to make
 * the account and keeps the registration for the confirming login. The
 * text to end the game with. */
std::string account_offer(Ui &ui, const Login &login);

/* The options the account kept, over those set so far; a language among
 * them is the game's from here on. */
void account_options_load(const std::string &account, Options &options, const std::string &data_dir);
/* Keeps every option that differs from its default (the hero's name aside:
 * it is asked for at each start). */
void account_options_store(const std::string &account, const Options &options);

/* The operator's commands: --add-account NAME, --passwd NAME. The password
 * is read from the terminal with echo off, twice, or else the first line
 * of standard input. The program's exit status. */
int account_command_add(const std::string &name);
int account_command_passwd(const std::string &name);

} // namespace jumbra

#endif
