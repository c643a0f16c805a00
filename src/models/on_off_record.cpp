/*
 * Reads one switch record, state first, so a wrongly typed state throws before parseRecordTime can
 * log.
 */
#include "on_off_record.h"

#include "data_point.h"
#include "utils/json_fields.h"

namespace velmora {

OnOffRecord OnOffRecord::fromJson(const QJsonObject& json) {
    const QString state = json::optText(json, "state", "OnOffRecord").value_or(QStringLiteral("unknown"));
    return {parseRecordTime(json, "OnOffRecord"), state};
}

} // namespace velmora
