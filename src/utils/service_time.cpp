#include "service_time.h"

#include <QRegularExpression>

namespace velmora {

std::optional<QDateTime> parseServiceTime(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})[ T](\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,9})?)?)(Z|[+-]\\d{2}:?\\d{2})?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QString iso = match.captured(1) + QLatin1Char('T') + match.captured(2);
    if (match.captured(2).size() == 5)
        iso += QStringLiteral(":00");
    QString zone = match.captured(3);
    if (zone.size() == 5) // +0800
        zone.insert(3, QLatin1Char(':'));
    // Qt reads at most milliseconds.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    iso.replace(fraction, QStringLiteral("\\1"));
    const QDateTime time = QDateTime::fromString(iso + zone, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

std::optional<QDateTime> parseServiceTimeLocal(const QString& text) {
    const std::optional<QDateTime> time = parseServiceTime(text);
    if (!time)
        return std::nullopt;
    return time->toLocalTime();
}

} // namespace velmora
