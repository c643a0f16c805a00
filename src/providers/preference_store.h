#pragma once

#include <memory>
#include <optional>
#include <QString>

class QSettings;

namespace velmora {

// The per-user preference store. Each write is flushed at once, so nothing waits for a shutdown step.
class PreferenceStore {
  public:
    // The platform's native store for the organisation "Quorlet" and the application "VELMORA".
    PreferenceStore();
    // An INI file at the given path (tests use a throw-away one).
    explicit PreferenceStore(const QString& iniPath);
    ~PreferenceStore();

    std::optional<QString> value(const QString& key) const;
    void setValue(const QString& key, const QString& value);
    void remove(const QString& key);

  private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace velmora
