/*
 * Keeps one SQLite connection per process and runs the changes to it in transactions. A first call
 * of db() opens the file, sets the connection up and brings the schema up to date through the same
 * db_transaction that callers use; later calls return the cached handle while process and path
 * stay the same. Statement wraps prepare, bind, step and finalise and remembers a failure, so a
 * chain of binds needs one check at its end. The option functions at the bottom show the pattern:
 * read with a Statement on db(), write with a callback handed to db_transaction.
 */
#include "db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace jumbra {

namespace {

/* Each step takes the schema from the version before it to its own number
 * (its index + 1). Append, never change one that has shipped. */
const char *const migrations[] = {
    /* 1: accounts, options, scores and the score files already taken in */
    "CREATE TABLE accounts(name TEXT PRIMARY KEY, hash TEXT NOT NULL, created INTEGER NOT NULL);"
    "CREATE TABLE pending_accounts(name TEXT PRIMARY KEY, hash TEXT NOT NULL, asked INTEGER NOT NULL);"
    "CREATE TABLE options(account TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
    "                     PRIMARY KEY(account, key));"
    "CREATE TABLE scores(id INTEGER PRIMARY KEY, board TEXT NOT NULL, account TEXT NOT NULL,"
    "                    hero TEXT NOT NULL, role TEXT NOT NULL, points INTEGER NOT NULL,"
    "                    depth INTEGER NOT NULL, level INTEGER NOT NULL, turns INTEGER NOT NULL,"
    "                    ended TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX scores_best ON scores(board, points DESC, id);"
    "CREATE TABLE imported(source TEXT PRIMARY KEY, at INTEGER NOT NULL);",
    /* 2: the archive's index, what the watch list and the site look up */
    "CREATE TABLE archive(id INTEGER PRIMARY KEY, account TEXT NOT NULL, hero TEXT NOT NULL,"
    "                     role TEXT NOT NULL, level INTEGER NOT NULL, turns INTEGER NOT NULL,"
    "                     how TEXT NOT NULL, at INTEGER NOT NULL, dump TEXT NOT NULL UNIQUE,"
    "                     recording TEXT NOT NULL);"
    "CREATE INDEX archive_newest ON archive(at DESC, id DESC);",
};
// Counted from the table, so appending a migration raises it by itself: two entries make version
// 2.
constexpr int SCHEMA_VERSION = int(sizeof migrations / sizeof migrations[0]);

/* Writers queue behind each other this long before one gives up. */
constexpr int BUSY_MS = 30000;

// The cached handle counts as ours only while conn_pid is this process; db() also wants conn_path
// to match.
sqlite3 *conn;
pid_t conn_pid;
std::string conn_path;

// sqlite3_errmsg tells of the latest call on d, so call this before using the connection again.
void complain(const char *what, sqlite3 *d)
{
    std::fprintf(stderr, "jumbra: the database %s: %s: %s\n", conn_path.c_str(), what,
                 d ? sqlite3_errmsg(d) : "out of memory");
}

// A new database answers 0, which keeps -1 free for a failure.
int user_version(sqlite3 *d)
{
    Statement s(d, "PRAGMA user_version");
    return s.step() ? int(s.number(0)) : -1;
}

// Runs under the write lock of db_transaction: a second process starting at the same time waits,
// then reads the new version and has nothing to do.
bool migrate(sqlite3 *d, void *)
{
    const int have = user_version(d);
    if (have < 0)
        return false;
    if (have >= SCHEMA_VERSION)
        return true; /* up to date, or a newer server's: left as it is */
    // Entry v leads from version v to v + 1, so a database at 1 runs just migrations[1].
    for (int v = have; v < SCHEMA_VERSION; ++v)
        if (sqlite3_exec(d, migrations[v], nullptr, nullptr, nullptr) != SQLITE_OK) {
            complain("cannot bring the schema up to date", d);
            return false;
        }
    std::string set = "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION);
    return sqlite3_exec(d, set.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3 *open_db(const std::string &path)
{
    char *dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    /* it holds password hashes: only ours to read (the -wal and -shm files follow it) */
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The descriptor served to create the file with its mode; if that failed, the open below
    // reports it.
    if (fd >= 0)
        close(fd);
    sqlite3 *d = nullptr;
    if (sqlite3_open_v2(path.c_str(), &d, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        complain("cannot be opened", d);
        // A failed open usually still hands out a handle that must be closed; closing null does
        // nothing.
        sqlite3_close(d);
        return nullptr;
    }
    sqlite3_busy_timeout(d, BUSY_MS);
    /* a score once told to the player is on the disk */
    sqlite3_exec(d, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", nullptr,
                 nullptr, nullptr);
    return d;
}

} // namespace

std::string state_dir()
{
    // An empty variable counts as unset. "/a:/b" gives "/a"; without a colon the whole value is
    // taken.
    if (const char *state = g_getenv("STATE_DIRECTORY"); state && *state) {
        std::string first = state;
        return first.substr(0, first.find(':')); /* systemd lists one per StateDirectory= entry */
    }
    const char *xdg = g_getenv("XDG_DATA_HOME");
    return std::string(xdg && *xdg ? xdg : g_get_user_data_dir()) + "/jumbra";
}

std::string db_path()
{
    return state_dir() + "/jumbra.db";
}

sqlite3 *db()
{
    const std::string path = db_path();
    if (conn && conn_pid == getpid() && conn_path == path)
        return conn;
    /* one inherited from the parent is the parent's: never used, never closed here */
    if (conn && conn_pid == getpid())
        sqlite3_close(conn);
    conn = nullptr;
    // Set before opening, because complain() prints it.
    conn_path = path;
    sqlite3 *d = open_db(path);
    if (!d)
        return nullptr;
    // Both must be set before the migration: db_transaction would otherwise call db() again,
    // without end.
    conn = d;
    conn_pid = getpid();
    if (!db_transaction(migrate, nullptr)) {
        sqlite3_close(d);
        conn = nullptr;
    }
    return conn;
}

// A handle inherited over fork is forgotten here but not closed.
void db_close()
{
    if (conn && conn_pid == getpid())
        sqlite3_close(conn);
    conn = nullptr;
}

int db_schema_version()
{
    sqlite3 *d = db();
    return d ? user_version(d) : -1;
}

// fn must not begin a transaction of its own, as SQLite does not nest BEGIN.
bool db_transaction(bool (*fn)(sqlite3 *, void *), void *arg)
{
    sqlite3 *d = conn && conn_pid == getpid() ? conn : db();
    if (!d)
        return false;
    /* the write lock first, so that what fn reads stays true until the commit */
    if (sqlite3_exec(d, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        complain("is busy", d);
        return false;
    }
    if (fn(d, arg) && sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    // Needed after a failed COMMIT too, which can leave the transaction open.
    sqlite3_exec(d, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// Accepts a null connection, so db() can be passed unchecked; step() and run() then return false.
Statement::Statement(sqlite3 *d, const char *sql)
{
    if (!d || sqlite3_prepare_v2(d, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        if (d)
            complain("cannot prepare a statement", d);
        stmt_ = nullptr;
    }
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

// SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be bound.
Statement &Statement::bind(const std::string &text)
{
    if (stmt_ &&
        sqlite3_bind_text(stmt_, next_++, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        failed_ = true;
    return *this;
}

Statement &Statement::bind(long long number)
{
    if (stmt_ && sqlite3_bind_int64(stmt_, next_++, number) != SQLITE_OK)
        failed_ = true;
    return *this;
}

// False means the end or an error; run() tells the two apart.
bool Statement::step()
{
    if (!stmt_ || failed_)
        return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        complain("a statement failed", sqlite3_db_handle(stmt_));
        failed_ = true;
    }
    return false;
}

bool Statement::run()
{
    while (step()) {
    }
    return stmt_ && !failed_;
}

// Valid after step() returned true. NULL reads as "", and the byte count keeps embedded zero
// bytes.
std::string Statement::text(int col) const
{
    const unsigned char *t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char *>(t), size_t(sqlite3_column_bytes(stmt_, col))) : "";
}

long long Statement::number(int col) const
{
    return sqlite3_column_int64(stmt_, col);
}

/* ---- options ---- */

std::map<std::string, std::string> db_options(const std::string &account)
{
    // An unreadable database and an account without options both give an empty map.
    std::map<std::string, std::string> out;
    Statement s(db(), "SELECT key, value FROM options WHERE account = ?");
    s.bind(account);
    while (s.step())
        out[s.text(0)] = s.text(1);
    return out;
}

namespace {
// Holds references, so it must not outlive the db_store_options call that fills it.
struct OptionsWrite {
    const std::string &account;
    const std::map<std::string, std::string> &options;
};

bool write_options(sqlite3 *d, void *arg)
{
    auto *w = static_cast<OptionsWrite *>(arg);
    // Deleting first drops keys missing from the new set and makes room for those kept, which the
    // primary key would refuse. A later failure rolls this back too.
    if (!Statement(d, "DELETE FROM options WHERE account = ?").bind(w->account).run())
        return false;
    for (const auto &[key, value] : w->options)
        if (!Statement(d, "INSERT INTO options(account, key, value) VALUES(?, ?, ?)")
                 .bind(w->account)
                 .bind(key)
                 .bind(value)
                 .run())
            return false;
    return true;
}
} // namespace

bool db_store_options(const std::string &account, const std::map<std::string, std::string> &options)
{
    OptionsWrite w{account, options};
    return db_transaction(write_options, &w);
}

} // namespace jumbra
