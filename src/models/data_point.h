#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace velmora {

// One averaged reading of the detail dialog, its time parsed (as written, zone kept).
struct DataPoint {
    QDateTime time; // invalid when unreadable: such a record is left out of the lists (never put at "now")
    double value = 0;
    // An unreadable time prints a console line and leaves the time invalid; a value that is not a number throws.
    static DataPoint fromJson(const QJsonObject& json);
};

// The "time" member of a detail record: parsed as written; when absent, not text or unreadable, a console line
// ("Error parsing date for " + what + ...) and an invalid time.
QDateTime parseRecordTime(const QJsonObject& json, const char* what);

} // namespace velmora
