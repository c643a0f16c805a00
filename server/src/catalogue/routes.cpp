/*
 * Serves the product list and the product pictures over HTTP through the Catalogue. Failures are
 * answered in JSON with fixed texts, so the cause does not reach the client. The handlers hold the
 * Catalogue by reference, so it must outlive the routes.
 */
#include "catalogue/routes.h"

#include "catalogue/catalogue.h"

namespace velmora::server {

using namespace api;

namespace {

const std::string kProductPath = "/harvane/product_api";

} // namespace

void addCatalogueRoutes(Routes& routes, Catalogue& catalogue) {
    routes.server().post(kProductPath + "/get_products.php", kMaxJsonBody, [&](Request&, Response& res) {
        try {
            sendJson(res, catalogue.products());
        } catch (const std::exception&) {
            sendJson(res, {{"success", false}, {"error", "获取产品列表失败"}}, 500);
        }
    });
    routes.server().get(kProductPath + "/get_image.php", [&](Request& req, Response& res) {
        const std::string path = catalogue.imagePath(req.param("filename"));
        // An empty path means a refused or a missing name; both get the same 404.
        if (path.empty() || !serveFile(res, path, contentTypeFor(path))) {
            sendJson(res, {{"success", false}, {"error", "图片不存在"}}, 404);
            return;
        }
        // Product pictures change rarely: clients may keep them for a day.
        res.headers.emplace_back("Cache-Control", "public, max-age=86400");
    });
}

} // namespace velmora::server
