/*
 * Wraps a SQLite connection and its prepared statements so that every failure becomes a return
 * value plus a remembered code and message on the Database. A Statement borrows its Database and
 * reports each failed prepare or step back through Database::noteError. lastCode() and lastError()
 * therefore describe the most recent failure from either class. The primary result code kept there
 * is what isBusy and isDamaged sort into "locked, try later" and "damaged, set aside".
 */
#include "server/data/sqlite_db.h"

#include <sqlite3.h>

namespace tw::server::sql {

Database::~Database() { close(); }

bool Database::open(const std::filesystem::path& file, Mode mode, int busyMs) {
    // Closing first lets the same object be reopened without leaking the previous handle.
    close();
    const int flags = mode == Mode::ReadWrite
                          ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX
                          // Opened for writing without creating, so that a reader shares the
                          // write-ahead log's index with the writer; it never writes.
                          : SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    // SQLite can hand back a handle even when opening fails. The error is noted before close() so
    // the connection's own message is still there to read; close() then frees that handle.
    const int rc = sqlite3_open_v2(file.string().c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        noteError(rc);
        close();
        return false;
    }
    // Asks for primary result codes only; noteError masks to the low byte anyway, so callers
    // compare against primary codes either way.
    sqlite3_extended_result_codes(db_, 0);
    // A step that meets another connection's lock retries for up to busyMs milliseconds before
    // failing with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, busyMs);
    if (mode == Mode::Reader) exec("PRAGMA query_only = 1");
    // A successful open wipes any error left from an earlier connection.
    code_ = SQLITE_OK;
    error_.clear();
    return true;
}

void Database::close() {
    // sqlite3_close_v2 defers the real close until every statement on the handle is finalized, so
    // a Statement outliving this call does not block it.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Database::noteError(int code) {
    // Keeps only the primary code. For example, SQLITE_BUSY_SNAPSHOT (517) masks to 5, which is
    // SQLITE_BUSY.
    code_ = code & 0xFF;
    // Uses the connection's own message when it has a current error, and otherwise the generic
    // text for the code, as when opening failed before any handle existed.
    error_ = db_ && sqlite3_errcode(db_) != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(db_))
                                                      : QString::fromUtf8(sqlite3_errstr(code));
}

bool Database::exec(const char* sql) {
    // With no connection it fails without noting anything, so lastCode() keeps whatever it held
    // before.
    if (!db_) return false;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        noteError(rc);
        return false;
    }
    return true;
}

std::optional<std::int64_t> Database::integer(const char* sql) {
    Statement s(*this, sql);
    // A statement that failed to prepare, a query with no rows and a NULL first column all give
    // nullopt alike.
    if (!s.ok() || !s.next() || s.isNull(0)) return std::nullopt;
    return s.integer(0);
}

void Database::rollback() {
    // Rolls back only while a transaction is open, so it is harmless after a failed BEGIN or after
    // a COMMIT. Its own failure is not recorded.
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Database::lastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

Statement::Statement(Database& db, const char* sql) : db_(db) {
    if (!db.handle()) {
        failed_ = true;
        return;
    }
    // The statement is meant to be reset and rebound rather than prepared again, hence the
    // persistent hint.
    const int rc = sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_,
                                      nullptr);
    if (rc != SQLITE_OK) {
        db_.noteError(rc);
        stmt_ = nullptr;
        failed_ = true;
    }
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

// Clears failed_ as well, so a statement whose step failed can be run again. One that never
// prepared stays failed.
Statement& Statement::reset() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    failed_ = stmt_ == nullptr;
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, const QString& text) {
    if (stmt_) {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed
        // at the end of this block.
        sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (stmt_) sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::next() {
    // After a failure, no further step is taken until reset().
    if (!stmt_ || failed_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // SQLITE_DONE ends the rows without counting as a failure.
    if (rc != SQLITE_DONE) {
        failed_ = true;
        db_.noteError(rc);
    }
    return false;
}

bool Statement::run() {
    // A statement that already failed is not stepped and reports false until reset().
    next();
    const bool ok = !failed_;
    // Resetting after the single step lets the same statement be run again; the bindings stay in
    // place.
    if (stmt_) sqlite3_reset(stmt_);
    return ok;
}

std::int64_t Statement::integer(int column) const {
    // Reads the current row, so it is meaningful only after next() returned true.
    return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

bool Statement::isNull(int column) const {
    return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

QString Statement::text(int column) const {
    if (!stmt_) return {};
    // The text is fetched before its byte count, the order SQLite asks for. Using the count keeps
    // embedded NUL characters, and a NULL column gives a null QString.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return p ? QString::fromUtf8(p, n) : QString();
}

bool isBusy(int code) {
    // Masks as noteError does, so both raw extended codes and lastCode() values are accepted.
    code &= 0xFF;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool isDamaged(int code) {
    code &= 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace tw::server::sql
