#pragma once
// Key files of the optional authentication: the operator's Ed25519 key pair (messages and
// probes are signed) and the office key (reports carry an HMAC under it). A key file is two
// short lines: a header naming its kind and the key in base64.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::auth {

enum class KeyKind { OperatorSecret, OperatorPublic, Office };

struct Key {
    KeyKind kind = KeyKind::Office;
    std::vector<std::uint8_t> bytes;  // 64 (operator secret), 32 (operator public, office)
};

// What can be wrong with a key file.
enum class KeyFault {
    None,
    NoCryptography,  // the library could not start
    Missing,
    NotAFile,
    Unreadable,
    NotAKeyFile,
    WrongKind,     // a Tellwick key, of another kind (`found`)
    OpenToOthers,  // a secret key readable by others than its owner
    Malformed,
};

// A key read from its file, or why it could not be: `error` names the file and the fault in
// English; a program with an interface language words it from `fault` (and `found`).
struct KeyResult {
    std::optional<Key> key;
    KeyFault fault = KeyFault::None;
    KeyKind found = KeyKind::Office;  // WrongKind: what the file holds
    std::string error;
};

// The first line of a key file of that kind ("TELLWICK OPERATOR SECRET KEY", ...).
const char* keyHeader(KeyKind kind);

// Reads a key file of the expected kind. Secret keys (operator.key, office.key) must be
// readable by their owner only. Never falls back to anything: a fault is an error.
KeyResult readKeyFile(const std::filesystem::path& file, KeyKind expected);
// The same for a key file's text (`name` stands for the file in the error).
KeyResult parseKeyText(std::string_view text, KeyKind expected, std::string_view name);

// Writes operator.key, operator.pub and office.key into `dir`, the secret ones readable by
// their owner only; a missing `dir` is made (with the folders above it) open to its owner only.
// Refuses when any of the three exists. Empty on success, else what went wrong.
std::string generateKeys(const std::filesystem::path& dir);

}  // namespace tw::auth
