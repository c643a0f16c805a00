/*
 * Keeps the newest version code and its text as two rows of the settings table. publish() replaces
 * them and value() reads one, both under the mutex shared through Data.
 */
#include "update/update.h"

#include "common/service.h"

#include "velmora_version.h"

namespace velmora::server {

void Updates::publish(int versionCode, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (versionCode <= 0)
        throw ServiceError("版本号应为正整数");
    // Both rows and the audit entry belong to one transaction, so a version is not stored without
    // its text.
    m_db.transaction([&] {
        m_db.prepare("INSERT INTO settings(key, value) VALUES('update_version_code', ?) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
            .bindAll(std::to_string(versionCode))
            .run();
        m_db.prepare("INSERT INTO settings(key, value) VALUES('update_text', ?) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
            .bindAll(text)
            .run();
        m_data.audit(kLocalAddress, "-", "admin-set-update", std::to_string(versionCode));
    });
}

std::string Updates::value(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto row = m_db.prepare("SELECT value FROM settings WHERE key = ?");
    if (row.bindAll(key).step())
        return row.text(0);
    // No row yet: the version has its own default, and any other key gets the text below.
    if (key == "update_version_code")
        return std::to_string(kVersionCode); // until an update is published: the app's own version

    return "为了保证您的使用体验与功能完整性，请更新到最新版。";
}

} // namespace velmora::server
