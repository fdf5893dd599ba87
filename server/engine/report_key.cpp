/*
 * Hashing, upper-case comparison and address parsing that turn a report's raw bytes and sender
 * into a ReportKey and let its fields be matched with records. hashUnits packs four UTF-16 units
 * into each 64-bit word and finishes with mix. sentKeyOf and nameKeyOf build on it with separate
 * seeds, so a sent key and a name key of the same text differ. Upper-casing takes a stack-only
 * path for short ASCII text and Qt's otherwise.
 */
#include "server/engine/report_key.h"

#include <algorithm>

#include "common/net.h"

namespace tw::server::engine {

namespace {

constexpr std::uint64_t kSentSeed = 0x243F6A8885A308D3ull;
constexpr std::uint64_t kNameSeed = 0x13198A2E03707344ull;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

bool ascii(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}

char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

}  // namespace

std::uint64_t hashUnits(std::u16string_view units, std::uint64_t seed) {
    // The length goes into the start value because the tail is padded with zero units: without it,
    // "A" and "A" followed by a zero unit would hash alike.
    std::uint64_t h = mix(seed ^ (units.size() * 0x9E3779B97F4A7C15ull));
    std::size_t i = 0;
    for (; i + 4 <= units.size(); i += 4) {
        const std::uint64_t w = std::uint64_t{units[i]} | (std::uint64_t{units[i + 1]} << 16) |
                                (std::uint64_t{units[i + 2]} << 32) |
                                (std::uint64_t{units[i + 3]} << 48);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    // The last one to three units form one word, least significant first: with six units, units 4
    // and 5 give w = u4 | u5 << 16.
    for (int shift = 0; i < units.size(); ++i, shift += 16) w |= std::uint64_t{units[i]} << shift;
    return mix(h ^ w);
}

std::uint64_t sentKeyOf(std::u16string_view rootId, std::u16string_view guid) {
    // The rootId hash seeds the guid hash, so the key depends on both fields and on which one is
    // which.
    return hashUnits(guid, hashUnits(rootId, kSentSeed));
}

std::uint64_t nameKeyOf(std::u16string_view text) {
    if (ascii(text)) {
        // The common case, without a string made: ASCII upper-cases unit by unit.
        std::array<char16_t, 64> buffer;
        // ASCII text longer than 64 units falls through to the QString path; for ASCII both paths
        // hash the same upper-case units.
        if (text.size() <= buffer.size()) {
            for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = upperAscii(text[i]);
            return hashUnits({buffer.data(), text.size()}, kNameSeed);
        }
    }
    const QString upper =
        QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()))
            .toUpper();
    return hashUnits(unitsOf(upper), kNameSeed);
}

bool equalUpper(std::u16string_view a, std::u16string_view b) {
    if (ascii(a) && ascii(b)) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char16_t x, char16_t y) { return upperAscii(x) == upperAscii(y); });
    }
    // Beyond ASCII upper case may change a text's length (ß becomes SS): Qt decides.
    const auto q = [](std::u16string_view s) {
        return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
    };
    return q(a).toUpper() == q(b).toUpper();
}

bool canonicalIPv4(std::u16string_view text, std::uint32_t& out) {
    if (text.empty() || text.size() > 15) return false;
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        const std::size_t start = i;
        unsigned part = 0;
        // At most three digits are read per part: in "1000.1.1.1" the fourth digit stands where a
        // dot is needed, and the text is refused.
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - start < 3) {
            part = part * 10 + static_cast<unsigned>(text[i] - u'0');
            ++i;
        }
        // No leading zeros: "010" would not be the text a receiver writes for 10.
        if (i == start || part > 255 || (text[start] == u'0' && i - start > 1)) return false;
        value = (value << 8) | part;
        if (++parts < 4) {
            if (i >= text.size() || text[i] != u'.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    out = value;
    return true;
}

ReportKey ReportKey::of(std::span<const std::uint8_t> bytes, std::string_view sender) {
    // Read as if padded with zeros, like any received record.
    std::array<std::uint8_t, kReportPacketSize> record{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
    ReportKey k;
    k.rootId = FieldUnits<kMsgRootIdWidth>::fromBytes(record.data() + kOffReportRootId);
    k.guid = FieldUnits<kMsgGuidWidth>::fromBytes(record.data() + kOffReportGuid);
    k.clientName = FieldUnits<kClientNameWidth>::fromBytes(record.data() + kOffClientName);
    k.clientFqdn = FieldUnits<kClientFqdnWidth>::fromBytes(record.data() + kOffClientFqdn);
    k.kind = static_cast<ReportKind>(record[kOffReportMask]);
    // The sender is cut to 15 characters, and each byte is widened to one code unit rather than
    // decoded.
    const std::size_t n = std::min(sender.size(), k.senderText.size());
    for (std::size_t i = 0; i < n; ++i) k.senderText[i] = static_cast<char16_t>(sender[i]);
    k.senderTextSize = static_cast<std::uint8_t>(n);
    return k;
}

}  // namespace tw::server::engine
