#include "service_time.h"

#include <QRegularExpression>

namespace velmora {

std::optional<QDateTime> parseServiceTime(const QString& text) {
    // Date, "T" (either case) or a space, hours and minutes, optional seconds with a fraction after "." or ",",
    // then optionally (after one space) "Z" (either case) or an offset of hours alone ("+08", as PostgreSQL writes
    // it) or hours and minutes, with or without a colon.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})[ Tt](\\d{2}:\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
                       " ?(?:([Zz])|([+-]\\d{2})(?::?(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QString seconds = match.captured(3).isEmpty() ? QStringLiteral("00") : match.captured(3);
    QString iso = match.captured(1) + QLatin1Char('T') + match.captured(2) + QLatin1Char(':') + seconds;
    if (!match.captured(4).isEmpty())
        iso += QLatin1Char('.') + match.captured(4);
    QString zone;
    if (!match.captured(5).isEmpty())
        zone = QStringLiteral("Z");
    else if (!match.captured(6).isEmpty())
        zone = match.captured(6) + QLatin1Char(':') +
               (match.captured(7).isEmpty() ? QStringLiteral("00") : match.captured(7));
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
