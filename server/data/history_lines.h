#pragma once
// The reader of mailings.jsonl, the mailing history of the versions before history.sqlite:
// one JSON object per line, a mailing (its head, then its clients) or the update of a late
// report. It reads the file as a stream of pieces, never a line at a time, so that a line of
// gigabytes costs no more memory than a short one: texts and names are cut to the bounds
// below as they arrive, and clients are handed on one by one.
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/data/history.h"

namespace tw::server {

// What a stored field keeps at most, in UTF-8 bytes, cut at a character's end. A message is
// at most 500 characters; a longer text was never sent. Names and addresses have the bound of
// clients.xml.
inline constexpr std::size_t kMaxTextBytes = 8192;
inline constexpr std::size_t kMaxNameBytes = 4096;
inline constexpr std::size_t kMaxShortBytes = 64;  // RootId, times, transport
// The clients of one mailing kept at most: as many as the client tree can hold.
inline constexpr std::int64_t kMaxMailingClients = 2'097'152;

// `s` cut to at most `bytes` of UTF-8 at a character's end.
QString cutToUtf8(const QString& s, std::size_t bytes);

// A mailing as its line begins: everything before its clients.
struct MailingHead {
    QString rootId;
    QDateTime time;  // invalid when the line has none that reads
    QString transport;
    QString text;
    MailingCounts counts;
};

// How a line ended, for the caller's bookkeeping.
enum class LineVerdict : std::uint8_t {
    Mailing,    // a mailing, read to its end
    Update,     // a late report's update
    Ignored,    // well-formed JSON but neither (an empty line, another object, a number)
    Broken,     // not JSON, or cut short; a mailing whose clients had begun keeps them
    Irregular,  // a mailing or update with a key given twice, or head fields after the clients
};

class HistoryLinesSink {
public:
    virtual ~HistoryLinesSink() = default;
    // A mailing's clients begin; the head holds what came before them.
    virtual void beginMailing(const MailingHead& head) = 0;
    // The next client of the mailing begun (at most kMaxMailingClients of them).
    virtual void client(const MailingClient& client) = 0;
    // The mailing begun has ended; `whole` is false when its line was cut short or broken.
    virtual void endMailing(bool whole) = 0;
    // A late report: client `ordinal` of the latest mailing `rootId` now stands as `client`,
    // and the mailing's counts as `counts`.
    virtual void update(const QString& rootId, int ordinal, const MailingClient& client,
                        const MailingCounts& counts) = 0;
    // A line has ended; the next one begins at byte `nextLine` of the file.
    virtual void lineEnded(LineVerdict verdict, std::int64_t nextLine) = 0;
};

class HistoryLinesReader {
public:
    // `offset` is where in the file the first byte fed lies (a resumed import).
    explicit HistoryLinesReader(HistoryLinesSink& sink, std::int64_t offset = 0);
    ~HistoryLinesReader();
    HistoryLinesReader(const HistoryLinesReader&) = delete;
    HistoryLinesReader& operator=(const HistoryLinesReader&) = delete;

    // The next bytes of the file; a piece may end anywhere, inside a line or a character.
    void feed(const char* data, std::size_t size);
    // The end of the file: a last line without its line feed ends here.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tw::server
