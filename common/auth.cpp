/*
 * Reads, checks and generates the key files, and adds or checks the authentication trailer that
 * follows a record on the wire: the tag, an 8-byte big-endian millisecond stamp, a random nonce,
 * then an Ed25519 signature or an HMAC-SHA256. withTrailer builds every outgoing trailer and lets
 * sign, mac or Signer::sign write the proof over the covered bytes (record, stamp, nonce). verify
 * checks the same layout in order: shape, proof, time window, then the nonce memory in
 * ReplayGuard. Signer keeps a copy of the secret key with its expanded scalar, plus a
 * mutex-guarded pool of nonce points made ahead by prepareOne; each point is used for one
 * signature. ready() starts libsodium once, and the parsing, generating, signing and checking
 * paths call it before using it.
 */
#include "common/auth.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>

#include "common/platform/file_access.h"
#include "common/text.h"

namespace tw::auth {

// These are the exact first lines of the key files; parseKey compares a file's trimmed first line
// with them to tell its kind, so changing one turns existing files into another kind or into
// NotAKeyFile.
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

// The outcome is remembered, so a failed start is never retried: parseKey then reports
// NoCryptography, verify BadProof and generateKeys a message.
bool ready() {
    // Thread-safe and idempotent; a static keeps it to one call.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// 64 bytes for the operator secret (seed then public key), 32 for the public key, and the HMAC key
// size for any other kind.
std::size_t keyBytes(KeyKind kind) {
    return kind == KeyKind::OperatorSecret   ? crypto_sign_SECRETKEYBYTES
           : kind == KeyKind::OperatorPublic ? crypto_sign_PUBLICKEYBYTES
                                             : crypto_auth_hmacsha256_KEYBYTES;
}

// Both the operator secret and the office key are secret: they get the owner-only check in
// parseKey and are written with isSecret in generateKeys.
bool secret(KeyKind kind) { return kind != KeyKind::OperatorPublic; }

// Only trailing CR, space and tab go, so CRLF files read the same as LF ones; leading blanks stay,
// so an indented header matches no kind.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // The encoded length counts the terminating NUL: 32 bytes give 44 characters plus 1, which the
    // resize below drops.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminator
    return out;
}

void putStamp(std::vector<std::uint8_t>& out, std::uint64_t ms) {
    // Big-endian, most significant byte first: 258 ms is written as six zero bytes, then 0x01,
    // 0x02; getStamp reads the same 8 bytes back.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(ms >> shift));
}

std::uint64_t getStamp(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// What the proof covers: the record, the time stamp and the nonce, in that order.
std::vector<std::uint8_t> covered(std::span<const std::uint8_t> record, const std::uint8_t* stamp,
                                  const std::uint8_t* nonce) {
    // A fresh copy, record.size() + 8 + kNonceBytes long; the tag in front of the stamp is not
    // part of what the proof covers.
    std::vector<std::uint8_t> msg(record.begin(), record.end());
    msg.insert(msg.end(), stamp, stamp + 8);
    msg.insert(msg.end(), nonce, nonce + kNonceBytes);
    return msg;
}

// The record with the trailer's head (tag, stamp, a fresh nonce); the proof goes after it.
std::vector<std::uint8_t> withHead(std::span<const std::uint8_t> record, std::uint64_t nowMs,
                                   std::size_t proofBytes) {
    std::vector<std::uint8_t> out;
    // The reserve includes the proof, so the later resize in withTrailer stays inside this
    // capacity and the stamp pointer taken there remains valid.
    out.reserve(record.size() + kTrailerHead + proofBytes);
    out.assign(record.begin(), record.end());
    out.insert(out.end(), kTrailerTag.begin(), kTrailerTag.end());
    putStamp(out, nowMs);
    out.resize(out.size() + kNonceBytes);
    randombytes_buf(out.data() + out.size() - kNonceBytes, kNonceBytes);
    return out;
}

std::string writeNew(const fs::path& file, const std::string& text, bool isSecret) {
    // Empty means written; CannotWrite, like any value not listed, falls through to the "cannot
    // write" text.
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
    // `found` only matters for WrongKind, where faultWords names it; other faults keep the Office
    // default unread.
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
    if (!ready()) return fail(KeyFault::NoCryptography);
    // Takes the text up to the next newline and drops it with the newline; with no newline left it
    // takes the rest, so a one-line file gives an empty second line that decodes to 0 bytes and
    // reads as Malformed.
    const auto takeLine = [&text] {
        const auto end = text.find('\n');
        std::string line(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        return trim(std::move(line));
    };
    const std::string first = takeLine();
    std::string second = takeLine();
    // Only blank space may follow the two lines; a third non-blank line fails the decoded test
    // below, so the file reads as Malformed rather than as a key.
    const bool nothingElse = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    // The header is judged first: a header of another kind gives WrongKind with that kind named,
    // any other first line NotAKeyFile.
    if (first != keyHeader(expected)) {
        for (const KeyKind other :
             {KeyKind::OperatorSecret, KeyKind::OperatorPublic, KeyKind::Office}) {
            if (first == keyHeader(other)) return fail(KeyFault::WrongKind, other);
        }
        return fail(KeyFault::NotAKeyFile);
    }
    // The mode is judged only once the kind matches, and only for secret kinds, so a public key
    // never fails for being readable by others.
    if (secret(expected) && openToOthers) return fail(KeyFault::OpenToOthers);
    // One spare byte: a text that decodes to more than the key size either fails decoding or
    // leaves got too large, and either way the key reads as Malformed.
    std::vector<std::uint8_t> bytes(keyBytes(expected) + 1);
    std::size_t got = 0;
    const bool decoded =
        sodium_base642bin(bytes.data(), bytes.size(), second.data(), second.size(), nullptr,
                          &got, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
        got == keyBytes(expected) && nothingElse;
    // The second line held the key in base64; it is wiped whether or not it decoded.
    sodium_memzero(second.data(), second.size());
    // On failure got may lie anywhere up to the buffer size; the min keeps the resize inside what
    // was written before the wipe below.
    bytes.resize(std::min(got, bytes.size()));
    bool whole = decoded;
    if (decoded && expected == KeyKind::OperatorSecret) {
        // The second half is the public key; one that its seed does not give would make
        // signatures that no workstation accepts.
        std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sec{};
        // The first 32 bytes are the seed; rebuilding the pair from them must give exactly the 32
        // bytes stored after it.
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
    // Text that does not come from a file has no mode to judge, so openToOthers is false and only
    // kind, shape and content are checked.
    return parseKey(text, expected, name, false);
}

KeyResult readKeyFile(const fs::path& file, KeyKind expected) {
    const std::string name = pathToUtf8(file);
    const auto fail = [&](KeyFault fault) { return failed(name, fault, expected); };
    std::error_code ec;
    const auto st = fs::status(file, ec);
    // A status error counts as Missing; a folder or device file is NotAFile before any read is
    // tried.
    if (ec || !fs::exists(st)) return fail(KeyFault::Missing);
    if (!fs::is_regular_file(st)) return fail(KeyFault::NotAFile);
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(KeyFault::Unreadable);
    // Reading one byte past the limit tells an oversized file apart: 4097 bytes read means
    // Malformed, while exactly 4096 still gets parsed.
    std::string text(kKeyFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets only eof and fail; bad alone marks a real read error.
    if (in.bad()) return fail(KeyFault::Unreadable);
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Judged for every kind, but parseKey uses it only for secret keys.
    const bool openToOthers = platform::fileExposure(file) != platform::FileExposure::OwnerOnly;
    KeyResult r = text.size() > kKeyFileLimit ? fail(KeyFault::Malformed)
                                              : parseKey(text, expected, name, openToOthers);
    // The buffer held the whole file, secret text included, and is wiped whatever the result.
    sodium_memzero(text.data(), text.size());
    return r;
}

std::string generateKeys(const fs::path& dir) {
    if (!ready()) return "the cryptography library could not start";
    std::error_code ec;
    // Every target is checked before any key is made, so an existing file, or a link even if it
    // points nowhere, stops the call with nothing written.
    if (!fs::is_directory(dir, ec)) return pathToUtf8(dir) + ": no such folder";
    const fs::path sk = dir / "operator.key", pk = dir / "operator.pub",
                   office = dir / "office.key";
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
    // Written in order secret, public, office; each write runs only if the ones before it
    // succeeded, so the first error is the one returned.
    std::string error = writeNew(sk, text(KeyKind::OperatorSecret, sec), true);
    if (error.empty()) error = writeNew(pk, text(KeyKind::OperatorPublic, pub), false);
    if (error.empty()) error = writeNew(office, text(KeyKind::Office, shared), true);
    sodium_memzero(sec.data(), sec.size());
    sodium_memzero(shared.data(), shared.size());
    if (!error.empty()) {
        // Nothing half-done: the files this call made go again.
        for (const auto& f : {sk, pk, office}) fs::remove(f, ec);
    }
    return error;
}

// The record with its whole trailer; `prove` writes the proof of the covered bytes.
template <class Prove>
std::vector<std::uint8_t> withTrailer(std::span<const std::uint8_t> record, std::uint64_t nowMs,
                                      std::size_t proofBytes, Prove prove) {
    ready();
    std::vector<std::uint8_t> out = withHead(record, nowMs, proofBytes);
    // The stamp sits 4 bytes past the record, after the tag, and the nonce follows its 8 bytes;
    // prove writes into the last proofBytes once the resize adds them.
    const std::uint8_t* stamp = out.data() + record.size() + 4;
    const auto msg = covered(record, stamp, stamp + 8);
    out.resize(out.size() + proofBytes);
    prove(out.data() + out.size() - proofBytes, msg);
    return out;
}

std::vector<std::uint8_t> sign(std::span<const std::uint8_t> record, const Key& operatorSecret,
                               std::uint64_t nowMs) {
    // libsodium's own Ed25519 signing, from the 64-byte secret key; Signer::sign gives the same
    // trailer layout using points made in advance.
    return withTrailer(record, nowMs, kSignatureBytes, [&](std::uint8_t* proof, const auto& msg) {
        crypto_sign_detached(proof, nullptr, msg.data(), msg.size(), operatorSecret.bytes.data());
    });
}

namespace {

// An operator secret key as Ed25519 uses it: the clamped scalar a, then the 32-byte prefix
// that nonces are hashed with (both from SHA-512 of the seed).
struct Expanded {
    std::array<std::uint8_t, 64> az{};
    explicit Expanded(const Key& operatorSecret) {
        crypto_hash_sha512(az.data(), operatorSecret.bytes.data(), 32);
        // The standard Ed25519 clamp: the low three bits cleared, the top bit cleared and bit 254
        // set.
        az[0] &= 248;
        az[31] &= 127;
        az[31] |= 64;
    }
    // The wipe on destruction is why copying is deleted: no second copy of the expanded secret can
    // outlive it.
    ~Expanded() { sodium_memzero(az.data(), az.size()); }
    Expanded(const Expanded&) = delete;
    Expanded& operator=(const Expanded&) = delete;
    const std::uint8_t* scalar() const { return az.data(); }
    const std::uint8_t* prefix() const { return az.data() + 32; }
};

// SHA-512(prefix ‖ data) reduced mod L: with the message as data, Ed25519's own nonce.
std::array<std::uint8_t, 32> nonceFrom(const std::uint8_t* prefix,
                                       std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> wide{};
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, prefix, 32);
    crypto_hash_sha512_update(&st, data.data(), data.size());
    crypto_hash_sha512_final(&st, wide.data());
    std::array<std::uint8_t, 32> r{};
    // Reduces the 64-byte hash to a scalar below the group order L.
    crypto_core_ed25519_scalar_reduce(r.data(), wide.data());
    sodium_memzero(wide.data(), wide.size());
    sodium_memzero(&st, sizeof st);
    return r;
}

// S = SHA-512(R ‖ A ‖ msg)·a + r mod L; the signature is R ‖ S.
void finishSignature(const std::uint8_t* scalar, const std::uint8_t* publicKey,
                     const std::uint8_t* r, const std::uint8_t* point,
                     std::span<const std::uint8_t> msg, std::uint8_t* out) {
    std::array<std::uint8_t, 64> wide{};
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, point, 32);
    crypto_hash_sha512_update(&st, publicKey, 32);
    crypto_hash_sha512_update(&st, msg.data(), msg.size());
    crypto_hash_sha512_final(&st, wide.data());
    std::array<std::uint8_t, 32> h{}, ha{};
    crypto_core_ed25519_scalar_reduce(h.data(), wide.data());
    crypto_core_ed25519_scalar_mul(ha.data(), h.data(), scalar);
    // The signature is R, the nonce point, then S in the last 32 bytes; `r` is the secret nonce
    // scalar and `point` is r times the base point.
    std::copy(point, point + 32, out);
    crypto_core_ed25519_scalar_add(out + 32, ha.data(), r);
    sodium_memzero(ha.data(), ha.size());
}

}  // namespace

namespace detail {

std::array<std::uint8_t, kSignatureBytes> signWithNonce(const Key& operatorSecret,
                                                        std::span<const std::uint8_t> msg,
                                                        std::span<const std::uint8_t, 32> r) {
    ready();
    const Expanded k(operatorSecret);
    std::array<std::uint8_t, 32> point{};
    std::array<std::uint8_t, kSignatureBytes> sig{};
    // A nonce whose point is the identity leaves the all-zero signature.
    if (crypto_scalarmult_ed25519_base_noclamp(point.data(), r.data()) != 0) return sig;
    finishSignature(k.scalar(), operatorSecret.bytes.data() + 32, r.data(), point.data(), msg,
                    sig.data());
    return sig;
}

// With this nonce, signWithNonce follows Ed25519's deterministic signature for the same key and
// message.
std::array<std::uint8_t, 32> deterministicNonce(const Key& operatorSecret,
                                                std::span<const std::uint8_t> msg) {
    ready();
    const Expanded k(operatorSecret);
    return nonceFrom(k.prefix(), msg);
}

}  // namespace detail

// Owns its own copy of the key, wiped on destruction; Expanded wipes its own bytes as well.
struct Signer::Secret {
    Key key;
    Expanded expanded;
    explicit Secret(const Key& k) : key(k), expanded(k) {}
    ~Secret() { sodium_memzero(key.bytes.data(), key.bytes.size()); }
};

Signer::Signer(const Key& operatorSecret) {
    ready();
    secret_ = std::make_unique<Secret>(operatorSecret);
}

Signer::~Signer() {
    for (auto& p : points_) sodium_memzero(p.data(), p.size());
}

// Returns false once `limit` points are ready; the scalar multiplication runs without the lock, so
// a sign call is not held up while a point is made.
bool Signer::prepareOne(std::size_t limit) {
    if (prepared() >= limit) return false;
    std::array<std::uint8_t, 64> p{};
    // 32 fresh random bytes hashed with the secret prefix, reduced: uniform, secret and used
    // once; a point of zero (chance 2^-252) is simply drawn again.
    std::array<std::uint8_t, 32> seed{};
    do {
        randombytes_buf(seed.data(), seed.size());
        const auto r = nonceFrom(secret_->expanded.prefix(), seed);
        std::copy(r.begin(), r.end(), p.begin());
    } while (crypto_scalarmult_ed25519_base_noclamp(p.data() + 32, p.data()) != 0);
    sodium_memzero(seed.data(), seed.size());
    std::lock_guard lock(mutex_);
    if (points_.size() == points_.capacity()) {
        // Moved by hand, so that no copy of a secret nonce is left in freed memory.
        std::vector<std::array<std::uint8_t, 64>> larger;
        // Grows to at least 64 slots, otherwise doubling: 64, 128, 256.
        larger.reserve(std::max(points_.size() * 2, std::size_t{64}));
        larger.assign(points_.begin(), points_.end());
        for (auto& old : points_) sodium_memzero(old.data(), old.size());
        points_.swap(larger);
    }
    // Each entry is the 32-byte nonce scalar r followed by its 32-byte point R, the layout sign
    // hands to finishSignature.
    points_.push_back(p);
    sodium_memzero(p.data(), p.size());
    return true;
}

std::size_t Signer::prepared() const {
    std::lock_guard lock(mutex_);
    return points_.size();
}

std::vector<std::uint8_t> Signer::sign(std::span<const std::uint8_t> record, std::uint64_t nowMs) {
    // Points are taken from the back of the pool; when it is empty the signature is made by
    // libsodium from the key, so signing never waits for prepareOne.
    return withTrailer(record, nowMs, kSignatureBytes, [&](std::uint8_t* proof, const auto& msg) {
        std::array<std::uint8_t, 64> p{};
        bool have = false;
        {
            std::lock_guard lock(mutex_);
            if (!points_.empty()) {
                // Taken out and wiped in its slot: a nonce signs one message, never two.
                p = points_.back();
                sodium_memzero(points_.back().data(), 64);
                points_.pop_back();
                have = true;
            }
        }
        const Key& key = secret_->key;
        if (have) {
            finishSignature(secret_->expanded.scalar(), key.bytes.data() + 32, p.data(),
                            p.data() + 32, msg, proof);
            sodium_memzero(p.data(), p.size());
        } else {
            crypto_sign_detached(proof, nullptr, msg.data(), msg.size(), key.bytes.data());
        }
    });
}

std::vector<std::uint8_t> mac(std::span<const std::uint8_t> record, const Key& office,
                              std::uint64_t nowMs) {
    // Any key passed here is used as the HMAC key; verify picks HMAC for every key that is not an
    // operator public key.
    return withTrailer(record, nowMs, kMacBytes, [&](std::uint8_t* proof, const auto& msg) {
        crypto_auth_hmacsha256(proof, msg.data(), msg.size(), office.bytes.data());
    });
}

ReplayGuard::ReplayGuard(std::chrono::seconds maxSkew, std::size_t capacity)
    // A skew of zero or less would wrap round to a window of centuries once unsigned: the
    // smallest window is one second.
    : maxSkew_(std::max(maxSkew, std::chrono::seconds(1))), capacity_(capacity) {}

ReplayGuard::Admission ReplayGuard::admit(std::span<const std::uint8_t, kNonceBytes> nonce,
                                          std::uint64_t stampMs, std::uint64_t nowMs) {
    // maxSkew is at least one second, so the window is at least 1000 ms; with 30 s it is 30000 ms
    // either side of now.
    const auto window = static_cast<std::uint64_t>(maxSkew_.count()) * 1000;
    // A nonce whose stamp is outside the window can be forgotten: the time check refuses its
    // packet again anyway.
    if (seen_.size() >= capacity_) {
        // Stale entries are cleared only when the memory is full, so up to capacity nonces are
        // kept however old they are.
        std::erase_if(seen_, [&](const auto& e) {
            return e.second + window < nowMs || e.second > nowMs + window;
        });
    }
    if (seen_.size() >= capacity_) return Admission::Full;
    // The nonce bytes are the key and its stamp the value used for clearing; a nonce already
    // present is not inserted again and reads as Replayed.
    return seen_.emplace(std::string(nonce.begin(), nonce.end()), stampMs).second
               ? Admission::Ok
               : Admission::Replayed;
}

Verdict verify(std::span<const std::uint8_t> packet, std::size_t recordSize, const Key& key,
               ReplayGuard& guard, std::uint64_t nowMs) {
    // The order matters: a packet must pass shape, proof and time before its nonce is remembered,
    // so packets with a bad proof or an old stamp never take room in the guard.
    if (!ready()) return Verdict::BadProof;
    // Only an operator public key checks a signature; any other key is used as an HMAC key, and
    // one of the wrong length is refused as BadProof.
    const bool signature = key.kind == KeyKind::OperatorPublic;
    const std::size_t proof = signature ? kSignatureBytes : kMacBytes;
    if (packet.size() < recordSize + kTrailerHead + proof ||
        !std::equal(kTrailerTag.begin(), kTrailerTag.end(),
                    packet.begin() + static_cast<long>(recordSize)))
        return Verdict::NoTrailer;
    const std::uint8_t* stamp = packet.data() + recordSize + 4;
    const std::uint8_t* nonce = stamp + 8;
    const std::uint8_t* given = nonce + kNonceBytes;
    const auto msg = covered(packet.first(recordSize), stamp, nonce);
    const bool good =
        signature
            ? crypto_sign_verify_detached(given, msg.data(), msg.size(), key.bytes.data()) == 0
            : key.bytes.size() == crypto_auth_hmacsha256_KEYBYTES &&
                  crypto_auth_hmacsha256_verify(given, msg.data(), msg.size(), key.bytes.data()) ==
                      0;
    if (!good) return Verdict::BadProof;
    const std::uint64_t at = getStamp(stamp);
    const auto window = static_cast<std::uint64_t>(guard.maxSkew().count()) * 1000;
    // With a 30 s skew and now at 1,000,000 ms, stamps from 970,000 to 1,030,000 are accepted; the
    // same bounds decide which nonces admit may forget.
    if (at + window < nowMs || at > nowMs + window) return Verdict::OutOfTime;
    switch (
        guard.admit(std::span<const std::uint8_t, kNonceBytes>(nonce, kNonceBytes), at, nowMs)) {
        case ReplayGuard::Admission::Ok:
            return Verdict::Ok;
        case ReplayGuard::Admission::Replayed:
            return Verdict::Replayed;
        case ReplayGuard::Admission::Full:
            break;
    }
    return Verdict::Full;
}

const char* verdictText(Verdict v) {
    switch (v) {
        case Verdict::Ok:
            return "ok";
        case Verdict::NoTrailer:
            return "no signature";
        case Verdict::BadProof:
            return "bad signature";
        case Verdict::OutOfTime:
            return "time stamp outside the allowed clock skew";
        case Verdict::Replayed:
            return "replayed";
        case Verdict::Full:
            return "too many packets to remember";
    }
    return "";
}

std::uint64_t nowMs() {
    // Wall-clock time since the epoch rather than a steady clock, since stamps are compared
    // between the sending and receiving machines.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace tw::auth
