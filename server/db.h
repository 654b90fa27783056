/* The one SQLite database of what a server's games share: accounts, their
 * options, the scores. Every game process opens its own connection (never
 * one inherited over fork); WAL lets them read while one writes, a busy
 * timeout makes writers queue instead of failing, and each change is one
 * transaction, so a process killed in the middle leaves the last commit. */
#ifndef JUMBRA_DB_H
#define JUMBRA_DB_H

#include <map>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace jumbra {

/* Where the server keeps its state: $STATE_DIRECTORY (its first entry,
 * under systemd), else $XDG_DATA_HOME/jumbra, else ~/.local/share/jumbra. */
std::string state_dir();

/* state_dir()/jumbra.db */
std::string db_path();

/* This process's connection to db_path(), opened (and the schema brought
 * up to date) on first use; null with a line in the log when it cannot be. */
sqlite3 *db();

/* Closes this process's connection, if it has one (the next use opens it
 * again): what a process does before it forks children that use their own. */
void db_close();

/* The schema's version after the migrations (PRAGMA user_version). */
int db_schema_version();

/* Runs fn inside BEGIN IMMEDIATE ... COMMIT (rolled back when fn returns
 * false or a statement fails); false when nothing was committed. */
bool db_transaction(bool (*fn)(sqlite3 *, void *), void *arg);

/* One prepared statement with its values bound in order, stepped through
 * by the caller; finalised when it goes. */
class Statement {
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool ok() const { return stmt_ != nullptr; }
    Statement &bind(const std::string &text);
    Statement &bind(long long number);
    /* true while there is a row */
    bool step();
    /* done: true when the statement ran to its end without an error */
    bool run();
    std::string text(int col) const;
    long long number(int col) const;

private:
    sqlite3_stmt *stmt_ = nullptr;
    int next_ = 1;
    bool failed_ = false;
};

/* ---- options kept per account ---- */

std::map<std::string, std::string> db_options(const std::string &account);
/* Replaces the account's options with these. */
bool db_store_options(const std::string &account, const std::map<std::string, std::string> &options);

} // namespace jumbra

#endif
