#pragma once

#include <optional>
#include <QDateTime>
#include <QString>

namespace velmora {

// A time as the services write it: ISO 8601, date and time apart by a space or a "T", with or without a zone
// ("Z" or an offset), with or without fractions of a second. A time without a zone is the service machine's local
// time, which the app reads as its own local time (both run in the same country). None when it does not parse.
std::optional<QDateTime> parseServiceTime(const QString& text);

// The same, in this machine's local time.
std::optional<QDateTime> parseServiceTimeLocal(const QString& text);

} // namespace velmora
