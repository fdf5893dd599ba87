#pragma once
// What the message window shows, how big it is and which keys press its OK: the same rules for
// every toolkit that draws it (Qt on Linux, the Win32 API on Windows), kept apart from the
// widgets so that they can be checked without a screen.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tw::client {

inline constexpr int kMargin = 10;
inline constexpr int kButtonWidth = 90;
inline constexpr int kButtonHeight = 25;

// The message font: "Arial", 10 points, bold.
inline constexpr char16_t kFontFamily[] = u"Arial";
inline constexpr int kFontPoints = 10;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// The words of the window title in the language of the current message. They are kept from
// message to message: a packet in a language we do not know shows the previous words.
struct WindowWords {
    enum class Endings { Keep, Russian, English };
    Endings endings = Endings::Keep;
    std::u16string title;   // "Message"
    std::u16string minute;  // "minute"
    std::u16string ago;     // "ago"
    std::u16string ending;  // the plural ending last used
};

// Words for a message in `language` ("RU", "EN"); any other value keeps `previous`, and its
// ending stays as it is for the whole window.
WindowWords chooseWindowWords(std::u16string_view language, const WindowWords& previous);

// The title after `minutes` minutes ("Message 2 minutes ago"); updates words.ending.
std::u16string minuteTitle(WindowWords& words, int minutes);

// How wide a piece of text is in the message font, and how high one line of it is, as the
// toolkit that draws the window measures them.
class TextMeasure {
public:
    virtual ~TextMeasure() = default;
    virtual int width(std::u16string_view text) const = 0;
    virtual int lineHeight() const = 0;
};

struct MessageLayout {
    std::vector<std::u16string> lines;  // as shown: the text's own lines, too wide ones wrapped
    Size textSize;   // the whole text: W x H, or wider when the window had to be widened
    Size viewSize;   // the text area in the window: the whole text, or for a text too tall for
                     // the screen as many whole lines as fit, and a scroll bar
    Size innerSize;  // the window's client area
    Point buttonPos; // the OK button (90 x 25)
    bool scrolls() const { return viewSize != textSize; }
};

// What the screen leaves for the text; 0 means no limit.
struct TextLimits {
    int width = 0;
    int height = 0;
    int scrollBarWidth = 0;
};

// Narrowest client area that holds OK with its margins.
inline constexpr int kMinInnerWidth = kMargin + kButtonWidth + kMargin;

// Sizes from the font's own metrics: W is the widest line, H is one line height per line
// (empty lines count); the text sits at (10, 10) and the button under it, centred. So that
// the window and OK stay on the screen, a line wider than the limit is wrapped at spaces (a
// word wider than that between characters), and a text taller than the limit is shown as
// many whole lines as fit, with a scroll bar beside them. A window too narrow for OK is
// widened to hold it, with the lines centred in the wider text area.
MessageLayout layoutMessage(std::u16string_view text, const TextMeasure& measure,
                            TextLimits limits = {});

// The room that keeps a message window inside `available` (the screen's area for windows),
// leaving room for the margins, OK and a window manager's frame.
TextLimits textLimitsFor(Size available, int scrollBarWidth);

// Top-left corner that centres a frame of `outer` on a screen of `screen`; a frame larger
// than the screen counts as the screen's size, so it starts at the screen's edge.
Point centredFramePosition(Size screen, Size outer);

// Enter and Space press OK only after a quiet while with no key pressed in the window: someone
// typing elsewhere when the message pops up must not confirm it unread. Every key pressed in
// the window, counted or not, starts the quiet while again, so a person typing steadily never
// confirms by accident. A click counts at once and never asks the guard.
class KeyGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefault{1000};

    // Starts the guard (when the window is up). Before it, no key presses OK.
    void arm(std::chrono::milliseconds guard, Clock::time_point now);
    // A key was pressed in the window at `now`; true when it presses OK (it is one of the keys
    // that do, and the window had been quiet long enough).
    bool keyPressed(bool pressesOk, Clock::time_point now);

private:
    std::chrono::milliseconds guard_{0};
    bool armed_ = false;
    Clock::time_point lastKey_{};
};

}  // namespace tw::client
