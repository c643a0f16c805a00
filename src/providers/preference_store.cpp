/*
 * Wraps one QSettings object chosen by the constructor; reads, writes and removals then work the
 * same on either backend.
 */
#include "preference_store.h"

#include <QSettings>

namespace velmora {

PreferenceStore::PreferenceStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorlet"),
                                             QStringLiteral("VELMORA"))) {}

PreferenceStore::PreferenceStore(const QString& iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

// The header merely forward-declares QSettings; deleting it through the unique_ptr needs the full
// type, known here.
PreferenceStore::~PreferenceStore() = default;

std::optional<QString> PreferenceStore::value(const QString& key) const {
    // A missing key gives nothing, unlike one stored as an empty string.
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key).toString();
}

void PreferenceStore::setValue(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
    m_settings->sync();
}

void PreferenceStore::remove(const QString& key) {
    m_settings->remove(key);
    m_settings->sync();
}

} // namespace velmora
