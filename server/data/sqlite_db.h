#pragma once
// A thin owner of a SQLite connection and its statements, for the mailing record. Errors are
// results, never exceptions: every step says whether it worked, and the connection keeps the
// last error's code and text for the caller to judge.
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tw::server::sql {

class Statement;

class Database {
public:
    enum class Mode { ReadWrite, Reader };

    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (ReadWrite: creating) the file. A Reader never writes and never creates; it
    // waits at most `busyMs` for a lock.
    bool open(const std::filesystem::path& file, Mode mode, int busyMs);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // Runs statements that return no rows.
    bool exec(const char* sql);
    // The first column of the first row of `sql`, or nothing.
    std::optional<std::int64_t> integer(const char* sql);

    bool begin() { return exec("BEGIN IMMEDIATE"); }
    bool commit() { return exec("COMMIT"); }
    void rollback();

    std::int64_t lastInsertId() const;
    int lastCode() const { return code_; }         // the primary result code of the last step
    QString lastError() const { return error_; }  // its text
    void noteError(int code);

    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    int code_ = 0;
    QString error_;
};

// A prepared statement, reset and cleared by each bind round.
class Statement {
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& reset();
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const QString& text);
    Statement& bindNull(int index);
    Statement& bind(int index, std::optional<std::int64_t> value) {
        return value ? bind(index, *value) : bindNull(index);
    }

    // One step: true while a row is there. A failure ends the rows and is noted in the
    // database (lastCode, lastError); done() tells whether the last step ended well.
    bool next();
    // Runs a statement that returns no rows; true when it worked.
    bool run();
    bool failed() const { return failed_; }

    std::int64_t integer(int column) const;
    bool isNull(int column) const;
    QString text(int column) const;

private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool failed_ = false;
};

// The primary result codes the record tells apart.
bool isBusy(int code);      // locked by another connection
bool isDamaged(int code);   // corrupt, or no database at all

}  // namespace tw::server::sql
