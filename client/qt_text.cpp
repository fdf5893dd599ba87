/*
 * Adapters between Qt and the toolkit-neutral layout rules of window_text.h: Qt sizes, points and
 * UTF-16 strings are converted to Size, Point and std::u16string_view and back, and QFontMetrics
 * serves as the TextMeasure.
 */
#include "client/qt_text.h"

namespace tw::client {

namespace {

QSize toQSize(Size s) { return QSize(s.width, s.height); }

}  // namespace

QFont messageFont() {
    return QFont(QString::fromUtf16(kFontFamily), kFontPoints, QFont::Bold);
}

QString toQString(std::u16string_view s) {
    // The length is passed, so the view need not end in a null character.
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

int QtTextMeasure::width(std::u16string_view text) const {
    return metrics_.horizontalAdvance(toQString(text));
}

QtMessageLayout layoutMessage(const QString& text, const QFontMetrics& metrics,
                              TextLimits limits) {
    // QString already holds UTF-16 code units; they are viewed as char16_t without a copy, valid
    // while text lives, which outlasts this call.
    const MessageLayout l =
        layoutMessage(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                          static_cast<std::size_t>(text.size())),
                      QtTextMeasure(metrics), limits);
    QtMessageLayout q;
    for (const std::u16string& line : l.lines) q.lines << toQString(line);
    q.textSize = toQSize(l.textSize);
    q.viewSize = toQSize(l.viewSize);
    q.innerSize = toQSize(l.innerSize);
    q.buttonPos = QPoint(l.buttonPos.x, l.buttonPos.y);
    return q;
}

TextLimits textLimitsFor(QSize available, int scrollBarWidth) {
    return textLimitsFor(Size{available.width(), available.height()}, scrollBarWidth);
}

QPoint centredFramePosition(QSize screen, QSize outer) {
    const Point p = centredFramePosition(Size{screen.width(), screen.height()},
                                         Size{outer.width(), outer.height()});
    return QPoint(p.x, p.y);
}

}  // namespace tw::client
