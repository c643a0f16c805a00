#pragma once

#include "db/data.h"

#include <string>

namespace velmora::server {

// The newest version of the app and its text, as the update check reads them.
class Updates {
  public:
    explicit Updates(Data& data) : m_data(data), m_db(data.db), m_mutex(data.mutex) {}

    void publish(int versionCode, const std::string& text);
    std::string value(const std::string& key); // "update_version_code" or "update_text"

  private:
    Data& m_data;
    Database& m_db;
    std::recursive_mutex& m_mutex;
};

} // namespace velmora::server
