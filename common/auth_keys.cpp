/*
 * Reads, checks and writes the key files of the optional authentication; each file is a header
 * line naming its kind, then the key in base64. readKeyFile checks the path, reads at most one
 * byte past kKeyFileLimit, notes whether others may read the file, and passes the text to
 * parseKey. parseKey matches the header, decodes the key and, for an operator secret key, checks
 * that its public half follows from its seed. Every failure goes through failed, which pairs a
 * KeyFault with English words. generateKeys makes all three files together and removes them again
 * if a write fails.
 */
#include "common/auth_keys.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <span>

#include "common/auth_internal.h"
#include "common/platform/file_access.h"
#include "common/text.h"

namespace tw::auth {

// Each kind has its own header, so parseKey can tell a key of another kind from a file that is no
// key file at all.
const char* keyHeader(KeyKind kind) {
    switch (kind) {
        case KeyKind::OperatorSecret:
            return "TELLWICK OPERATOR SECRET KEY";
        case KeyKind::OperatorPublic:
            return "TELLWICK OPERATOR PUBLIC KEY";
        case KeyKind::Office:
            return "TELLWICK OFFICE KEY";
    }
    return "";
}

namespace {

namespace fs = std::filesystem;

// The signing secret key holds the seed followed by the public key, as the check in parseKey
// relies on.
std::size_t keyBytes(KeyKind kind) {
    return kind == KeyKind::OperatorSecret   ? crypto_sign_SECRETKEYBYTES
           : kind == KeyKind::OperatorPublic ? crypto_sign_PUBLICKEYBYTES
                                             : crypto_auth_hmacsha256_KEYBYTES;
}

// Both the operator secret key and the office key count as secret; only the public key may be
// readable by others.
bool secret(KeyKind kind) { return kind != KeyKind::OperatorPublic; }

// Only trailing carriage returns, spaces and tabs go, so a file with CRLF line ends still matches
// its header; leading blanks stay and make the header fail.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // The encoded length includes the closing NUL, which the resize below drops.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminator
    return out;
}

// Empty on success, so generateKeys can chain its three writes on error.empty(); CannotWrite falls
// through to the message after the switch.
std::string writeNew(const fs::path& file, const std::string& text, bool isSecret) {
    switch (platform::createNewFile(file, text, isSecret)) {
        case platform::NewFile::Written:
            return {};
        case platform::NewFile::CannotCreate:
            return "cannot create " + pathToUtf8(file);
        case platform::NewFile::CannotWrite:
            break;
    }
    return "cannot write " + pathToUtf8(file);
}

// `found` matters only for WrongKind, where both headers are named, e.g. "(TELLWICK OFFICE KEY,
// not TELLWICK OPERATOR PUBLIC KEY)".
std::string faultWords(KeyFault fault, KeyKind found, KeyKind expected) {
    switch (fault) {
        case KeyFault::None:
            return {};
        case KeyFault::NoCryptography:
            return "the cryptography library could not start";
        case KeyFault::Missing:
            return "the key file is missing";
        case KeyFault::NotAFile:
            return "not a regular file";
        case KeyFault::Unreadable:
            return "the key file cannot be read";
        case KeyFault::NotAKeyFile:
            return "not a Tellwick key file";
        case KeyFault::WrongKind:
            return std::string("a key of the wrong kind (") + keyHeader(found) + ", not " +
                   keyHeader(expected) + ")";
        case KeyFault::OpenToOthers:
            return std::string("the secret key is readable by others (") +
                   platform::ownerOnlyAdvice() + ")";
        case KeyFault::Malformed:
            return "the key is malformed";
    }
    return {};
}

// What a key file that cannot be used reads as: no key, the fault, and the fault in words.
KeyResult failed(std::string_view name, KeyFault fault, KeyKind expected,
                 KeyKind found = KeyKind::Office) {
    KeyResult r;
    r.fault = fault;
    r.found = found;
    r.error = std::string(name) + ": " + faultWords(fault, found, expected);
    return r;
}

// A key file is two short lines; anything much longer is not one.
constexpr std::size_t kKeyFileLimit = 4096;

// The text of a key file read as a key of `expected` kind. `openToOthers`: the file may be
// read by group or others, which a secret key's must not; it is judged after the kind, so a
// public key named as a secret one is called by its name, not by its mode.
KeyResult parseKey(std::string_view text, KeyKind expected, std::string_view name,
                   bool openToOthers) {
    const auto fail = [&](KeyFault fault, KeyKind found = KeyKind::Office) {
        return failed(name, fault, expected, found);
    };
    if (!detail::cryptoReady()) return fail(KeyFault::NoCryptography);
    // Takes the text up to the next newline and drops it along with the newline; with no newline
    // left it takes all the rest, so a file of one line gives an empty second line that fails to
    // decode.
    const auto takeLine = [&text] {
        const auto end = text.find('\n');
        std::string line(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        return trim(std::move(line));
    };
    const std::string first = takeLine();
    std::string second = takeLine();
    // Anything but blanks after the second line makes the file Malformed, though this is judged
    // only after the header and the mode.
    const bool nothingElse = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (first != keyHeader(expected)) {
        for (const KeyKind other :
             {KeyKind::OperatorSecret, KeyKind::OperatorPublic, KeyKind::Office}) {
            if (first == keyHeader(other)) return fail(KeyFault::WrongKind, other);
        }
        return fail(KeyFault::NotAKeyFile);
    }
    // Checked after the header, so a file of another kind reports WrongKind rather than its mode.
    if (secret(expected) && openToOthers) return fail(KeyFault::OpenToOthers);
    std::vector<std::uint8_t> bytes(keyBytes(expected) + 1);
    std::size_t got = 0;
    const bool decoded =
        sodium_base642bin(bytes.data(), bytes.size(), second.data(), second.size(), nullptr,
                          &got, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
        got == keyBytes(expected) && nothingElse;
    // The base64 copy is wiped whether or not it decoded.
    sodium_memzero(second.data(), second.size());
    // The min keeps resize from growing the vector; on success got equals keyBytes(expected).
    bytes.resize(std::min(got, bytes.size()));
    bool whole = decoded;
    if (decoded && expected == KeyKind::OperatorSecret) {
        // The second half is the public key; one that its seed does not give would make
        // signatures that no workstation accepts.
        std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sec{};
        // The pair that the 32-byte seed gives is rebuilt, and its public half is compared with
        // bytes 32 to 63 of the file.
        crypto_sign_seed_keypair(pub.data(), sec.data(), bytes.data());
        sodium_memzero(sec.data(), sec.size());
        whole = std::equal(pub.begin(), pub.end(), bytes.begin() + 32);
    }
    if (!whole) {
        sodium_memzero(bytes.data(), bytes.size());
        return fail(KeyFault::Malformed);
    }
    KeyResult r;
    r.key = Key{expected, std::move(bytes)};
    return r;
}

}  // namespace

KeyResult parseKeyText(std::string_view text, KeyKind expected, std::string_view name) {
    return parseKey(text, expected, name, false);
}

KeyResult readKeyFile(const fs::path& file, KeyKind expected) {
    const std::string name = pathToUtf8(file);
    const auto fail = [&](KeyFault fault) { return failed(name, fault, expected); };
    std::error_code ec;
    // The non-throwing status is used, so an error while asking counts as Missing, like an absent
    // path.
    const auto st = fs::status(file, ec);
    if (ec || !fs::exists(st)) return fail(KeyFault::Missing);
    if (!fs::is_regular_file(st)) return fail(KeyFault::NotAFile);
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(KeyFault::Unreadable);
    // One byte more than the limit is requested; a 5000-byte file reads 4097 bytes, exceeds
    // kKeyFileLimit, and is Malformed.
    std::string text(kKeyFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Hitting end of file early sets eof and fail but not bad, so only a read error stops here;
    // gcount then gives the bytes actually read.
    if (in.bad()) return fail(KeyFault::Unreadable);
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Judged for every kind; parseKey uses it only when the expected key is secret.
    const bool openToOthers = platform::fileExposure(file) != platform::FileExposure::OwnerOnly;
    KeyResult r = text.size() > kKeyFileLimit ? fail(KeyFault::Malformed)
                                              : parseKey(text, expected, name, openToOthers);
    sodium_memzero(text.data(), text.size());
    return r;
}

std::string generateKeys(const fs::path& dir) {
    if (!detail::cryptoReady()) return "the cryptography library could not start";
    std::error_code ec;
    // A folder that is not there yet is made, open to its owner only, as a folder of keys
    // should be; anything else under the name is left alone.
    if (!fs::is_directory(dir, ec)) {
        // symlink_status also sees a dangling link under the name, which is reported instead of
        // being replaced.
        if (fs::exists(fs::symlink_status(dir, ec))) return pathToUtf8(dir) + ": not a folder";
        if (!platform::createOwnerOnlyFolders(dir))
            return pathToUtf8(dir) + ": the folder cannot be made";
    }
    const fs::path sk = dir / "operator.key", pk = dir / "operator.pub",
                   office = dir / "office.key";
    // All three names are checked before anything is written, so an existing key is never
    // overwritten by this call.
    for (const auto& f : {sk, pk, office}) {
        if (fs::exists(fs::symlink_status(f, ec)))
            return pathToUtf8(f) + " exists; nothing was written";
    }
    std::vector<std::uint8_t> pub(crypto_sign_PUBLICKEYBYTES), sec(crypto_sign_SECRETKEYBYTES),
        shared(crypto_auth_hmacsha256_KEYBYTES);
    crypto_sign_keypair(pub.data(), sec.data());
    crypto_auth_hmacsha256_keygen(shared.data());
    const auto text = [](KeyKind k, const std::vector<std::uint8_t>& b) {
        return std::string(keyHeader(k)) + '\n' + base64(b) + '\n';
    };
    // Each file is written only if the one before it succeeded; the two secret files are created
    // owner-only.
    std::string error = writeNew(sk, text(KeyKind::OperatorSecret, sec), true);
    if (error.empty()) error = writeNew(pk, text(KeyKind::OperatorPublic, pub), false);
    if (error.empty()) error = writeNew(office, text(KeyKind::Office, shared), true);
    sodium_memzero(sec.data(), sec.size());
    sodium_memzero(shared.data(), shared.size());
    // remove with an error_code does not throw for names that were never made.
    if (!error.empty()) {
        // Nothing half-done: the files this call made go again.
        for (const auto& f : {sk, pk, office}) fs::remove(f, ec);
    }
    return error;
}

}  // namespace tw::auth
