// The Windows client's message window on the system's own controls (under wine in the test
// command): the sizes the layout rules give for the font as GDI measures it, the styles that
// keep the title bar bare and the window on top, OK as the only way out, and the key guard.
#include <gtest/gtest.h>
#include <oleacc.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "client/client_core.h"
#include "client/report_sender.h"
#include "client/win32_shell.h"
#include "common/diagnostics.h"
#include "common/platform/event_loop.h"
#include "common/platform/notice_window.h"

using namespace tw;
using namespace tw::client;
using namespace std::chrono_literals;

namespace {

// The message font as the window measures it.
class GdiMeasure : public TextMeasure {
public:
    // Adapts the window's own font to the TextMeasure interface that layoutMessage takes, so the
    // rule under test measures with the same widths and line height as the window. It keeps a
    // reference, so the font must outlive it; in the tests the font is a local declared first.
    explicit GdiMeasure(const platform::NoticeFont& f) : f_(f) {}
    int width(std::u16string_view t) const override { return f_.width(t); }
    int lineHeight() const override { return f_.lineHeight(); }

private:
    const platform::NoticeFont& f_;
};

// Runs the loop's messages for a while, or until `done`.
template <class Pred>
bool pump(platform::EventLoop& loop, Pred done, std::chrono::milliseconds limit = 5s) {
    // The deadline is fixed once on a steady clock. Each round drains pending messages, asks
    // `done`, then sleeps 5 ms. After the deadline `done` is asked once more, so a condition met
    // during the last sleep still counts. With a predicate that is always false, the loop simply
    // runs for the whole limit and returns false, which the tests use to let posted messages be
    // handled.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        loop.processPending();
        if (done()) return true;
        ::Sleep(5);
    }
    return done();
}

// The core with the Windows shell, put together as the program does.
struct Station {
    // Members are built in declaration order: loop before shell, reports before reporter, and core
    // last, from reporter, last and shell. The body attaches core only after every member exists.
    explicit Station(Win32ShellOptions options) : shell(loop, options) { shell.attach(core); }

    // A text from the loopback operator, arriving now.
    void showText(const char16_t* language, const char16_t* root, const char16_t* text) {
        MessagePacket p;
        p.language = language;
        p.msgRootId = root;
        p.msgText = text;
        // The sender is the loopback address on the default server port over UDP, and the arrival
        // time is the current clock.
        core.showText(p, {"127.0.0.1", kDefaultServerPort, Transport::Udp}, Clock::now());
    }

    platform::EventLoop loop;
    Win32Shell shell;
    ReportSender reports;
    Reporter reporter{{"HOST", "HOST"}, reports};
    LastConfirmed last;
    ClientCore core{reporter, last, shell};
};

// GetWindowRect gives screen coordinates. MapWindowPoints with a null source converts the RECT's
// two corners, read as two POINTs, into the parent's client coordinates, so they compare directly
// with the layout's positions.
RECT childRect(HWND parent, HWND child) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

// Each window is found by the standard dialog class "#32770" and its title. Its client size and OK
// position are compared with layoutMessage run on the same measure and the current screen's
// limits. The 500-character unbroken line also checks that the outer frame stays within the screen
// width.
TEST(Win32MessageWindow, sizesFollowTheFontAsGdiMeasuresIt) {
    const platform::NoticeFont font;
    ASSERT_GT(font.lineHeight(), 0);
    const GdiMeasure m(font);
    const std::u16string texts[] = {
        u"Server restarts at 18:00",
        u"One\nTwo, a longer line\nThree",
        u"Tom & Jerry <b>",
        std::u16string(500, u'W'),
    };
    for (const auto& text : texts) {
        platform::EventLoop loop;
        Win32Shell shell(loop);
        shell.openMessageWindow(text, u"Message");
        HWND w = ::FindWindowW(L"#32770", L"Message");
        ASSERT_NE(w, nullptr);
        const platform::ScreenMetrics screen = platform::screenMetrics();
        const MessageLayout l =
            layoutMessage(text, m,
                          textLimitsFor(Size{screen.availableWidth, screen.availableHeight},
                                        screen.scrollBarWidth));
        RECT client{};
        ::GetClientRect(w, &client);
        EXPECT_EQ(client.right, l.innerSize.width);
        EXPECT_EQ(client.bottom, l.innerSize.height);
        HWND ok = ::GetDlgItem(w, IDOK);
        const RECT b = childRect(w, ok);
        EXPECT_EQ(b.left, l.buttonPos.x);
        EXPECT_EQ(b.top, l.buttonPos.y);
        // The OK button's size is fixed at 90 by 25, whatever the text.
        EXPECT_EQ(b.right - b.left, 90);
        EXPECT_EQ(b.bottom - b.top, 25);
        // Inside the screen's room, OK included.
        RECT outer{};
        ::GetWindowRect(w, &outer);
        EXPECT_LE(outer.right - outer.left, screen.screenWidth);
        shell.closeMessageWindow();
        // Runs the loop for 50 ms so the closed window is torn down before the next round looks up
        // a window by the same title.
        pump(
            loop, [] { return false; }, 50ms);
    }
    // The rule itself, from the same measure: widest line, one line height per line.
    const MessageLayout two = layoutMessage(u"One\nTwo, a longer line", m);
    EXPECT_EQ(two.textSize.width, font.width(u"Two, a longer line"));
    EXPECT_EQ(two.textSize.height, 2 * font.lineHeight());
}

