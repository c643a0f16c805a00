/*
 * Lists the installers in one folder with their SHA-256 sums and turns a requested name into a
 * path. Both ways in apply the same name rule and leave out symbolic links, so a name that list()
 * gives is one pathOf() accepts while the file stays in place.
 */
#include "update/downloads.h"

#include "common/crypto.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace velmora::server {

namespace {

bool isListable(const std::string& name) {
    // The length 3 keeps the NUL in the set; without it the string would end before that
    // character.
    return !name.empty() && name.size() <= 255 && name.front() != '.' &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

} // namespace

std::vector<Downloads::Installer> Downloads::list() {
    std::vector<Installer> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!isListable(name) || !entry.is_regular_file(error) || entry.is_symlink(error))
            continue;
        const uint64_t size = entry.file_size(error);
        if (error)
            continue;
        const int64_t modified = int64_t(entry.last_write_time(error).time_since_epoch().count());
        std::string sum;
        {
            std::lock_guard lock(m_mutex);
            const auto known = m_sums.find(name);
            if (known != m_sums.end() && known->second.size == size && known->second.modified == modified)
                sum = known->second.sha256;
        }
        // Hashed with the mutex free, so a large file does not hold up other requests; two threads
        // may hash the same new file and store the same sum.
        if (sum.empty()) {
            try {
                sum = sha256Hex(entry.path().string());
            } catch (const std::exception& e) {
                std::cerr << "downloads: " << e.what() << std::endl;
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_sums[name] = {size, modified, sum};
        }
        out.push_back({name, size, sum});
    }
    std::sort(out.begin(), out.end(), [](const Installer& a, const Installer& b) { return a.name < b.name; });
    return out;
}

std::string Downloads::pathOf(const std::string& name) const {
    if (!isListable(name))
        return {};
    const fs::path path = fs::path(m_folder) / name;
    std::error_code error;
    // symlink_status does not follow links, so a link to a file elsewhere is refused.
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return {};
    return path.string();
}

} // namespace velmora::server
