#pragma once

#include "common/service.h"
#include "db/data.h"

#include <string>

namespace velmora::server {

// The product catalogue and its pictures (under images/ of the data folder).
class Catalogue {
  public:
    explicit Catalogue(Data& data) : m_data(data), m_db(data.db), m_mutex(data.mutex) {}

    size_t importProducts(const json& catalogue);
    json products();
    std::string imagePath(const std::string& fileName) const; // empty when not a bare, existing file name

  private:
    Data& m_data;
    Database& m_db;
    std::recursive_mutex& m_mutex;
};

} // namespace velmora::server
