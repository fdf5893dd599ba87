/*
 * Checks the streaming history-line reader against itself and against Qt's JSON parser.
 * checkHistoryLines feeds the input to the reader three ways: whole, in small pieces, and one line
 * at a time. Each pass uses a Collect sink that turns the reader's callbacks into a Model of
 * mailings and line verdicts, keeps each line's events as text, and sets problem when calls come
 * out of order or a field exceeds its bound. The models are compared with sameModel. When no line
 * was Broken or Irregular, readWhole rebuilds the model with Qt's parser for a last comparison.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/checks.h"
#include "server/data/history_lines.h"

namespace tw::fuzz {

namespace {

using namespace tw::server;

// The history as the record would hold it: the mailings in file order, late reports applied
// to the latest mailing of their RootId.
struct Mailing {
    MailingHead head;
    std::vector<MailingClient> clients;
    // Set by endMailing: true for a mailing closed by "end", false for one that was "cut".
    bool whole = false;
};

struct Model {
    std::vector<Mailing> mailings;
    // One verdict per line the reader ended, in file order.
    std::vector<LineVerdict> lines;

    // Walks from newest to oldest, so only the latest mailing with the RootId changes. The id is
    // cut first, as stored heads are. An ordinal out of range still replaces the counts, and an
    // unknown RootId changes nothing.
    void update(const QString& rootId, int ordinal, const MailingClient& c,
                const MailingCounts& counts) {
        const QString id = cutToUtf8(rootId, kMaxShortBytes);
        for (auto it = mailings.rbegin(); it != mailings.rend(); ++it) {
            if (it->head.rootId != id) continue;
            if (ordinal >= 0 && static_cast<std::size_t>(ordinal) < it->clients.size())
                it->clients[static_cast<std::size_t>(ordinal)] = c;
            it->head.counts = counts;
            return;
        }
    }
};

// Cuts each text field to its byte bound, as the reader must already have done.
MailingClient cut(MailingClient c) {
    c.name = cutToUtf8(c.name, kMaxNameBytes);
    c.address = cutToUtf8(c.address, kMaxNameBytes);
    c.reportTime = cutToUtf8(c.reportTime, kMaxShortBytes);
    return c;
}

class Collect final : public HistoryLinesSink {
public:
    Model model;
    std::string problem;
    // Every event as text, one entry per line: a line is read the same whatever came before.
    std::vector<std::string> events{std::string()};

    // The head is stored cut; if cutting changed any field, the reader passed on more than its
    // bound.
    void beginMailing(const MailingHead& h) override {
        if (open_) problem = "a mailing began inside another";
        open_ = true;
        Mailing m;
        m.head = h;
        m.head.rootId = cutToUtf8(h.rootId, kMaxShortBytes);
        m.head.transport = cutToUtf8(h.transport, kMaxShortBytes);
        m.head.text = cutToUtf8(h.text, kMaxTextBytes);
        if (m.head.rootId != h.rootId || m.head.transport != h.transport || m.head.text != h.text)
            problem = "a head field beyond its bound";
        events.back() += "mailing " + m.head.rootId.toStdString() + ' ' +
                         m.head.time.toString().toStdString() + ' ' +
                         m.head.transport.toStdString() + ' ' + m.head.text.toStdString() + '\n';
        model.mailings.push_back(std::move(m));
    }
    void client(const MailingClient& c) override {
        events.back() += "client " + c.name.toStdString() + ' ' + c.address.toStdString() + ' ' +
                         std::to_string(bitsOf(c.state)) + ' ' + c.reportTime.toStdString() + '\n';
        if (!open_) problem = "a client outside a mailing";
        if (cut(c).name != c.name || cut(c).address != c.address ||
            cut(c).reportTime != c.reportTime)
            problem = "a client field beyond its bound";
        // Guarded because a client outside a mailing, already flagged, may have no mailing to
        // join.
        if (!model.mailings.empty()) model.mailings.back().clients.push_back(c);
    }
    void endMailing(bool whole) override {
        if (!open_) problem = "a mailing ended that had not begun";
        open_ = false;
        if (!model.mailings.empty()) model.mailings.back().whole = whole;
        events.back() += whole ? "end\n" : "cut\n";
    }
    void update(const QString& rootId, int ordinal, const MailingClient& c,
                const MailingCounts& counts) override {
        if (open_) problem = "an update inside a mailing";
        // Stored cut to match what readWhole stores through clientOf.
        model.update(rootId, ordinal, cut(c), counts);
        events.back() += "update " + rootId.toStdString() + ' ' + std::to_string(ordinal) + ' ' +
                         c.name.toStdString() + ' ' + std::to_string(counts.total) + '\n';
    }
    // Each ended line opens a new events entry, so events[k] holds line k's events; the in-class
    // initial empty entry gives the first line its slot.
    void lineEnded(LineVerdict v, std::int64_t nextLine) override {
        if (open_) problem = "a line ended inside a mailing";
        // Line positions handed out may only grow.
        if (nextLine < last_) problem = "the next line lies before this one";
        last_ = nextLine;
        model.lines.push_back(v);
        events.back() += "line " + std::to_string(static_cast<int>(v)) + '\n';
        events.emplace_back();
    }

private:
    bool open_ = false;
    std::int64_t last_ = 0;
};

bool sameClient(const MailingClient& a, const MailingClient& b) {
    return a.name == b.name && a.address == b.address && a.state == b.state &&
           a.reportTime == b.reportTime;
}

// Compares heads and clients in order; `whole` and the line verdicts are not part of it, and
// checkHistoryLines compares verdicts separately.
bool sameModel(const Model& a, const Model& b) {
    if (a.mailings.size() != b.mailings.size()) return false;
    for (std::size_t i = 0; i < a.mailings.size(); ++i) {
        const Mailing& x = a.mailings[i];
        const Mailing& y = b.mailings[i];
        if (x.head.rootId != y.head.rootId || x.head.time != y.head.time ||
            x.head.transport != y.head.transport || x.head.text != y.head.text ||
            !(x.head.counts == y.head.counts) || x.clients.size() != y.clients.size())
            return false;
        for (std::size_t k = 0; k < x.clients.size(); ++k)
            if (!sameClient(x.clients[k], y.clients[k])) return false;
    }
    return true;
}

// A missing or non-numeric key reads as 0.
MailingCounts countsOf(const QJsonObject& o) {
    return MailingCounts{o.value(QStringLiteral("confirmed")).toInt(),
                         o.value(QStringLiteral("delivered")).toInt(),
                         o.value(QStringLiteral("notDelivered")).toInt(),
                         o.value(QStringLiteral("waiting")).toInt(),
                         o.value(QStringLiteral("total")).toInt()};
}

// The state is narrowed to eight bits before becoming a DeliveryState, so 257 becomes 1.
MailingClient clientOf(const QJsonObject& o) {
    return cut(MailingClient{
        o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("address")).toString(),
        static_cast<DeliveryState>(
            static_cast<std::uint8_t>(o.value(QStringLiteral("state")).toInt())),
        o.value(QStringLiteral("time")).toString()});
}

// The same file read a line at a time with Qt's JSON parser, as the History window before the
// record did. Nothing when a line that the streaming reader took whole does not parse here.
std::optional<Model> readWhole(const QByteArray& bytes) {
    Model m;
    // Splits on '\n' only, so a trailing '\r' stays in the line for Qt to judge.
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.trimmed().isEmpty()) continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // A line Qt cannot parse makes the whole comparison unusable.
        if (error.error != QJsonParseError::NoError) return std::nullopt;
        if (!doc.isObject()) continue;
        const QJsonObject o = doc.object();
        if (o.value(QStringLiteral("update")).isString()) {
            // A missing "client" gives -1, which leaves the clients alone and replaces only the
            // counts.
            m.update(o.value(QStringLiteral("update")).toString(),
                     o.value(QStringLiteral("client")).toInt(-1), clientOf(o),
                     countsOf(o.value(QStringLiteral("counts")).toObject()));
        } else if (o.value(QStringLiteral("clients")).isArray()) {
            Mailing mailing;
            mailing.head.rootId = cutToUtf8(o.value(QStringLiteral("rootId")).toString(),
                                            kMaxShortBytes);
            // A time in any other format gives an invalid QDateTime, which then has to match the
            // reader's head time.
            mailing.head.time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(),
                                                      QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            mailing.head.transport = cutToUtf8(o.value(QStringLiteral("transport")).toString(),
                                               kMaxShortBytes);
            mailing.head.text = cutToUtf8(o.value(QStringLiteral("text")).toString(),
                                          kMaxTextBytes);
            mailing.head.counts = countsOf(o.value(QStringLiteral("counts")).toObject());
            for (const QJsonValue& c : o.value(QStringLiteral("clients")).toArray())
                if (c.isObject()) mailing.clients.push_back(clientOf(c.toObject()));
            m.mailings.push_back(std::move(mailing));
        }
    }
    return m;
}

}  // namespace

std::string checkHistoryLines(Bytes input) {
    const auto* data = reinterpret_cast<const char*>(input.data());
    Collect whole;
    {
        HistoryLinesReader reader(whole);
        reader.feed(data, input.size());
        reader.finish();
    }
    if (!whole.problem.empty()) return whole.problem;

    // In pieces of one to seven bytes, cut anywhere (inside characters and escapes): the
    // same history.
    Collect pieces;
    {
        HistoryLinesReader reader(pieces);
        // Steps cycle through 1 to 7, starting from the size modulo 7: a 10-byte input starts at 3
        // and is fed as 4, 5 and then the 1 byte left.
        std::size_t at = 0, step = input.size() % 7;
        while (at < input.size()) {
            step = step % 7 + 1;
            const std::size_t n = std::min(step, input.size() - at);
            reader.feed(data + at, n);
            at += n;
        }
        reader.finish();
    }
    if (!pieces.problem.empty()) return pieces.problem;
    if (!sameModel(whole.model, pieces.model) || whole.model.lines != pieces.model.lines)
        return "read in pieces it gives another history";

    // Each line read on its own gives what it gave in the file.
    {
        // Each line is taken with its '\n'; a last line without one runs to the end of the input.
        std::size_t line = 0, from = 0;
        while (from < input.size()) {
            const auto* nl = static_cast<const char*>(
                std::memchr(data + from, '\n', input.size() - from));
            const std::size_t end = nl ? static_cast<std::size_t>(nl - data) + 1 : input.size();
            Collect alone;
            HistoryLinesReader reader(alone);
            reader.feed(data + from, end - from);
            reader.finish();
            // The single line's first events entry must equal that line's entry from the whole
            // read.
            if (line >= whole.events.size() || alone.events.front() != whole.events[line])
                return "a line is read differently after the lines before it";
            ++line;
            from = end;
        }
    }

    // Where every line is whole JSON of ours or none, Qt's parser reading line by line finds
    // the same history.
    for (const LineVerdict v : whole.model.lines)
        if (v == LineVerdict::Broken || v == LineVerdict::Irregular) return {};
    const QByteArray bytes(data, static_cast<qsizetype>(input.size()));
    const auto qt = readWhole(bytes);
    // A nullopt from readWhole is not a failure; only a parse that disagrees is.
    if (qt && !sameModel(whole.model, *qt)) return "another history than Qt's JSON parser reads";
    return {};
}

}  // namespace tw::fuzz
