/*
 * Prepares a message window's words and geometry without any window system. chooseWindowWords and
 * minuteTitle build the localised "N minutes ago" title. layoutMessage splits text at newlines,
 * wraps each line greedily by measured width and adds a scroll bar when the result is too tall.
 * textLimitsFor, centredFramePosition and KeyGuard supply the screen limits, the placement and the
 * guard against keys pressed too early.
 */
#include "client/window_text.h"

#include <algorithm>

namespace tw::client {

// An unknown language keeps the previous words and switches endings to Keep, so minuteTitle leaves
// the last ending as it was.
WindowWords chooseWindowWords(std::u16string_view language, const WindowWords& previous) {
    WindowWords w = previous;
    if (language == u"RU") {
        w.endings = WindowWords::Endings::Russian;
        w.title = u"Сообщение";
        w.minute = u"минут";
        w.ago = u"назад";
    } else if (language == u"EN") {
        w.endings = WindowWords::Endings::English;
        w.title = u"Message";
        w.minute = u"minute";
        w.ago = u"ago";
    } else {
        w.endings = WindowWords::Endings::Keep;
    }
    return w;
}

std::u16string minuteTitle(WindowWords& words, int minutes) {
    switch (words.endings) {
        case WindowWords::Endings::Russian: {
            // Russian endings: 1, 21 and 101 take "у"; 2–4 and 22 take "ы"; 5 and 0 take none.
            // Then 10–20 in the last two digits (11, 12, 112) take none.
            const int d1 = minutes % 10;
            const int d2 = minutes % 100;
            if (d1 == 1)
                words.ending = u"у";
            else if (d1 >= 2 && d1 <= 4)
                words.ending = u"ы";
            else
                words.ending.clear();
            if (d2 >= 10 && d2 <= 20) words.ending.clear();
            break;
        }
        case WindowWords::Endings::English:
            // Only counts above one get "s", so 0 reads "minute" too.
            words.ending = minutes > 1 ? u"s" : u"";
            break;
        case WindowWords::Endings::Keep:
            break;
    }
    const std::string digits = std::to_string(minutes);
    // The digits are ASCII, so widening each char gives the right UTF-16, e.g. "Message 5 minutes
    // ago".
    return words.title + u' ' + std::u16string(digits.begin(), digits.end()) + u' ' +
           words.minute + words.ending + u' ' + words.ago;
}

namespace {

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The longest start of `text` (at least one character, never half a surrogate pair) that is
// at most `maxWidth` wide.
std::size_t fittingPrefix(std::u16string_view text, const TextMeasure& measure, int maxWidth) {
    // The first character, or the first surrogate pair, is taken even if it alone is wider than
    // maxWidth; this guarantees progress.
    std::size_t n = 1;
    if (text.size() > 1 && isHighSurrogate(text[0])) n = 2;
    while (n < text.size()) {
        std::size_t next = n + 1;
        // Steps over a whole pair when a high surrogate is next, so a line never ends between its
        // halves.
        if (next < text.size() && isHighSurrogate(text[n])) ++next;
        if (measure.width(text.substr(0, next)) > maxWidth) break;
        n = next;
    }
    return n;
}

// Always gives at least one part: empty text gives one empty part, and a trailing separator gives
// an empty last part.
std::vector<std::u16string_view> split(std::u16string_view text, char16_t at) {
    std::vector<std::u16string_view> parts;
    for (;;) {
        const auto pos = text.find(at);
        parts.push_back(text.substr(0, pos));
        if (pos == std::u16string_view::npos) return parts;
        text.remove_prefix(pos + 1);
    }
}

// Greedy wrap of one line at spaces; the spaces at a break go. A word that does not fit a
// line on its own is cut between characters.
void wrapLine(std::u16string_view line, const TextMeasure& measure, int maxWidth,
              std::vector<std::u16string>& out) {
    // A non-positive width means no wrapping at all.
    if (maxWidth <= 0 || measure.width(line) <= maxWidth) {
        out.emplace_back(line);
        return;
    }
    std::u16string current;
    bool started = false;
    for (const std::u16string_view word : split(line, u' ')) {
        std::u16string candidate = started ? current + u' ' + std::u16string(word)
                                           : std::u16string(word);
        if (measure.width(candidate) <= maxWidth) {
            current = std::move(candidate);
            started = true;
            continue;
        }
        // The words gathered so far go out as a line before the word that did not fit starts the
        // next one.
        if (started) out.push_back(current);
        current = std::u16string(word);
        // Each cut removes at least one character, so the loop ends; the remainder stays as the
        // start of the next line.
        while (measure.width(current) > maxWidth) {
            const std::size_t n = fittingPrefix(current, measure, maxWidth);
            out.push_back(current.substr(0, n));
            current.erase(0, n);
        }
        started = true;
    }
    // Skipped only when the line had no words at all.
    if (started) out.push_back(current);
}

}  // namespace

MessageLayout layoutMessage(std::u16string_view text, const TextMeasure& measure,
                            TextLimits limits) {
    MessageLayout l;
    const int lineHeight = measure.lineHeight();
    const auto wrap = [&](int maxWidth) {
        l.lines.clear();
        for (const std::u16string_view line : split(text, u'\n'))
            wrapLine(line, measure, maxWidth, l.lines);
    };
    const auto heightOf = [&] { return static_cast<int>(l.lines.size()) * lineHeight; };
    wrap(limits.width);
    // Scrolling is decided on the first wrap; the narrower rewrap can only add lines, so it stays
    // scrolled.
    const bool scrolls = limits.height > 0 && heightOf() > limits.height;
    // The scroll bar takes its width from the lines.
    if (scrolls && limits.width > 0) wrap(std::max(1, limits.width - limits.scrollBarWidth));

    int width = 0;
    for (const std::u16string& line : l.lines) width = std::max(width, measure.width(line));
    const int height = heightOf();
    // The text area is never narrower than the minimum inner width less both margins.
    const int textWidth = std::max(width, kMinInnerWidth - 2 * kMargin);
    l.textSize = Size{textWidth, height};
    l.viewSize = l.textSize;
    if (scrolls) {
        // The view shows whole lines only: a 500 px limit with 16 px lines shows 31 lines, 496 px.
        const int visibleLines = std::max(1, limits.height / lineHeight);
        l.viewSize = Size{textWidth + limits.scrollBarWidth, visibleLines * lineHeight};
    }
    const int viewHeight = l.viewSize.height;
    l.innerSize = Size{kMargin + l.viewSize.width + kMargin,
                       kMargin + viewHeight + kMargin + kButtonHeight + kMargin};
    // The button is centred horizontally below the view, one margin under it.
    l.buttonPos = Point{l.innerSize.width / 2 - kButtonWidth / 2, kMargin + viewHeight + kMargin};
    return l;
}

TextLimits textLimitsFor(Size available, int scrollBarWidth) {
    // Window managers' side borders are a few pixels and title bars a few dozen; this leaves
    // room for wide ones too.
    constexpr int kSideAllowance = 2 * 8;
    constexpr int kTitleAllowance = 48;
    TextLimits l;
    // Both limits are clamped to at least 1, so a very small screen still gives a positive width
    // and height.
    l.width = std::max(1, available.width - kSideAllowance - 2 * kMargin);
    l.height = std::max(1, available.height - kTitleAllowance - 3 * kMargin - kButtonHeight);
    l.scrollBarWidth = scrollBarWidth;
    return l;
}

// The frame is clamped to the screen first, so the position is never negative: a 400x300 frame on
// 1920x1080 goes to (760, 390).
Point centredFramePosition(Size screen, Size outer) {
    const int w = std::min(outer.width, screen.width);
    const int h = std::min(outer.height, screen.height);
    return Point{(screen.width - w) / 2, (screen.height - h) / 2};
}

void KeyGuard::arm(std::chrono::milliseconds guard, Clock::time_point now) {
    guard_ = guard;
    armed_ = true;
    lastKey_ = now;
}

bool KeyGuard::keyPressed(bool pressesOk, Clock::time_point now) {
    // Unarmed, no key is ever quiet; armed, any key, OK or not, restarts the wait.
    const bool quiet = armed_ && now - lastKey_ >= guard_;
    if (armed_) lastKey_ = now;
    return pressesOk && quiet;
}

}  // namespace tw::client
