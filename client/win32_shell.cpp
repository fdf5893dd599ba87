/*
 * Win32Shell carries out the client core's requests on Windows. It lays out each message with
 * layoutMessage against the notice font, opens a NoticeWindow, and sends OK presses back to the
 * core through KeyGuard. It maps the core's timers onto the event loop's timers, and its callbacks
 * reach the core only after attach().
 */
#include "client/win32_shell.h"

#include <utility>

#include "common/diagnostics.h"

namespace tw::client {

namespace {

// Lets the layout code measure with the notice font; it holds a reference, so the font must
// outlive it. Here the font is the shell's own member.
class FontMeasure : public TextMeasure {
public:
    explicit FontMeasure(const platform::NoticeFont& font) : font_(font) {}
    int width(std::u16string_view text) const override { return font_.width(text); }
    int lineHeight() const override { return font_.lineHeight(); }

private:
    const platform::NoticeFont& font_;
};

// Each Timer value plus one, so ids start at 1.
int timerId(ClientShell::Timer t) { return static_cast<int>(t) + 1; }

}  // namespace

Win32Shell::Win32Shell(platform::EventLoop& loop, Win32ShellOptions options)
    : loop_(loop), options_(options) {}

Win32Shell::~Win32Shell() = default;

void Win32Shell::openMessageWindow(const std::u16string& text, const std::u16string& title) {
    const platform::ScreenMetrics screen = platform::screenMetrics();
    // When the screen reports no usable width, the default TextLimits are used in place of ones
    // derived from the screen.
    const MessageLayout l = layoutMessage(
        text, FontMeasure(font_),
        screen.availableWidth > 0
            ? textLimitsFor(Size{screen.availableWidth, screen.availableHeight},
                            screen.scrollBarWidth)
            : TextLimits{});
    platform::NoticeLayout n;
    n.text = text;
    n.lines = l.lines;
    n.innerWidth = l.innerSize.width;
    n.innerHeight = l.innerSize.height;
    n.textWidth = l.textSize.width;
    n.textHeight = l.textSize.height;
    n.viewWidth = l.viewSize.width;
    n.viewHeight = l.viewSize.height;
    // The view is placed at the margin, matching where layoutMessage reserved it.
    n.viewX = kMargin;
    n.viewY = kMargin;
    n.buttonX = l.buttonPos.x;
    n.buttonY = l.buttonPos.y;
    n.scrolls = l.scrolls();
    // What the window measured itself to, for anyone who looks at it from outside.
    diag::debugLog("WINDOW: Inner = " + std::to_string(n.innerWidth) + "x" +
                   std::to_string(n.innerHeight) + ", Text = " + std::to_string(n.textWidth) +
                   "x" + std::to_string(n.textHeight) + ", LineHeight = " +
                   std::to_string(font_.lineHeight()) + ", Lines = " + std::to_string(n.lines.size()));

    // Assigning a new window destroys any previous one. The OK callback and the key filter both
    // capture this, so the shell must outlive the window.
    window_ = std::make_unique<platform::NoticeWindow>(
        n, title, font_,
        [this] {
            if (core_) core_->confirmed();
        },
        [this](bool pressesOk) { return keyGuard_.keyPressed(pressesOk, KeyGuard::Clock::now()); });
    window_->show();
    // Armed after show: a key counts as OK only after a quiet spell of the guard time from now,
    // and every key pressed in between restarts that spell.
    keyGuard_.arm(options_.keyGuard, KeyGuard::Clock::now());
}

void Win32Shell::setMessageTitle(const std::u16string& title) {
    if (window_) window_->setTitle(title);
}

void Win32Shell::closeMessageWindow() {
    // OK's own click is still being dealt with inside the window: it goes once that is over.
    if (!window_) return;
    window_->hide();
    // Moving into a shared_ptr captured by a posted task keeps the window alive until the loop
    // runs that task, after the current click has returned.
    std::shared_ptr<platform::NoticeWindow> done(std::move(window_));
    loop_.post([done] {});
}

void Win32Shell::startTimer(Timer timer, std::chrono::milliseconds after) {
    // The timer id is reused per Timer, so starting one that is already running goes to the event
    // loop with the same id.
    loop_.startTimer(timerId(timer), after, [this, timer] {
        if (core_) core_->timerFired(timer);
    });
}

void Win32Shell::stopTimer(Timer timer) { loop_.stopTimer(timerId(timer)); }

void Win32Shell::quit() { loop_.quit(0); }

}  // namespace tw::client
