/*
 * Checks, stores and renews account passwords, and decides what a client's login amounts to. The
 * login functions and the operator's commands first bring a name to one normal form, then use it
 * as the key into the accounts and pending_accounts tables. A player's registration takes two
 * logins: the first yields a hash that account_offer stores as pending, the second must match that
 * hash before insert_account makes the account. The operator's commands make or change an account
 * directly. An empty string stands for "no such hash" or "not a valid name" throughout, so callers
 * test for it before going on.
 */
#include "accounts.h"

#include <sodium.h>
#include <sqlite3.h>
#include <termios.h>
#include <unistd.h>

#include <glib.h>

#include <cstring>
#include <ctime>
#include <iostream>
#include <map>

#include "db.h"
#include "i18n.h"
#include "options.h"
#include "ui.h"

namespace jumbra {

namespace {

/* argon2id at 2 passes over 19 MiB: the least that is still recommended
 * for passwords, and what keeps the worst case bounded: every connection
 * in its handshake may be checking one at once (32 by default), about
 * 600 MiB in all, where the "interactive" 64 MiB would ask for 2 GiB.
 * A hash names its own cost, so hashes made with other costs still verify
 * and are made anew at the next good login. */
constexpr unsigned long long OPS = 2;
constexpr size_t MEM = 19u << 20;

// Counted in code points after normalization, while the password limits below are bytes: 32 Greek
// letters fit a name, though they take 64 bytes.
constexpr size_t NAME_CHARS = 32;
constexpr size_t MIN_PASSWORD = 8, MAX_PASSWORD = 1024;
/* How long a registration waits for the login that confirms it. */
constexpr long PENDING_SECONDS = 600;

bool sodium_ready()
{
    // The static runs sodium_init once, at the first use; it returns 1 when the library was
    // already set up, so anything but a negative result is good.
    static const int ready = sodium_init();
    return ready >= 0;
}

bool name_char(gunichar c, bool first)
{
    return g_unichar_isalpha(c) || g_unichar_isdigit(c) || c == '_' || c == '-' ||
           (!first && g_unichar_ismark(c)); /* the vowel signs of scripts that write them apart */
}

// The query needs one placeholder for the name and the hash as its first column. No row gives "",
// which password_matches never accepts.
std::string stored_hash(sqlite3 *d, const char *table_sql, const std::string &name)
{
    Statement s(d, table_sql);
    s.bind(name);
    return s.step() ? s.text(0) : "";
}

std::string account_hash(const std::string &name)
{
    return stored_hash(db(), "SELECT hash FROM accounts WHERE name = ?", name);
}

/* A registration asked for in the last PENDING_SECONDS; older ones are dropped. */
std::string pending_hash(const std::string &name)
{
    // Clears stale registrations of every name, not just this one, before looking. With the clock
    // at 10000 a row asked at 9399 goes and one asked at 9400 stays.
    Statement(db(), "DELETE FROM pending_accounts WHERE asked < ?")
        .bind(long(std::time(nullptr)) - PENDING_SECONDS)
        .run();
    return stored_hash(db(), "SELECT hash FROM pending_accounts WHERE name = ?", name);
}

// The argument of insert_account. The strings are references, so they must outlive the
// transaction; existed tells a taken name from a database failure, as both come back as false.
struct NewAccount {
    const std::string &name, &hash;
    bool existed = false;
};

bool insert_account(sqlite3 *d, void *arg)
{
    auto *a = static_cast<NewAccount *>(arg);
    // Checked again here although callers have looked before: the account may have been made in
    // between, for instance while an operator was typing the password.
    if (!stored_hash(d, "SELECT hash FROM accounts WHERE name = ?", a->name).empty()) {
        a->existed = true;
        return false;
    }
    // A registration waiting for the same name goes too, so nothing is left to confirm once the
    // account exists. The && keeps the insert from running when the delete failed.
    return Statement(d, "DELETE FROM pending_accounts WHERE name = ?").bind(a->name).run() &&
           Statement(d, "INSERT INTO accounts(name, hash, created) VALUES(?, ?, ?)")
               .bind(a->name)
               .bind(a->hash)
               .bind(long(std::time(nullptr)))
               .run();
}

bool set_hash(const std::string &name, const std::string &hash)
{
    Statement s(db(), "UPDATE accounts SET hash = ? WHERE name = ?");
    s.bind(hash).bind(name);
    // An UPDATE that matches no row still runs without error; the count of changed rows is what
    // turns a missing account into a failure.
    return s.run() && sqlite3_changes(db()) == 1;
}

/* One line of the terminal with echo off, or of standard input. */
bool read_line(std::string &line, const char *prompt, bool tty)
{
    termios before{};
    if (tty) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &before);
        termios quiet = before;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still shows the line feed of the Enter key while ECHO is off, so the next message
        // starts on its own line. TCSAFLUSH also discards what was typed before the prompt.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = bool(std::getline(std::cin, line));
    // Done whether or not a line came, or the shell would be left without echo after an end of
    // input.
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    // Input piped from a file with CRLF line ends would otherwise make the '\r' part of the
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return ok;
}

/* The new password of an operator's command; false with a message when there is none. */
bool new_password(std::string &password)
{
    const bool tty = isatty(STDIN_FILENO);
    if (!read_line(password, _("Password: "), tty)) {
        std::fprintf(stderr, "jumbra: %s\n", _("no password given"));
        return false;
    }
    // Only a person typing blind is asked twice; piped input supplies a single line.
    if (tty) {
        std::string again;
        if (!read_line(again, _("The same password again: "), tty) || again != password) {
            sodium_memzero(again.data(), again.size());
            std::fprintf(stderr, "jumbra: %s\n", _("the passwords differ"));
            return false;
        }
        sodium_memzero(again.data(), again.size());
    }
    if (!password_acceptable(password)) {
        std::fprintf(stderr, "jumbra: %s\n", _("a password is 8 to 1024 bytes long"));
        return false;
    }
    return true;
}

/* The name of an operator's command in NFC; "" with a message when it is none an account may have. */
std::string command_name(const std::string &typed)
{
    std::string name = account_name(typed);
    if (name.empty())
        std::fprintf(stderr, "jumbra: %s\n", _("an account name is 1 to 32 letters, digits, '_' or '-'"));
    return name;
}

} // namespace

