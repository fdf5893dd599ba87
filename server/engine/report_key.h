#pragma once
// What a report is matched by, taken straight from its bytes: the text fields as their code
// units in place (no string is built per report), the sender's address as a number, and the
// hashes the matcher's indexes are keyed by. The same hashes are made of what the sender
// leaves in a record, so that a report finds its records without a walk over the list.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/packets.h"

namespace tw::server::engine {

// A text field's code units up to its first zero, at most N, kept in place.
template <std::size_t N>
struct FieldUnits {
    std::array<char16_t, N> units{};
    std::uint8_t size = 0;

    std::u16string_view view() const { return {units.data(), size}; }
    bool empty() const { return size == 0; }
    QString toQString() const {
        return QString(reinterpret_cast<const QChar*>(units.data()), size);
    }
    // The field at `at` of a packet (UTF-16LE), as a receiver reads it.
    static FieldUnits fromBytes(const std::uint8_t* at) {
        FieldUnits f;
        for (std::size_t i = 0; i < N; ++i) {
            const auto u = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
            if (u == 0) break;
            f.units[i] = u;
            f.size = static_cast<std::uint8_t>(i + 1);
        }
        return f;
    }
};

// The text of `s` as code units.
inline std::u16string_view unitsOf(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

// 64-bit hash of code units; `seed` keeps the keys of different indexes apart.
std::uint64_t hashUnits(std::u16string_view units, std::uint64_t seed = 0);
// The key of a (RootId, GUID) pair in the index of what was sent.
std::uint64_t sentKeyOf(std::u16string_view rootId, std::u16string_view guid);
// The key of a name compared in upper case (a record's address, a report's client name).
std::uint64_t nameKeyOf(std::u16string_view text);

// True, with the address in `out` (most significant byte first), when `text` is a dotted IPv4
// address in the form a receiver writes a peer's address ("10.0.0.1", no leading zeros).
bool canonicalIPv4(std::u16string_view text, std::uint32_t& out);

// `a` and `b` equal when both are compared in upper case, as QString::toUpper() makes them.
bool equalUpper(std::u16string_view a, std::u16string_view b);

struct ReportKey {
    FieldUnits<kMsgRootIdWidth> rootId;       // MsgRootId of the report
    FieldUnits<kMsgGuidWidth> guid;           // MsgGUID of the report
    FieldUnits<kClientNameWidth> clientName;  // NetBIOS name the client gave
    FieldUnits<kClientFqdnWidth> clientFqdn;  // fully qualified name the client gave
    ReportKind kind{};                        // the ReportMask byte
    // The address the report came from, as dotted text: a record's address is compared with it.
    std::array<char16_t, 15> senderText{};
    std::uint8_t senderTextSize = 0;

    std::u16string_view senderView() const { return {senderText.data(), senderTextSize}; }
    QString senderQString() const {
        return QString(reinterpret_cast<const QChar*>(senderText.data()), senderTextSize);
    }

    // The fields of a received report (a shorter one reads as padded with zeros) that came
    // from `sender` (dotted IPv4 text).
    static ReportKey of(std::span<const std::uint8_t> bytes, std::string_view sender);
};

}  // namespace tw::server::engine