TEST(Win32MessageWindow, bareTitleBarOnTopLiteralAmpersandsAndADefaultOk) {
    platform::EventLoop loop;
    Win32Shell shell(loop);
    shell.openMessageWindow(u"Fire drill & stairs\nat 11:00", u"Message");
    HWND w = ::FindWindowW(L"#32770", L"Message");
    ASSERT_NE(w, nullptr);
    const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
    const LONG_PTR ex = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_SYSMENU) << "no window menu, hence no buttons";
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_TRUE(::IsWindowVisible(w));

    // The text control is looked up by id 100.
    HWND text = ::GetDlgItem(w, 100);
    ASSERT_NE(text, nullptr);
    wchar_t cls[32] = {};
    ::GetClassNameW(text, cls, 32);
    EXPECT_EQ(std::wstring(cls), L"Static");
    const LONG_PTR ts = ::GetWindowLongPtrW(text, GWL_STYLE);
    // Static types are values in the low bits, not flags, so the type is masked out before
    // comparing. SS_NOPREFIX keeps '&' as a literal character rather than an accelerator mark.
    EXPECT_EQ(ts & SS_TYPEMASK, SS_CENTER);
    EXPECT_TRUE(ts & SS_NOPREFIX);
    wchar_t shown[64] = {};
    ::GetWindowTextW(text, shown, 64);
    // The shown text has each "\n" turned into "\r\n", which a Static control needs to break the
    // line.
    EXPECT_EQ(std::wstring(shown), L"Fire drill & stairs\r\nat 11:00");

    HWND ok = ::GetDlgItem(w, IDOK);
    ::GetClassNameW(ok, cls, 32);
    EXPECT_EQ(std::wstring(cls), L"Button");
    EXPECT_EQ(::GetWindowLongPtrW(ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // DM_GETDEFID returns the default button's id in the low word.
    EXPECT_EQ(LOWORD(::SendMessageW(w, DM_GETDEFID, 0, 0)), IDOK);

    // Screen readers see a dialog (where the system has its accessibility library).
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IAccessible* acc = nullptr;
    const HRESULT got = ::AccessibleObjectFromWindow(
        w, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible, reinterpret_cast<void**>(&acc));
    // Where no accessible object is available, the check is skipped with a printed note rather
    // than failed.
    if (FAILED(got) || !acc) {
        std::printf("no accessible object here (0x%08lx)\n", static_cast<unsigned long>(got));
    } else {
        // A VT_I4 VARIANT holding CHILDID_SELF asks for the role of the window itself. The role is
        // checked only when the call succeeds and returns an integer.
        VARIANT self;
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        VARIANT role;
        ::VariantInit(&role);
        if (SUCCEEDED(acc->get_accRole(self, &role)) && role.vt == VT_I4) {
            EXPECT_EQ(role.lVal, ROLE_SYSTEM_DIALOG);
        }
        acc->Release();
    }
    shell.closeMessageWindow();
}

TEST(Win32MessageWindow, onlyOkEndsIt_keysWaitForTheGuard_aClickCountsAtOnce) {
    diag::setEventLogSwitch(0);
    // With the option at one hour, every key press in this test falls inside the guard.
    Station station({1h});
    platform::EventLoop& loop = station.loop;
    ClientCore& core = station.core;
    station.showText(u"EN", u"77", u"Read me");
    HWND w = ::FindWindowW(L"#32770", L"Message");
    ASSERT_NE(w, nullptr);
    HWND ok = ::GetDlgItem(w, IDOK);

    // Alt+F4, Escape, the close command, Enter and Space inside the guard: all nothing.
    ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    ::PostMessageW(w, WM_CLOSE, 0, 0);
    // The key-up lParam 0xC0000000 sets bit 30, key previously down, and bit 31, key released, as
    // a real key-up carries.
    for (const WPARAM key : {WPARAM{VK_ESCAPE}, WPARAM{VK_RETURN}, WPARAM{VK_SPACE}}) {
        ::PostMessageW(ok, WM_KEYDOWN, key, 0);
        ::PostMessageW(ok, WM_KEYUP, key, 0xC0000000);
    }
    pump(
        loop, [] { return false; }, 300ms);
    // After 300 ms of handling the close command, WM_CLOSE and the three keys, the text must still
    // be showing and the window still visible.
    EXPECT_TRUE(core.showing());
    EXPECT_TRUE(::IsWindowVisible(w));

    // A click is taken at once.
    ::PostMessageW(ok, BM_CLICK, 0, 0);
    // A BM_CLICK must end the text within pump's default five seconds, confirming the root "77"
    // that showText was given. The window must then disappear too.
    ASSERT_TRUE(pump(loop, [&] { return !core.showing(); }));
    EXPECT_EQ(core.lastConfirmedRootId(), u"77");
    EXPECT_TRUE(pump(loop, [&] { return ::FindWindowW(L"#32770", L"Message") == nullptr; }));
}

// With the option at 0 ms the guard is over at once, so Return alone, and then Space alone, must
// each confirm the text. An RU text opens a window with the title looked up here, and the empty
// text still opens one.
TEST(Win32MessageWindow, returnAndSpacePressOkOnceTheWindowIsQuiet) {
    diag::setEventLogSwitch(0);
    for (const WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_SPACE}}) {
        Station station({0ms});
        station.showText(u"RU", u"78", u"");
        HWND w = ::FindWindowW(L"#32770", L"Сообщение");
        ASSERT_NE(w, nullptr);
        HWND ok = ::GetDlgItem(w, IDOK);
        ::PostMessageW(ok, WM_KEYDOWN, key, 0);
        ::PostMessageW(ok, WM_KEYUP, key, 0xC0000000);
        EXPECT_TRUE(pump(station.loop, [&] { return !station.core.showing(); })) << key;
    }
}
