#pragma once

#include <QRegularExpression>
#include <QStringView>

namespace velmora {

// Matches a view of a text without copying it. Qt 6.5 named this matchView() and deprecated match() on views;
// Debian 12 has Qt 6.4, the Windows build a newer Qt.
inline QRegularExpressionMatch matchView(const QRegularExpression& pattern, QStringView text) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return pattern.matchView(text);
#else
    return pattern.match(text);
#endif
}

} // namespace velmora
