#pragma once

#include <memory>
#include <optional>
#include <QJsonObject>
#include <QString>

namespace velmora {

// The signed-in user's record. Immutable; shared by pointer so "the same record" can be told apart from an equal one.
class UserInfo {
  public:
    UserInfo(QString phonenum, std::optional<QString> enterprise, QString displayName);

    const QString& phonenum() const { return m_phonenum; }
    const std::optional<QString>& enterprise() const { return m_enterprise; }
    const QString& displayName() const { return m_displayName; }

    // Throws TypeError when a member is present but not a text.
    static UserInfo fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    // Members in the stored order: "phonenum", "enterprise", "displayName".
    QString toJsonString() const;
    // Never throws: absent, empty or broken text gives no record (broken text prints the decoding line).
    static std::optional<UserInfo> fromJsonString(const std::optional<QString>& text);

    bool operator==(const UserInfo& other) const = default;

  private:
    QString m_phonenum;
    std::optional<QString> m_enterprise;
    QString m_displayName;
};

using UserInfoPtr = std::shared_ptr<const UserInfo>;

} // namespace velmora
