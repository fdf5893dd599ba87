/*
 * Builds the exported forms of a mailing record: its JSON line (head, client objects, closing
 * brackets), the update line of a late report, and CSV text with a header row and one row per
 * client. Every JSON string goes through tw::appendJsonString. Counts come from the clients'
 * states through MailingCounts::add, which remove undoes. The piece functions let a caller write a
 * mailing's line client by client, and mailingLine joins the same pieces, so both ways give the
 * same bytes.
 */
#include "server/data/history.h"

#include "common/text.h"

namespace tw::server {

namespace {

// Local time to the second with no zone; history_lines.cpp parses time stamps back with this same
// format.
constexpr char kTimeFormat[] = "yyyy-MM-ddTHH:mm:ss";
// Where the head of a mailing's line ends.
constexpr char kClientsKey[] = ",\"clients\":[";

// The word written as "outcome" beside the numeric state; a state outside the five named ones
// gives "other".
const char* outcomeToken(DeliveryState state) {
    switch (state) {
        case DeliveryState::None:
            return "noNews";
        case DeliveryState::Delivered:
            return "delivered";
        case DeliveryState::Confirmed:
            return "confirmed";
        case DeliveryState::NotDelivered:
            return "notDelivered";
        case DeliveryState::Active:
            return "answered";
    }
    return "other";
}

void appendString(QByteArray& out, const QString& s) {
    std::string json;
    tw::appendJsonString(json, s.toStdString());
    out.append(json.data(), static_cast<qsizetype>(json.size()));
}

// Writes the "counts" member without a leading comma; the caller places the separator.
void appendCounts(QByteArray& out, const MailingCounts& c) {
    out += "\"counts\":{\"confirmed\":" + QByteArray::number(c.confirmed) +
           ",\"delivered\":" + QByteArray::number(c.delivered) +
           ",\"notDelivered\":" + QByteArray::number(c.notDelivered) +
           ",\"waiting\":" + QByteArray::number(c.waiting) +
           ",\"total\":" + QByteArray::number(c.total) + '}';
}

// The client's members without braces, shared by a client object in a mailing line and by the flat
// update line. The state is written twice: as its raw bits and as its outcome word.
void appendClientFields(QByteArray& out, const MailingClient& c) {
    out += "\"name\":";
    appendString(out, c.name);
    out += ",\"address\":";
    appendString(out, c.address);
    out += ",\"state\":" + QByteArray::number(bitsOf(c.state)) + ",\"outcome\":\"" +
           outcomeToken(c.state) + "\",\"time\":";
    appendString(out, c.reportTime);
}

}  // namespace

// Active, and any state not named here, counts only in total, so total can exceed the sum of the
// other four: one Active and one Confirmed client give total 2, confirmed 1.
void MailingCounts::add(DeliveryState state) {
    ++total;
    switch (state) {
        case DeliveryState::None:
            ++waiting;
            break;
        case DeliveryState::Delivered:
            ++delivered;
            break;
        case DeliveryState::Confirmed:
            ++confirmed;
            break;
        case DeliveryState::NotDelivered:
            ++notDelivered;
            break;
        default:
            break;
    }
}

// Must get a state that add was given; removing one that was never added drives the counters
// negative.
void MailingCounts::remove(DeliveryState state) {
    --total;
    switch (state) {
        case DeliveryState::None:
            --waiting;
            break;
        case DeliveryState::Delivered:
            --delivered;
            break;
        case DeliveryState::Confirmed:
            --confirmed;
            break;
        case DeliveryState::NotDelivered:
            --notDelivered;
            break;
        default:
            break;
    }
}

// Recomputed from the clients on every call; nothing is cached.
MailingCounts MailingRecord::counts() const {
    MailingCounts c;
    for (const auto& client : clients) c.add(client.state);
    return c;
}

// The head ends with the opening of the clients array; the caller must append the client objects,
// comma-separated, and then kMailingLineEnd.
QByteArray mailingLineHead(const QString& rootId, const QDateTime& time, const QString& transport,
                           const QString& text, const MailingCounts& counts) {
    QByteArray out = "{\"rootId\":";
    appendString(out, rootId);
    out += ",\"time\":";
    appendString(out, time.toLocalTime().toString(QString::fromLatin1(kTimeFormat)));
    out += ",\"transport\":";
    appendString(out, transport);
    out += ",\"text\":";
    appendString(out, text);
    out += ',';
    appendCounts(out, counts);
    out += kClientsKey;
    return out;
}

QByteArray mailingLineClient(const MailingClient& client) {
    QByteArray out = "{";
    appendClientFields(out, client);
    out += '}';
    return out;
}

QByteArray mailingLine(const MailingRecord& m) {
    QByteArray out = mailingLineHead(m.rootId, m.time, m.transport, m.text, m.counts());
    // Only a capacity guess of 96 bytes per client; a longer line simply grows.
    out.reserve(out.size() + static_cast<qsizetype>(m.clients.size()) * 96);
    for (std::size_t i = 0; i < m.clients.size(); ++i) {
        if (i) out += ',';
        out += mailingLineClient(m.clients[i]);
    }
    out += kMailingLineEnd;
    return out;
}

// One flat object keyed by "update" rather than "rootId", so a reader can tell it from a mailing
// line; `counts` are the mailing's totals after the report.
QByteArray lateReportLine(const QString& rootId, int ordinal, const MailingClient& client,
                          const MailingCounts& counts) {
    QByteArray out = "{\"update\":";
    appendString(out, rootId);
    out += ",\"client\":" + QByteArray::number(ordinal) + ',';
    appendClientFields(out, client);
    out += ',';
    appendCounts(out, counts);
    out += "}\n";
    return out;
}

QString stateWord(DeliveryState state, const InterfaceTexts& texts) {
    switch (state) {
        case DeliveryState::None:
            return texts[Text::NoNews];
        case DeliveryState::Delivered:
            return texts[Text::Delivered];
        case DeliveryState::Confirmed:
            return texts[Text::Confirmed];
        case DeliveryState::NotDelivered:
            return texts[Text::NotDelivered];
        case DeliveryState::Active:
            return texts[Text::Answered];
    }
    // A state without a word shows its number.
    return QString::number(bitsOf(state));
}

// The apostrophe comes first, then quoting doubles any quote marks and wraps the field, so "-5,x"
// becomes "'-5,x" and then "\"'-5,x\"", with the apostrophe inside the quotes.
QByteArray csvField(QString s) {
    if (!s.isEmpty() && QStringLiteral("=+-@\t\r").contains(s.front())) s.prepend(u'\'');
    if (s.contains(u',') || s.contains(u'"') || s.contains(u'\n') || s.contains(u'\r')) {
        s.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        s = u'"' + s + u'"';
    }
    return s.toUtf8();
}

// The column order must match csvRow.
QByteArray csvHeader(const InterfaceTexts& texts) {
    return csvField(texts[Text::ScanName]) + ',' + csvField(texts[Text::ScanAddress]) + ',' +
           csvField(texts[Text::HistoryState]) + ',' + csvField(texts[Text::HistoryReportTime]) +
           "\r\n";
}

QByteArray csvRow(const MailingClient& c, const InterfaceTexts& texts) {
    return csvField(c.name) + ',' + csvField(c.address) + ',' +
           csvField(stateWord(c.state, texts)) + ',' + csvField(c.reportTime) + "\r\n";
}

// Holds only the header row and one row per client; the mailing's own time, text and transport are
// not written.
QByteArray mailingCsv(const MailingRecord& m, const InterfaceTexts& texts) {
    QByteArray out = csvHeader(texts);
    for (const auto& c : m.clients) out += csvRow(c, texts);
    return out;
}

}  // namespace tw::server
