#pragma once
// What the three parts of the authentication code (auth_keys, auth_trailer, auth_signer) share,
// and nothing else includes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tw::auth::detail {

// The cryptography library, started once; false when it cannot be.
bool cryptoReady();

// The record followed by its trailer's head (tag, time stamp, a fresh nonce) and `proofBytes`
// of proof that `prove` writes over the covered bytes (record, stamp, nonce).
using Prove = std::function<void(std::uint8_t* proof, std::span<const std::uint8_t> covered)>;
std::vector<std::uint8_t> withTrailer(std::span<const std::uint8_t> record, std::uint64_t nowMs,
                                      std::size_t proofBytes, const Prove& prove);

}  // namespace tw::auth::detail
