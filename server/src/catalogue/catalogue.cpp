/*
 * Keeps the product list as one JSON text per row of the products table, replaced as a whole by an
 * import and read back in the imported order, and finds picture files by bare name. Import and
 * read hold the data's shared mutex; the picture lookup touches no table and takes no lock.
 */
#include "catalogue/catalogue.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace velmora::server {

size_t Catalogue::importProducts(const json& catalogue) {
    std::lock_guard lock(m_mutex);
    const json& list = catalogue.is_object() ? catalogue.value("products", json::array()) : catalogue;
    if (!list.is_array())
        throw ServiceError("产品目录应为产品数组，或含 \"products\" 数组的对象");
    // Every item is checked first, so a malformed list is refused before the old rows are deleted.
    for (const auto& product : list)
        if (!product.is_object())
            throw ServiceError("产品目录中的每一项都应为对象");
    return m_db.transaction([&] {
        m_db.exec("DELETE FROM products");
        size_t position = 0;
        for (const auto& product : list)
            m_db.prepare("INSERT INTO products(position, body) VALUES(?, ?)")
                .bindAll(int64_t(position++), product.dump())
                .run();
        m_data.audit(kLocalAddress, "-", "admin-import-products", std::to_string(position));
        return position;
    });
}

json Catalogue::products() {
    std::lock_guard lock(m_mutex);
    auto rows = m_db.prepare("SELECT body FROM products ORDER BY position");
    json list = json::array();
    while (rows.step())
        list.push_back(json::parse(rows.text(0)));
    return {{"success", true}, {"products", list}};
}

std::string Catalogue::imagePath(const std::string& fileName) const {
    // Refuses ".." by its leading dot and "a/b.jpg" by its slash.
    if (fileName.empty() || fileName.size() > 255 || fileName.front() == '.' ||
        fileName.find_first_of("/\\:") != std::string::npos || fileName.find('\0') != std::string::npos)
        return {};
    const fs::path path = fs::path(m_data.dataDir()) / "images" / fileName;
    std::error_code error;
    return fs::is_regular_file(path, error) ? path.string() : std::string();
}

} // namespace velmora::server
