/*
 * Tests a registry emulation in which each key component is a directory under the root named by
 * TELLWICK_REGISTRY and each value is a file holding its exact bytes. Writes replace the value
 * through a temporary file, and stale temporaries are cleared by the next write.
 * registerEventMessageFile() stores the full program path under the client's event-log key,
 * rewrites it when it is missing or different, and leaves a path that differs only in letter case
 * alone. The last tests block key creation with a plain file and run the helper program to see
 * each program's error box and exit code.
 */
#include "common/platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>

#include "common/diagnostics.h"
#include "common/platform/paths.h"
#include "common/text.h"
#include "tests/platform/helper.h"

namespace reg = tw::platform::registry;
namespace fs = std::filesystem;
using tw::test::readFile;
using tw::test::writeFile;

namespace {

constexpr const char* kClientKey =
    "SYSTEM\\CurrentControlSet\\services\\eventlog\\Application\\Tellwick Client";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Setting the root before each test keeps every key inside this test's temporary
        // directory.
        setenv("TELLWICK_REGISTRY", dir.path().c_str(), 1);
        tw::diag::setProgram(tw::diag::kClientIdentity);
    }
    void TearDown() override { unsetenv("TELLWICK_REGISTRY"); }

    // This is the file behind the EventMessageFile value of kClientKey, with each backslash turned
    // into a directory level.
    fs::path valueFile() const {
        return dir.path() /
               "SYSTEM/CurrentControlSet/services/eventlog/Application/Tellwick "
               "Client/EventMessageFile";
    }
    tw::test::TempDir dir;
};

}  // namespace

TEST_F(RegistryTest, key_oneDirectoryPerComponent_namesAsWritten) {
    ASSERT_TRUE(reg::writeValue(kClientKey, "EventMessageFile", "x"));
    EXPECT_EQ(readFile(dir.path() / "SYSTEM" / "CurrentControlSet" / "services" / "eventlog" /
                       "Application" / "Tellwick Client" / "EventMessageFile"),
              "x");
    // Doubled and trailing backslashes name no key of their own.
    ASSERT_TRUE(reg::writeValue("A\\\\B\\", "V", "y"));
    // "A\\B\" in the source's decoded form ends up as just A/B/V.
    EXPECT_EQ(readFile(dir.path() / "A" / "B" / "V"), "y");
}

TEST_F(RegistryTest, value_roundTrip_exactBytes_noStrayFiles) {
    EXPECT_FALSE(reg::readValue("A\\B", "V"));
    ASSERT_TRUE(reg::writeValue("A\\B", "V", "/opt/Тест/x"));
    EXPECT_EQ(readFile(dir.path() / "A/B/V"), "/opt/Тест/x");  // no terminator, no newline
    // One left by a writer killed half-way (no process has that number) goes with the next
    // write.
    writeFile(dir.path() / "A/B/V.tmp4294967290-3", "half");
    // After this write only V remains in the directory, so the leftover temporary file was
    // removed.
    ASSERT_TRUE(reg::writeValue("A\\B", "V", "second"));
    EXPECT_EQ(reg::readValue("A\\B", "V"), "second");
    // The replacement went through a temporary file that must not linger.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "A/B"), fs::directory_iterator()),
              1);
    // Removing a value that is already gone still reports success.
    EXPECT_TRUE(reg::removeValue("A\\B", "V"));
    EXPECT_TRUE(reg::removeValue("A\\B", "V"));
    EXPECT_FALSE(reg::readValue("A\\B", "V"));
}

TEST_F(RegistryTest, register_writesFullProgramPath_whenMissingOrDifferent) {
    const std::string self = tw::platform::programPath().string();
    ASSERT_TRUE(fs::path(self).is_absolute());

    // The key does not exist yet, so this call must create every directory on the way.
    ASSERT_TRUE(tw::diag::registerEventMessageFile());  // key missing
    EXPECT_EQ(readFile(valueFile()), self);

    writeFile(valueFile(), "/old/place/tellwick_client");  // the program has moved
    ASSERT_TRUE(tw::diag::registerEventMessageFile());
    EXPECT_EQ(readFile(valueFile()), self);

    fs::remove(valueFile());  // key there, value gone
    ASSERT_TRUE(tw::diag::registerEventMessageFile());
    EXPECT_EQ(readFile(valueFile()), self);
}

TEST_F(RegistryTest, register_samePathInOtherCase_leavesValueFileAlone) {
    // The stored path differs only in ASCII case, which registration must treat as the same path.
    const std::string stored = tw::asciiUpper(tw::platform::programPath().string());
    fs::create_directories(valueFile().parent_path());
    writeFile(valueFile(), stored);
    // An old time stamp makes any rewrite visible even within the same second.
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Setting a time stamp far in the past makes any rewrite change the modification time.
    ASSERT_EQ(utimes(valueFile().c_str(), old), 0);
    // A read-only directory makes any temporary file or rename fail, and an unchanged inode and
    // time stamp prove the file was not rewritten; write rights are given back at the end so the
    // directory can be removed.
    chmod(valueFile().parent_path().c_str(), 0555);
    struct stat before {};
    ASSERT_EQ(stat(valueFile().c_str(), &before), 0);

    EXPECT_TRUE(tw::diag::registerEventMessageFile());

    struct stat after {};
    ASSERT_EQ(stat(valueFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(readFile(valueFile()), stored);
    chmod(valueFile().parent_path().c_str(), 0755);
}

TEST_F(RegistryTest, register_keyCannotBeCreated_fails) {
    // A regular file where a key directory should be: no rights can help, not even root's.
    writeFile(dir.path() / "SYSTEM", "");
    // A plain file named SYSTEM stops every key below it from being created, so both registration
    // and a direct write fail.
    EXPECT_FALSE(tw::diag::registerEventMessageFile());
    EXPECT_FALSE(reg::writeValue("SYSTEM\\X", "V", "data"));
}

// Each helper runs as its own process: the client shows its built-in box, with "\r" between lines,
// and exits with 0, while the server shows the title, text and code it was given.
TEST_F(RegistryTest, registrationFailure_showsEachProgramsBox_andEndsWithItsCode) {
    writeFile(dir.path() / "SYSTEM", "");
    struct Case {
        const char* mode;
        int code;
        std::string err;
    } cases[] = {
        {"register-client", 0, "Error!: Can't create registry key.\rThe program is interrupted.\n"},
        {"register-server", 1, "Error: No key.\nStop.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto opts = tw::test::helperOptions(c.mode);
        opts.env["TELLWICK_REGISTRY"] = dir.path().string();
        const auto r = tw::test::run(tw::test::helperPath(), opts);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        // Empty output shows the process stopped before printing "registered".
        EXPECT_EQ(r.out, "");  // ended without going on
    }
    // Once the blocking file is gone, registration succeeds and stores the helper's canonical
    // path.
    fs::remove(dir.path() / "SYSTEM");
    auto opts = tw::test::helperOptions("register-client");
    opts.env["TELLWICK_REGISTRY"] = dir.path().string();
    const auto ok = tw::test::run(tw::test::helperPath(), opts);
    EXPECT_EQ(ok.out, "registered\n");
    EXPECT_EQ(readFile(valueFile()), fs::canonical(tw::test::helperPath()).string());
}
