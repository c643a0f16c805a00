#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::server {

// The installers an operator places in downloads/ of the data folder.
class Downloads {
  public:
    explicit Downloads(std::string folder) : m_folder(std::move(folder)) {}

    struct Installer {
        std::string name;
        uint64_t size = 0;
        std::string sha256; // hex
    };
    // Regular files directly in the folder, by name; hidden files left out. Sums are kept while a file's size and
    // time stay the same.
    std::vector<Installer> list();
    // The path of a listed installer, or empty: nothing outside the folder, nothing hidden, no sub-folder.
    std::string pathOf(const std::string& name) const;

  private:
    struct Known {
        uint64_t size;
        int64_t modified;
        std::string sha256;
    };
    std::string m_folder;
    std::mutex m_mutex;
    std::map<std::string, Known> m_sums;
};

} // namespace velmora::server
