#pragma once
// The client's message window drawn with the system's own controls (Windows; the Linux client
// draws its own with Qt): a title bar with no window menu and no buttons, not resizable; the
// text in a static control, every line centred, ampersands shown as they are, in the message
// font ("Arial" 10 pt bold); OK, 90 by 25, the default button; a text too tall for the screen
// scrolls with OK in sight; centred on the primary screen, shown active and on top, the
// display woken. Screen readers see a dialog with a static text and a push button. Alt+F4,
// Escape and the window menu do nothing: only OK ends it. Windows only.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// The message font as the screen draws it.
class NoticeFont {
public:
    NoticeFont();
    ~NoticeFont();
    NoticeFont(const NoticeFont&) = delete;
    NoticeFont& operator=(const NoticeFont&) = delete;
    int width(std::u16string_view text) const;
    int lineHeight() const;
    void* nativeFont() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

struct ScreenMetrics {
    int screenWidth = 0, screenHeight = 0;        // the primary screen
    int availableWidth = 0, availableHeight = 0;  // its room for windows (without a task bar)
    int scrollBarWidth = 0;
};
ScreenMetrics screenMetrics();

// Where everything goes, in pixels of the window's client area (worked out by the caller).
struct NoticeLayout {
    std::u16string text;                // the message as it came: what screen readers read
    std::vector<std::u16string> lines;  // as drawn
    int innerWidth = 0, innerHeight = 0;
    int textWidth = 0, textHeight = 0;  // all the lines
    int viewWidth = 0, viewHeight = 0;  // the part on screen; taller text scrolls
    int viewX = 0, viewY = 0;
    int buttonX = 0, buttonY = 0;
    bool scrolls = false;
};

class NoticeWindow {
public:
    // Asked for every key pressed in the window: true when it may press OK (only Enter and
    // Space ever do, `pressesOk` says whether it is one of them).
    using KeyFilter = std::function<bool(bool pressesOk)>;

    // Creates the window hidden; show() puts it up.
    NoticeWindow(const NoticeLayout& layout, const std::u16string& title, const NoticeFont& font,
                 std::function<void()> onOk, KeyFilter keyFilter);
    // Closes the window.
    ~NoticeWindow();
    NoticeWindow(const NoticeWindow&) = delete;
    NoticeWindow& operator=(const NoticeWindow&) = delete;

    void show();
    // Gone from the screen and deaf to OK; closed when the object goes.
    void hide();
    void setTitle(const std::u16string& title);
    void* nativeWindow() const;

    struct Impl;  // the system's side, in win32/notice_window.cpp

private:
    std::unique_ptr<Impl> d_;
};

}  // namespace tw::platform
