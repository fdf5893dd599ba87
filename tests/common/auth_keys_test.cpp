/*
 * Generates a key set in a temporary directory and checks its files' permissions, and that a
 * second generation in the same place refuses and leaves the files as they were. It then writes
 * broken, reformatted, mismatched and over-readable key files beside them. Each file is read back
 * with readKeyFile as a given kind. The result is either a key, or no key and an error naming both
 * the file and the reason.
 */
#include "common/auth_keys.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>

#include "tests/common/auth_test_keys.h"
#include "tests/support/file_access.h"
#include "tests/support/support.h"

using namespace tw;
namespace fs = std::filesystem;

TEST(Auth, keyFilesAreCheckedAndNeverOverwritten) {
    test::TempDir dir;
    // An empty string means success; any other string is the error text.
    ASSERT_EQ(auth::generateKeys(dir.path()), "");
    EXPECT_TRUE(test::onlyOwnerMayUse(dir.path() / "operator.key"));
    EXPECT_TRUE(test::onlyOwnerMayUse(dir.path() / "office.key"));
    EXPECT_TRUE(test::othersMayRead(dir.path() / "operator.pub"));
    const std::string before = test::readFile(dir.path() / "operator.key");
    EXPECT_NE(auth::generateKeys(dir.path()).find("exists"), std::string::npos);
    EXPECT_EQ(test::readFile(dir.path() / "operator.key"), before) << "not overwritten";

    struct Case {
        const char* file;
        auth::KeyKind kind;
        const char* error;  // a part of the message; empty: the key is read
    };
    test::writeFile(dir.path() / "bad.pub", "TELLWICK OPERATOR PUBLIC KEY\nnot base64!\n");
    test::writeFile(dir.path() / "short.pub", "TELLWICK OPERATOR PUBLIC KEY\nAAAA\n");
    test::writeFile(dir.path() / "other.txt", "hello\n");
    const std::string pubText = test::readFile(dir.path() / "operator.pub");
    test::writeFile(dir.path() / "more.pub", pubText + "and something else\n");
    test::writeFile(dir.path() / "huge.pub", pubText + std::string(5000, '\n'));
    test::writeFile(dir.path() / "crlf.pub", [&] {
        std::string t = pubText;
        // Inserting '\r' before each '\n' shifts that '\n' one place on, so the next search starts
        // at at + 2, just past it. For "AB\nC\n": '\n' at 2 becomes "AB\r\nC\n", and the search
        // resumes at 4.
        for (auto at = t.find('\n'); at != std::string::npos; at = t.find('\n', at + 2))
            t.insert(at, "\r");
        return t;
    }());
    // A secret key whose public half is another key's: its signatures would pass nowhere.
    {
        test::TempDir otherDir;
        ASSERT_EQ(auth::generateKeys(otherDir.path()), "");
        const auto mine =
            auth::readKeyFile(dir.path() / "operator.key", auth::KeyKind::OperatorSecret).key;
        const auto theirs =
            auth::readKeyFile(otherDir.path() / "operator.pub", auth::KeyKind::OperatorPublic).key;
        // Joins the first 32 bytes of this set's secret key with the first 32 bytes of the other
        // set's public key: 64 bytes that are well-formed but mismatched.
        std::vector<std::uint8_t> bytes(mine->bytes.begin(), mine->bytes.begin() + 32);
        bytes.insert(bytes.end(), theirs->bytes.begin(), theirs->bytes.begin() + 32);
        std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                         '\0');
        sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        // sodium_base64_encoded_len counts the terminating NUL, which is dropped before writing.
        text.resize(text.size() - 1);
        test::writeFile(dir.path() / "mixed.key", "TELLWICK OPERATOR SECRET KEY\n" + text + "\n");
        // Made owner-only, so the read fails on the mismatched halves and not on permissions.
        test::makeOwnerOnly(dir.path() / "mixed.key");
    }
    fs::copy_file(dir.path() / "office.key", dir.path() / "open.key");
    // Content that reads correctly as office.key, made readable by others, so only the permission
    // check can refuse it.
    test::letEveryoneRead(dir.path() / "open.key");
    const std::vector<Case> cases = {
        {"operator.pub", auth::KeyKind::OperatorPublic, ""},
        {"operator.key", auth::KeyKind::OperatorSecret, ""},
        {"crlf.pub", auth::KeyKind::OperatorPublic, ""},
        {"more.pub", auth::KeyKind::OperatorPublic, "malformed"},
        {"huge.pub", auth::KeyKind::OperatorPublic, "malformed"},
        {"office.key", auth::KeyKind::Office, ""},
        {"missing.pub", auth::KeyKind::OperatorPublic, "missing"},
        {"bad.pub", auth::KeyKind::OperatorPublic, "malformed"},
        {"short.pub", auth::KeyKind::OperatorPublic, "malformed"},
        {"other.txt", auth::KeyKind::Office, "not a Tellwick key file"},
        {"operator.pub", auth::KeyKind::Office, "wrong kind"},
        {"office.key", auth::KeyKind::OperatorSecret, "wrong kind"},
        {"mixed.key", auth::KeyKind::OperatorSecret, "malformed"},
        {"open.key", auth::KeyKind::Office, "readable by others"},
    };
    for (const auto& c : cases) {
        const auto r = auth::readKeyFile(dir.path() / c.file, c.kind);
        // An empty expected error means the read must succeed. Otherwise it must fail, and its
        // error must hold both the expected phrase and the file's name.
        if (*c.error == '\0') {
            EXPECT_TRUE(r.key.has_value()) << c.file << ": " << r.error;
        } else {
            EXPECT_FALSE(r.key.has_value()) << c.file;
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.file << ": " << r.error;
            EXPECT_NE(r.error.find(c.file), std::string::npos) << "names the file: " << r.error;
        }
    }
}