std::string account_name(const std::string &typed)
{
    // With an explicit length, validation also refuses NUL bytes, so nothing is cut off when the
    // normalized C string is copied below.
    if (typed.empty() || !g_utf8_validate(typed.data(), gssize(typed.size()), nullptr))
        return "";
    // Composing first makes both spellings of a letter one name: "e" plus a combining acute
    // becomes a single "é", which then counts as one character and passes as a first letter.
    char *nfc = g_utf8_normalize(typed.data(), gssize(typed.size()), G_NORMALIZE_NFC);
    if (!nfc)
        return "";
    std::string name = nfc;
    g_free(nfc);
    size_t count = 0;
    // count++ == 0 is true for the first character alone, the one place where a combining mark is
    // refused.
    for (const char *p = name.c_str(); *p; p = g_utf8_next_char(p))
        if (!name_char(g_utf8_get_char(p), count++ == 0))
            return "";
    return count >= 1 && count <= NAME_CHARS ? name : "";
}

bool password_acceptable(const std::string &password)
{
    return password.size() >= MIN_PASSWORD && password.size() <= MAX_PASSWORD &&
           g_utf8_validate(password.data(), gssize(password.size()), nullptr);
}

std::string password_hash(const std::string &password)
{
    char out[crypto_pwhash_STRBYTES];
    // Each call takes a fresh random salt, so two hashes of one password differ; compare with
    // password_matches, never as strings.
    if (!sodium_ready() || crypto_pwhash_str(out, password.data(), password.size(), OPS, MEM) != 0)
        return "";
    return out;
}

