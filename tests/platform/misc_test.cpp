/*
 * Tests small platform helpers: turning configured backslash paths into native paths, finding the
 * running program, host names, message boxes, and waking the display. Message-box tests run with
 * TELLWICK_NONINTERACTIVE set to 1, so every box goes to standard error instead of the screen and
 * is also recorded for lastShown() and shownBoxCount(). clearShownBoxes() must be called first so
 * boxes from an earlier test are not counted.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdlib>

#include "common/platform/display.h"
#include "common/platform/host_names.h"
#include "common/platform/qt/message_box.h"
#include "common/platform/paths.h"
#include "common/text.h"

TEST(ConfigPath, backslashesAreSeparators) {
    struct Case {
        const char* text;
        const char* path;
    } cases[] = {
        {".\\clients.xml", "./clients.xml"},
        {"data\\sub\\templates.ini", "data/sub/templates.ini"},
        {"already/unix.xml", "already/unix.xml"},
        {"Клиенты\\база.xml", "Клиенты/база.xml"},
    };
    // Every backslash becomes a slash, non-ASCII names included, and paths that already use
    // slashes come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(tw::platform::fromConfigPath(c.text).string(), c.path);
}

TEST(ProgramPath, isTheRunningFile) {
    const auto p = tw::platform::programPath();
    EXPECT_TRUE(p.is_absolute());
    // On Linux /proc/self/exe links to the running executable, so equivalence means the path names
    // this test binary.
    EXPECT_TRUE(std::filesystem::equivalent(p, "/proc/self/exe"));
}

TEST(HostNames, netbiosIsUpperCasedUpToFirstDot_fqdnFitsIn64) {
    char host[256] = {};
    // Passing one byte less than the buffer keeps a terminating zero even if the name is cut
    // short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string h = host;
    // "box.local" must give "BOX"; a name with no dot makes find return npos and keeps the whole
    // name.
    EXPECT_EQ(tw::platform::netbiosName(), tw::asciiUpper(h.substr(0, h.find('.'))));
    // value() throws when no name is available, which fails the test.
    const std::string fqdn = tw::platform::fqdnName().value();
    EXPECT_FALSE(fqdn.empty());
    EXPECT_LE(fqdn.size(), 64u);
    EXPECT_EQ(fqdn, tw::asciiUpper(fqdn));
}

TEST(MessageBox, nonInteractive_writesTitleAndTextToStderr_returnsAtOnce) {
    // The test relies on the runner setting this variable.
    ASSERT_STREQ(std::getenv("TELLWICK_NONINTERACTIVE"), "1");
    tw::platform::clearShownBoxes();
    ::testing::internal::CaptureStderr();
    tw::platform::showMessageBox(QStringLiteral("Ошибка"), QStringLiteral("first\nsecond <b>x</b>"),
                                 tw::platform::BoxIcon::Error);
    // The line is "title: text" plus a break, with the text's line breaks and markup left as they
    // are.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Ошибка: first\nsecond <b>x</b>\n");
    // The box that was kept quiet is still the one a test can read back.
    const auto box = tw::platform::lastShown();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Ошибка");
    EXPECT_EQ(box->text, "first\nsecond <b>x</b>");
    EXPECT_EQ(box->icon, tw::platform::BoxIcon::Error);
    // When no buttons are passed, the box has only Ok.
    EXPECT_EQ(box->buttons, std::vector<tw::platform::BoxButton>{tw::platform::BoxButton::Ok});
}

TEST(MessageBox, hookAnswersOneBoxOnly_andCountsEveryBox) {
    tw::platform::clearShownBoxes();
    EXPECT_FALSE(tw::platform::lastShown());
    ::testing::internal::CaptureStderr();
    // With the hook set, both boxes are still counted and written to standard error, and
    // lastShown() reports the later one.
    tw::platform::setNextAnswer();
    tw::platform::showMessageBox(QStringLiteral("A"), QStringLiteral("one"));
    tw::platform::showMessageBox(QStringLiteral("B"), QStringLiteral("two"),
                                 tw::platform::BoxIcon::Warning);
    // The hook's answer does not silence the standard-error line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "A: one\nB: two\n");
    EXPECT_EQ(tw::platform::shownBoxCount(), 2);
    ASSERT_TRUE(tw::platform::lastShown());
    EXPECT_EQ(tw::platform::lastShown()->title, "B");
    EXPECT_EQ(tw::platform::lastShown()->icon, tw::platform::BoxIcon::Warning);
    tw::platform::clearShownBoxes();
    EXPECT_EQ(tw::platform::shownBoxCount(), 0);
    EXPECT_FALSE(tw::platform::lastShown());
}

TEST(DisplayWake, isSilent) {
    // Display ":97" is picked so no display answers.
    setenv("DISPLAY", ":97", 1);  // no such display: the tools fail, quietly and elsewhere
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    tw::platform::wakeDisplay();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Removing the variable afterwards keeps the missing display out of later tests.
    unsetenv("DISPLAY");
}
