#pragma once
// The message window's rules (client/window_text.h) in Qt's terms: the font, its metrics as
// the rules measure text, and the layout with Qt's own types.
#include <QFont>
#include <QFontMetrics>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <string_view>

#include "client/window_text.h"

namespace tw::client {

// "Arial" 10 pt bold.
QFont messageFont();

QString toQString(std::u16string_view s);

class QtTextMeasure : public TextMeasure {
public:
    explicit QtTextMeasure(const QFontMetrics& metrics) : metrics_(metrics) {}
    int width(std::u16string_view text) const override;
    int lineHeight() const override { return metrics_.height(); }

private:
    QFontMetrics metrics_;
};

struct QtMessageLayout {
    QStringList lines;
    QSize textSize;
    QSize viewSize;
    QSize innerSize;
    QPoint buttonPos;
    bool scrolls() const { return viewSize != textSize; }
};

QtMessageLayout layoutMessage(const QString& text, const QFontMetrics& metrics,
                              TextLimits limits = {});
TextLimits textLimitsFor(QSize available, int scrollBarWidth);
QPoint centredFramePosition(QSize screen, QSize outer);

}  // namespace tw::client