bool password_matches(const std::string &hash, const std::string &password)
{
    return sodium_ready() && !hash.empty() &&
           crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

long account_count()
{
    Statement s(db(), "SELECT count(*) FROM accounts");
    return s.step() ? long(s.number(0)) : -1;
}

bool accounts_in_use(bool open_registration)
{
    return open_registration || account_count() > 0;
}

// The kind starts as Refused, so each early return is a refusal. Order matters: an existing
// account is settled first, whatever open_registration says, then a waiting registration, and only
// then is the name treated as new.
Login account_login(const std::string &typed, const std::string &password, bool open_registration)
{
    Login login;
    login.account = account_name(typed);
    if (login.account.empty() || password.size() > MAX_PASSWORD || !db()) {
        password_hash(password); /* the same time as a check: the answer tells nothing of why */
        return login;
    }
    if (std::string hash = account_hash(login.account); !hash.empty()) {
        if (!password_matches(hash, password))
            return login;
        if (crypto_pwhash_str_needs_rehash(hash.c_str(), OPS, MEM) != 0)
            set_hash(login.account, password_hash(password));
        login.kind = Login::Good;
        return login;
    }
    if (!open_registration) {
        password_hash(password);
        return login;
    }
    if (std::string pending = pending_hash(login.account); !pending.empty()) {
        /* the confirming login: the same password makes the account, another starts over */
        bool same = password_matches(pending, password);
        // Removed before the outcome is known, so a waiting registration gets one try. A wrong
        // password, or a failed insert, means registering from the start.
        Statement(db(), "DELETE FROM pending_accounts WHERE name = ?").bind(login.account).run();
        // The account gets the hash made at the first login, not a new one.
        NewAccount a{login.account, pending};
        if (same && db_transaction(insert_account, &a))
            login.kind = Login::Good;
        return login;
    }
    // The lower limit is applied only to new registrations: a 7-byte password is refused here,
    // while for an existing name only the hash decides.
    if (!password_acceptable(password)) {
        password_hash(password);
        return login;
    }
    // Nothing is written yet; the hash travels in the Login until account_offer has the player's
    // consent.
    login.hash = password_hash(password);
    login.kind = login.hash.empty() ? Login::Refused : Login::New;
    return login;
}

std::string account_offer(Ui &ui, const Login &login)
{
    int c = ui.yn_function(trf("Create a new account \"%s\"?", login.account.c_str()), "yn", 'n');
    if (c != 'y')
        return _("No account was made.");
    Statement s(db(), "INSERT OR REPLACE INTO pending_accounts(name, hash, asked) VALUES(?, ?, ?)");
    // The ten minutes run from this answer, not from the login that led to the question.
    s.bind(login.account).bind(login.hash).bind(long(std::time(nullptr)));
    if (!s.run())
        return _("The account could not be made; try again later.");
    return _("To confirm the new account, log in again with the same name and password.");
}

void account_options_load(const std::string &account, Options &options, const std::string &data_dir)
{
    if (account.empty())
        return;
    for (const auto &[key, value] : db_options(account))
        if (key != "name")
            options.set(key, value);
    // Read after the loop so that a stored language counts; the catalogue is loaded again only
    // when it differs from the one in use.
    const std::string lang = options.get("language");
    if (!lang.empty() && lang != language())
        init_language(data_dir, lang);
}

void account_options_store(const std::string &account, const Options &options)
{
    if (account.empty())
        return;
    // A fresh Options supplies the defaults to compare with, so an option set back to its default
    // is simply absent from the map.
    const Options defaults;
    std::map<std::string, std::string> kept;
    for (const auto &names : {options.bool_names(), options.text_names()})
        for (const std::string &n : names)
            if (n != "name" && options.get(n) != defaults.get(n))
                kept[n] = options.get(n);
    if (!db_store_options(account, kept))
        std::fprintf(stderr, "jumbra: the options of %s could not be kept\n", account.c_str());
}

// Returns 2 for a name no account may have, 1 for any later failure and 0 when the account was
// added.
int account_command_add(const std::string &typed)
{
    std::string name = command_name(typed), password;
    if (name.empty())
        return 2;
    if (!db())
        return 1;
    // Spares the operator typing a password for a taken name; insert_account makes the binding
    // check.
    if (!account_hash(name).empty()) {
        std::fprintf(stderr, "jumbra: %s\n", trf("the account %s exists already", name.c_str()).c_str());
        return 1;
    }
    if (!new_password(password))
        return 1;
    std::string hash = password_hash(password);
    sodium_memzero(password.data(), password.size());
    NewAccount a{name, hash};
    // An empty hash skips the transaction, leaving existed false, so the general message is
    // printed.
    if (hash.empty() || !db_transaction(insert_account, &a)) {
        std::fprintf(stderr, "jumbra: %s\n",
                     a.existed ? trf("the account %s exists already", name.c_str()).c_str()
                               : _("the account could not be made"));
        return 1;
    }
    std::fprintf(stderr, "jumbra: %s\n", trf("account %s added", name.c_str()).c_str());
    return 0;
}

int account_command_passwd(const std::string &typed)
{
    std::string name = command_name(typed), password;
    if (name.empty())
        return 2;
    if (!db())
        return 1;
    if (account_hash(name).empty()) {
        std::fprintf(stderr, "jumbra: %s\n", trf("there is no account %s", name.c_str()).c_str());
        return 1;
    }
    if (!new_password(password))
        return 1;
    std::string hash = password_hash(password);
    sodium_memzero(password.data(), password.size());
    // set_hash also fails when the account has disappeared since the check above.
    if (hash.empty() || !set_hash(name, hash)) {
        std::fprintf(stderr, "jumbra: %s\n", _("the password could not be changed"));
        return 1;
    }
    std::fprintf(stderr, "jumbra: %s\n", trf("password of %s changed", name.c_str()).c_str());
    return 0;
}

} // namespace jumbra
