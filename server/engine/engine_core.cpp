/*
 * Small helpers the engine's workers share: a debug line that reaches the diagnostics log only
 * while debugging is on, the local time of day as text, and conversions between QString and
 * std::u16string.
 */
#include "server/engine/engine_core.h"

#include <QTime>

#include "common/diagnostics.h"

namespace tw::server::engine {

void debugLine(const QString& line) {
    if (!tw::diag::debugEnabled()) return;
    // The view points into the line's own UTF-16 buffer and carries its length in code units, so
    // it is valid only while the line lives.
    tw::diag::debugLog(std::u16string_view(reinterpret_cast<const char16_t*>(line.utf16()),
                                           static_cast<std::size_t>(line.size())));
}

QString timeOfDay() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")); }

QString toQString(const std::u16string& s) { return QString::fromStdU16String(s); }

std::u16string toU16(const QString& s) { return s.toStdU16String(); }

}  // namespace tw::server::engine
