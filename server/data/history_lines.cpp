/*
 * Reads the mailing record's JSON lines as a stream with Boost.JSON's event parser, building no
 * document, and hands what it finds to a HistoryLinesSink: beginMailing with the head, client per
 * client object, endMailing, or update for a late report line, and lineEnded with a verdict and
 * the next line's offset for every line. HistoryLinesReader::feed splits the input at line feeds,
 * Impl::take passes each piece to the parser, and endLine completes the line and resets parser and
 * handler. Handler keeps a stack of Frames telling what each open container is to us, and Fields
 * per object collecting strings cut to bounds and numbers as ints. A mailing's head is read when
 * its clients array opens, so head fields must come before it; later ones make the line Irregular.
 */
#include "server/data/history_lines.h"

#include <boost/json/basic_parser_impl.hpp>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace tw::server {

namespace {

namespace json = boost::json;

// Must match the format history.cpp writes time stamps in.
constexpr char kTimeFormat[] = "yyyy-MM-ddTHH:mm:ss";
// Deeper JSON than any line of ours is broken; the bound also keeps the parser's stack small.
constexpr std::size_t kMaxDepth = 64;
// A longer key, however its parts arrive, is marked as overflowing and then taken for Key::Other.
constexpr std::size_t kMaxKeyBytes = 16;  // longer than every key of ours

// The length of the longest prefix of `s` (at most `limit` bytes) that ends at a character's
// end: a continuation byte is never the first one left out.
std::size_t utf8Prefix(std::string_view s, std::size_t limit) {
    // Steps back while the first byte left out is a continuation byte: "aé" (61 C3 A9) with limit
    // 2 finds A9 at index 2, steps to 1, where C3 starts a character, and returns 1, leaving "a".
    if (s.size() <= limit) return s.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// A whole number that fits an int, as QJsonValue::toInt() takes it; anything else is none,
// and the reader of the field puts its default in, as there.
std::optional<int> wholeNumber(double d) {
    // 3.0 gives 3; 3.5, 1e10, infinity and NaN give none.
    if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(d);
}

// The fields that matter, wherever they stand; every other key is passed over.
enum class Key : std::uint8_t {
    Other,
    RootId,
    Time,
    Transport,
    Text,
    Counts,
    Clients,
    Update,
    Client,
    Name,
    Address,
    State,
    Confirmed,
    Delivered,
    NotDelivered,
    Waiting,
    Total,
    Count  // the number of keys
};

// A linear, exact and case-sensitive match over the sixteen names; any other key is Other.
Key keyOf(std::string_view k) {
    static constexpr std::pair<std::string_view, Key> kKeys[] = {
        {"rootId", Key::RootId},
        {"time", Key::Time},
        {"transport", Key::Transport},
        {"text", Key::Text},
        {"counts", Key::Counts},
        {"clients", Key::Clients},
        {"update", Key::Update},
        {"client", Key::Client},
        {"name", Key::Name},
        {"address", Key::Address},
        {"state", Key::State},
        {"confirmed", Key::Confirmed},
        {"delivered", Key::Delivered},
        {"notDelivered", Key::NotDelivered},
        {"waiting", Key::Waiting},
        {"total", Key::Total},
    };
    for (const auto& [name, key] : kKeys)
        if (name == k) return key;
    return Key::Other;
}

// What a container is to us.
enum class Where : std::uint8_t { Line, Counts, ClientList, ClientItem, Ignored };

// One per open container; key goes back to Other once its value ends, so a later value is never
// taken for an earlier key.
struct Frame {
    Where where = Where::Ignored;
    Key key = Key::Other;  // the key whose value comes next (objects)
};

// The fields of one object as they arrive: strings cut to their bounds, numbers as ints.
struct Fields {
    // Indexed by Key. isString tells a string value from a missing or non-string one; numbers
    // holds none for a value that is no whole int; seen marks a key of ours that appeared, which
    // lets duplicates be caught.
    std::array<std::string, static_cast<std::size_t>(Key::Count)> strings;
    std::array<std::optional<int>, static_cast<std::size_t>(Key::Count)> numbers{};
    std::array<bool, static_cast<std::size_t>(Key::Count)> isString{};
    std::array<bool, static_cast<std::size_t>(Key::Count)> seen{};
    void clear() {
        for (auto& s : strings) s.clear();
        numbers.fill(std::nullopt);
        isString.fill(false);
        seen.fill(false);
    }
    // A null QString unless the key's last value was a string.
    QString text(Key k) const {
        const auto i = static_cast<std::size_t>(k);
        return isString[i] ? QString::fromUtf8(strings[i].data(),
                                               static_cast<qsizetype>(strings[i].size()))
                           : QString();
    }
    // `fallback` is used when the value is missing or not a whole int.
    int number(Key k, int fallback = 0) const {
        return numbers[static_cast<std::size_t>(k)].value_or(fallback);
    }
};

// Byte bounds for kept strings; keys with no bound of their own get kMaxShortBytes.
std::size_t boundOf(Key k) {
    switch (k) {
        case Key::Text:
            return kMaxTextBytes;
        case Key::Name:
        case Key::Address:
            return kMaxNameBytes;
        default:
            return kMaxShortBytes;
    }
}

// Each missing or non-int count is 0.
MailingCounts countsOf(const Fields& f) {
    MailingCounts c;
    c.confirmed = f.number(Key::Confirmed);
    c.delivered = f.number(Key::Delivered);
    c.notDelivered = f.number(Key::NotDelivered);
    c.waiting = f.number(Key::Waiting);
    c.total = f.number(Key::Total);
    return c;
}

MailingClient clientOf(const Fields& f) {
    MailingClient c;
    c.name = f.text(Key::Name);
    c.address = f.text(Key::Address);
    // The number is narrowed to 8 bits, so 257 gives the state with bits 1 and -1 gives 255;
    // "time" becomes the report time.
    c.state = static_cast<DeliveryState>(static_cast<std::uint8_t>(f.number(Key::State)));
    c.reportTime = f.text(Key::Time);
    return c;
}

// The parser's events turned into mailings and updates for the sink.
class Handler {
public:
    // No parser limits on sizes; kept strings are bounded by appendString instead, and discarded
    // ones are never stored.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    explicit Handler(HistoryLinesSink& sink) : sink_(sink) {}

    // Before each line.
    void clear() {
        // Called before every line; also clears state a line cut inside a key or string left
        // behind.
        depth_ = 0;
        line_.clear();
        counts_.clear();
        item_.clear();
        countsSeen_ = {};
        mailing_ = false;
        irregular_ = false;
        clients_ = 0;
        finished_ = LineVerdict::Ignored;
        // A line cut inside a key or a string leaves nothing for the next one.
        key_.clear();
        keyOverflow_ = false;
        target_ = nullptr;
        stringFields_ = nullptr;
    }
    bool mailingOpen() const { return mailing_; }
    // A mailing begun on a line that then breaks is closed with endMailing(false), so the sink can
    // drop it.
    void cutShort() {
        if (!mailing_) return;
        mailing_ = false;
        sink_.endMailing(false);
    }
    LineVerdict verdict() const { return finished_; }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    // Depth 0 is the line itself; an object under the line's "counts" key is the counts; an object
    // in the clients list is a client. Everything else, and all inside it, is Ignored.
    bool on_object_begin(json::error_code&) {
        Where where = Where::Ignored;
        if (depth_ == 0) {
            where = Where::Line;
        } else {
            const Frame& up = frames_[depth_ - 1];
            if (up.where == Where::Line && up.key == Key::Counts) {
                where = Where::Counts;
                // Counts that arrive once the clients began cannot reach the head already given to
                // the sink.
                if (mailing_) irregular_ = true;  // counts after the clients
                counts_.clear();
            } else if (up.where == Where::ClientList) {
                where = Where::ClientItem;
                item_.clear();
            }
        }
        push(where);
        return true;
    }

    // Clients beyond kMaxMailingClients are dropped without a mark; a closed counts object
    // replaces countsSeen_, so the last one wins.
    bool on_object_end(std::size_t, json::error_code&) {
        const Where where = frames_[depth_ - 1].where;
        pop();
        if (where == Where::ClientItem) {
            if (mailing_ && clients_ < kMaxMailingClients) {
                ++clients_;
                sink_.client(clientOf(item_));
            }
        } else if (where == Where::Counts) {
            countsSeen_ = countsOf(counts_);
        } else if (where == Where::Line) {
            finishLine();
        }
        return true;
    }

    bool on_array_begin(json::error_code&) {
        Where where = Where::Ignored;
        if (depth_ > 0) {
            const Frame& up = frames_[depth_ - 1];
            // Only the first "clients" array directly in the line opens a mailing, and only if no
            // "update" string came before; a second clients array is Ignored.
            if (up.where == Where::Line && up.key == Key::Clients && !mailing_ &&
                !isString(line_, Key::Update)) {
                where = Where::ClientList;
                beginMailing();
            }
        }
        push(where);
        return true;
    }

    bool on_array_end(std::size_t, json::error_code&) {
        pop();
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        appendKey(s);
        return true;
    }
    // A second value for the same key of ours in one object marks the line Irregular; the later
    // value replaces the earlier.
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        appendKey(s);
        Frame& f = frames_[depth_ - 1];
        f.key = keyOverflow_ ? Key::Other : keyOf(key_);
        key_.clear();
        keyOverflow_ = false;
        if (Fields* fields = fieldsOf(f.where); fields && f.key != Key::Other) {
            auto& seen = fields->seen[static_cast<std::size_t>(f.key)];
            if (seen) irregular_ = true;
            seen = true;
            // A head field after the clients began comes too late for the mailing's head.
            if (f.where == Where::Line && mailing_ && f.key != Key::Clients) irregular_ = true;
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        // The first part of a string decides where all its parts go.
        if (!target_) startString();
        appendString(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (!target_) startString();
        appendString(s);
        if (target_ && stringFields_) {
            // isString is set only once the whole string has arrived.
            stringFields_->isString[static_cast<std::size_t>(stringKey_)] = true;
        }
        target_ = nullptr;
        stringFields_ = nullptr;
        valueDone();
        return true;
    }

    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        // A number outside int counts as none, so the field's reader puts its default in.
        number(i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()
                   ? std::nullopt
                   : std::optional<int>(static_cast<int>(i)));
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        number(u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                   ? std::nullopt
                   : std::optional<int>(static_cast<int>(u)));
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        number(wholeNumber(d));
        return true;
    }
    // true, false and null erase any earlier value for the key, leaving none.
    bool on_bool(bool, json::error_code&) {
        number(std::nullopt);
        return true;
    }
    bool on_null(json::error_code&) {
        number(std::nullopt);
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    static bool isString(const Fields& f, Key k) { return f.isString[static_cast<std::size_t>(k)]; }

    Fields* fieldsOf(Where where) {
        switch (where) {
            case Where::Line:
                return &line_;
            case Where::Counts:
                return &counts_;
            case Where::ClientItem:
                return &item_;
            default:
                return nullptr;
        }
    }

    // The parser's max_depth of 64 fails the line before depth_ could pass the kMaxDepth + 1
    // frames.
    void push(Where where) {
        // The parser's own depth bound ends the line before this one could be passed.
        frames_[depth_] = Frame{where, Key::Other};
        ++depth_;
    }
    void pop() {
        --depth_;
        // Closing a container ends the value of the key in the container around it.
        if (depth_ > 0) valueDone();
    }
    // The value of the current key has ended; a string or number for it was taken already.
    void valueDone() {
        if (depth_ > 0) frames_[depth_ - 1].key = Key::Other;
    }

    void appendKey(json::string_view s) {
        if (keyOverflow_ || key_.size() + s.size() > kMaxKeyBytes) {
            keyOverflow_ = true;
            return;
        }
        key_.append(s.data(), s.size());
    }

    // Where the string that begins now goes: a field of ours, or nowhere.
    void startString() {
        // A string for no field of ours points at discard_, but stringFields_ stays null, so
        // nothing is appended and discard_ stays empty.
        target_ = &discard_;
        stringFields_ = nullptr;
        if (depth_ == 0) return;
        const Frame& f = frames_[depth_ - 1];
        Fields* fields = fieldsOf(f.where);
        if (!fields || f.key == Key::Other) return;
        const auto i = static_cast<std::size_t>(f.key);
        // The field's earlier value, string or number, is erased as its new string begins.
        fields->strings[i].clear();
        fields->isString[i] = false;
        fields->numbers[i].reset();
        target_ = &fields->strings[i];
        stringFields_ = fields;
        stringKey_ = f.key;
        bound_ = boundOf(f.key);
    }
    void appendString(json::string_view s) {
        if (!stringFields_) return;  // a string nobody keeps
        std::string& out = *target_;
        // With bound 4, "abc" then "dé" keeps "abcd"; bound_ then shrinks to 4, and at size 4
        // later parts add nothing.
        if (out.size() >= bound_) return;
        // Cut where the bound falls, at a character's end: the parts come as valid UTF-8, and
        // once the bound is reached nothing more is taken.
        const std::string_view part(s.data(), s.size());
        const std::size_t room = bound_ - out.size();
        if (part.size() <= room) {
            out.append(part);
        } else {
            out.append(part.substr(0, utf8Prefix(part, room)));
            bound_ = out.size();  // full: a later character must not slip in after the cut
        }
    }

    // A number replaces any string the key held.
    void number(std::optional<int> value) {
        if (depth_ == 0) return;
        Frame& f = frames_[depth_ - 1];
        if (Fields* fields = fieldsOf(f.where); fields && f.key != Key::Other) {
            const auto i = static_cast<std::size_t>(f.key);
            fields->strings[i].clear();
            fields->isString[i] = false;
            fields->numbers[i] = value;
        }
        valueDone();
    }

    void beginMailing() {
        mailing_ = true;
        clients_ = 0;
        // The head comes from the fields seen so far; the time is invalid when missing or off the
        // format, and the counts are zero unless a "counts" key came first.
        MailingHead head;
        head.rootId = line_.text(Key::RootId);
        head.time = QDateTime::fromString(line_.text(Key::Time), QString::fromLatin1(kTimeFormat));
        head.transport = line_.text(Key::Transport);
        head.text = line_.text(Key::Text);
        head.counts = line_.seen[static_cast<std::size_t>(Key::Counts)] ? countsSeen_
                                                                         : MailingCounts{};
        sink_.beginMailing(head);
    }

    // A line that opened a mailing is a mailing even if it also holds "update"; a line with
    // neither is Ignored.
    void finishLine() {
        if (mailing_) {
            mailing_ = false;
            sink_.endMailing(true);
            finished_ = irregular_ ? LineVerdict::Irregular : LineVerdict::Mailing;
        } else if (isString(line_, Key::Update)) {
            const int ordinal = line_.number(Key::Client, -1);
            const MailingCounts counts =
                line_.seen[static_cast<std::size_t>(Key::Counts)] ? countsSeen_ : MailingCounts{};
            sink_.update(line_.text(Key::Update), ordinal, clientOf(line_), counts);
            finished_ = irregular_ ? LineVerdict::Irregular : LineVerdict::Update;
        } else {
            finished_ = LineVerdict::Ignored;
        }
    }

    HistoryLinesSink& sink_;
    std::array<Frame, kMaxDepth + 1> frames_{};
    std::size_t depth_ = 0;
    Fields line_, counts_, item_;
    MailingCounts countsSeen_;
    std::string key_;
    bool keyOverflow_ = false;
    std::string* target_ = nullptr;
    Fields* stringFields_ = nullptr;
    Key stringKey_ = Key::Other;
    std::size_t bound_ = 0;
    std::string discard_;
    bool mailing_ = false;
    bool irregular_ = false;
    std::int64_t clients_ = 0;
    LineVerdict finished_ = LineVerdict::Ignored;
};

// Nesting deeper than kMaxDepth fails the parse, and the line is Broken.
json::parse_options parseOptions() {
    json::parse_options o;
    o.max_depth = kMaxDepth;
    return o;
}

// CR counts as blank, so CR LF line ends work; the line feed itself never reaches this.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

QString cutToUtf8(const QString& s, std::size_t bytes) {
    // A UTF-16 unit needs at most three UTF-8 bytes, so 10 units within 30 bytes are returned
    // without encoding.
    if (static_cast<std::size_t>(s.size()) * 3 <= bytes) return s;
    const QByteArray utf8 = s.toUtf8();
    if (static_cast<std::size_t>(utf8.size()) <= bytes) return s;
    const std::string_view view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    const std::size_t n = utf8Prefix(view, bytes);
    return QString::fromUtf8(utf8.constData(), static_cast<qsizetype>(n));
}

struct HistoryLinesReader::Impl {
    // The parser owns the Handler, built from the sink; `at` starts at the offset of the first
    // byte fed.
    Impl(HistoryLinesSink& s, std::int64_t offset) : sink(s), parser(parseOptions(), s), at(offset) {
        parser.handler().clear();
    }

    enum class Line : std::uint8_t { Parsing, Done, Failed };

    HistoryLinesSink& sink;
    json::basic_parser<Handler> parser;
    std::int64_t at;  // the file offset of the next byte
    Line line = Line::Parsing;
    bool sawValue = false;        // something other than blanks on this line
    bool trailingGarbage = false;  // bytes after the line's complete value

    Handler& handler() { return parser.handler(); }

    // After a parse error nothing more of the line is parsed; after a complete value, any
    // non-blank byte left on the line is trailing garbage.
    void take(const char* p, std::size_t n) {
        if (n == 0) return;
        if (!sawValue) {
            std::size_t i = 0;
            while (i < n && isBlank(p[i])) ++i;
            if (i < n) sawValue = true;
        }
        if (line == Line::Parsing) {
            json::error_code ec;
            // more=true: the value may go on in a later piece, even past a chunk boundary.
            const std::size_t used = parser.write_some(true, p, n, ec);
            if (ec) {
                line = Line::Failed;
                handler().cutShort();
                return;
            }
            if (parser.done()) {
                line = Line::Done;
                p += used;
                n -= used;
            } else {
                return;
            }
        }
        if (line == Line::Done && !trailingGarbage) {
            for (std::size_t i = 0; i < n; ++i)
                if (!isBlank(p[i])) trailingGarbage = true;
        }
    }

    // A blank or empty line stays Ignored without touching the parser; trailing garbage makes an
    // Ignored line Broken and any other Irregular.
    void endLine() {
        LineVerdict verdict = LineVerdict::Ignored;
        if (line == Line::Parsing && sawValue) {
            // A number at the line's end is complete only now.
            json::error_code ec;
            // Ending the input completes a number the last piece left open, such as a line holding
            // only 42.
            parser.write_some(false, nullptr, 0, ec);
            line = !ec && parser.done() ? Line::Done : Line::Failed;
            if (line == Line::Failed) handler().cutShort();
        }
        if (line == Line::Failed) {
            verdict = LineVerdict::Broken;
        } else if (line == Line::Done) {
            verdict = handler().verdict();
            if (trailingGarbage) {
                if (verdict == LineVerdict::Ignored) verdict = LineVerdict::Broken;
                else verdict = LineVerdict::Irregular;
            }
        }
        sink.lineEnded(verdict, at);
        parser.reset();
        handler().clear();
        line = Line::Parsing;
        sawValue = false;
        trailingGarbage = false;
    }
};

HistoryLinesReader::HistoryLinesReader(HistoryLinesSink& sink, std::int64_t offset)
    : d_(std::make_unique<Impl>(sink, offset)) {}

HistoryLinesReader::~HistoryLinesReader() = default;

// Chunks may split anywhere, even inside a character; `at` counts the line feed before endLine, so
// lineEnded gets the start of the next line.
void HistoryLinesReader::feed(const char* data, std::size_t size) {
    Impl& d = *d_;
    const char* p = data;
    const char* end = data + size;
    while (p < end) {
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = nl ? nl : end;
        d.take(p, static_cast<std::size_t>(stop - p));
        d.at += stop - p;
        if (!nl) break;
        d.at += 1;
        d.endLine();
        p = nl + 1;
    }
}

void HistoryLinesReader::finish() {
    Impl& d = *d_;
    // A last line without a line feed is ended here, with the offset of the data's end; nothing
    // pending means no call.
    if (d.sawValue || d.line != Impl::Line::Parsing) d.endLine();
}

}  // namespace tw::server
