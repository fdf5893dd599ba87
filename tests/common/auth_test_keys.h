#pragma once
// A set of keys as tellwick_cli --generate-keys makes them, read back, for the authentication
// tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/auth.h"

namespace tw::test {

struct Keys {
    auth::Key secret, pub, office;
};

inline Keys makeKeys(const std::filesystem::path& dir) {
    EXPECT_EQ(auth::generateKeys(dir), "");
    Keys k;
    k.secret = *auth::readKeyFile(dir / "operator.key", auth::KeyKind::OperatorSecret).key;
    k.pub = *auth::readKeyFile(dir / "operator.pub", auth::KeyKind::OperatorPublic).key;
    k.office = *auth::readKeyFile(dir / "office.key", auth::KeyKind::Office).key;
    return k;
}

inline const std::vector<std::uint8_t> kRecord(1297, 0x41);
inline constexpr std::uint64_t kNow = 1'800'000'000'000;

}  // namespace tw::test
