/*
 * Turns the signed-in user's record into JSON and back. fromJsonString parses stored text and
 * hands the object to fromJson, which also reads the server's answers, so both sources follow the
 * same rules for missing members.
 */
#include "user_info.h"

#include "services/errors.h"
#include "utils/console_log.h"
#include "utils/json_fields.h"
#include "utils/ordered_json.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace velmora {

namespace {

std::optional<QString> optionalText(const QJsonObject& json, const char* key) {
    return json::optText(json, key, "UserInfo");
}

} // namespace

UserInfo::UserInfo(QString phonenum, std::optional<QString> enterprise, QString displayName)
    : m_phonenum(std::move(phonenum)), m_enterprise(std::move(enterprise)), m_displayName(std::move(displayName)) {}

UserInfo UserInfo::fromJson(const QJsonObject& json) {
    const QString phonenum = optionalText(json, "phonenum").value_or(QString());
    const std::optional<QString> enterprise = optionalText(json, "enterprise");
    std::optional<QString> displayName = optionalText(json, "displayName");
    // Only an absent display name is replaced; an empty one that is present stays. The enterprise
    // comes first if it has text, then the phone number: phonenum "555" with enterprise "" gives
    // "555".
    if (!displayName)
        displayName = (enterprise && !enterprise->isEmpty()) ? *enterprise : phonenum;
    return UserInfo(phonenum, enterprise, *displayName);
}

QJsonObject UserInfo::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("phonenum"), m_phonenum);
    // An absent enterprise is written as JSON null, so the key is there either way.
    json.insert(QStringLiteral("enterprise"), m_enterprise ? QJsonValue(*m_enterprise) : QJsonValue());
    json.insert(QStringLiteral("displayName"), m_displayName);
    return json;
}

QString UserInfo::toJsonString() const {
    // QJsonObject sorts its keys and would put "displayName" first, so the members go to
    // toOrderedJson as a list.
    return QString::fromUtf8(toOrderedJson({
        {QStringLiteral("phonenum"), m_phonenum},
        {QStringLiteral("enterprise"), m_enterprise ? QJsonValue(*m_enterprise) : QJsonValue()},
        {QStringLiteral("displayName"), m_displayName},
    }));
}

std::optional<UserInfo> UserInfo::fromJsonString(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    try {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw FormatException(parseError.errorString());
        // A top-level array parses without an error, so the shape needs its own check. The handler
        // below turns this throw into a console line and an empty result.
        if (!doc.isObject())
            throw TypeError(QStringLiteral("stored user record is not a JSON object"));
        return fromJson(doc.object());
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Error decoding UserInfo from JSON string: ") + errorText(e));
        return std::nullopt;
    }
}

} // namespace velmora
