/*
 * Answers the update check in plain text and serves the download page and its installers. The
 * check and the page read the version and text from Updates on each request, so a newly published
 * one shows without a restart. The page's links lead back to the wildcard route that served it,
 * which tells page from file by what follows the prefix. The handlers refer to Updates, which must
 * outlive the server.
 */
#include "update/routes.h"

#include "update/downloads.h"
#include "update/update.h"
#include "web/html.h"

#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace velmora::server {

using namespace api;

namespace {

// Route prefix, link prefix and redirect target in one; the file handler also cuts this length off
// the path, so the closing slash matters.
const std::string kDownloadPath = "/download/";

// Units are powers of 1024 with one decimal: 1536 gives "1.5 KB". The unit is chosen before
// rounding, so 1048575 gives "1024.0 KB" and one byte more "1.0 MB".
std::string formatSize(uint64_t bytes) {
    std::ostringstream out;
    if (bytes < 1024)
        out << bytes << " B";
    else if (bytes < 1024 * 1024)
        out << std::fixed << std::setprecision(1) << double(bytes) / 1024 << " KB";
    else
        out << std::fixed << std::setprecision(1) << double(bytes) / (1024 * 1024) << " MB";
    return out.str();
}

std::string downloadPage(Updates& updates, Downloads& downloads) {
    const std::string version = updates.value("update_version_code");
    const std::string text = updates.value("update_text");
    std::string rows;
    // The name is percent-encoded for the URL first and then escaped for the attribute. A new or
    // changed file is hashed during this call, so the first page after an upload can be slow.
    for (const Downloads::Installer& file : downloads.list())
        rows += "<tr><td><a href=\"" + htmlEscape(kDownloadPath + percentEncode(file.name)) + "\" download>" +
                htmlEscape(file.name) + "</a></td><td class=\"size\">" + formatSize(file.size) +
                "</td><td class=\"sum\"><code>" + file.sha256 + "</code></td></tr>\n";
    const std::string table =
        rows.empty() ? "<p class=\"empty\">暂无可下载的安装包，请联系管理员。</p>"
                     : "<table><thead><tr><th>安装包</th><th>大小</th><th>SHA-256 校验值</th></tr></thead><tbody>\n" +
                           rows + "</tbody></table>";
    return R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VELMORA 下载</title>
<style>
body { margin: 0; font-family: "Noto Sans CJK SC", "Microsoft YaHei", sans-serif; background: #f5f7f7; color: #212121; }
header { background: #00897b; color: #fff; padding: 20px 32px; font-size: 22px; }
main { max-width: 960px; margin: 24px auto; background: #fff; border-radius: 12px; padding: 24px 32px;
       box-shadow: 0 1px 4px rgba(0,0,0,.12); }
.version { font-size: 18px; margin: 0 0 8px; }
.text { color: #555; white-space: pre-wrap; margin: 0 0 24px; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: 10px 8px; border-bottom: 1px solid #e0e0e0; vertical-align: top; }
th { color: #00695c; font-weight: 600; }
td.size { white-space: nowrap; }
td.sum code { font-size: 12px; word-break: break-all; color: #455a64; }
a { color: #00796b; }
.empty { color: #757575; }
footer { text-align: center; color: #9e9e9e; font-size: 12px; padding: 16px; }
</style>
</head>
<body>
<header>VELMORA 下载</header>
<main>
<p class="version">最新版本：<strong id="version">)" +
           htmlEscape(version) + R"(</strong></p>
<p class="text" id="update-text">)" +
           htmlEscape(text) + "</p>\n" + table + R"(
</main>
<footer>下载后请核对 SHA-256 校验值</footer>
</body>
</html>
)";
}

void securePage(Response& res) {
    // The page carries its rules in a style element, hence 'unsafe-inline' for styles; scripts,
    // images and other loads stay blocked, so adding one to the page means widening this policy.
    res.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Cache-Control", "no-cache");
}

} // namespace

void addUpdateRoutes(Routes& routes, Updates& updates, const std::string& dataDir) {
    http::Server& server = routes.server();
    server.get("/updateinfo.php", [&](Request&, Response& res) {
        res.setBody(updates.value("update_version_code"), "text/plain; charset=utf-8");
    });
    server.get("/updateinfotext.php", [&](Request&, Response& res) {
        res.setBody(updates.value("update_text"), "text/plain; charset=utf-8");
    });

    // Shared ownership keeps the object, and the sums it remembers, alive in the handler after
    // this function returns.
    auto downloads = std::make_shared<Downloads>((fs::path(dataDir) / "downloads").string());
    server.get("/download", [](Request&, Response& res) {
        res.status = 301;
        res.headers.emplace_back("Location", kDownloadPath);
    });
    server.get(kDownloadPath + "*", [&updates, downloads](Request& req, Response& res) {
        // The prefix is 10 characters: "/download/app.exe" leaves "app.exe", and "/download/"
        // leaves an empty name, which means the page.
        const std::string name = req.path.substr(kDownloadPath.size());
        if (name.empty()) {
            res.setBody(downloadPage(updates, *downloads), "text/html; charset=utf-8");
            securePage(res);
            return;
        }
        const std::string path = downloads->pathOf(name);
        // A refused name gives an empty path and stops here before serveFile; a file that cannot
        // be served ends in the same 404.
        if (path.empty() || !serveFile(res, path, "application/octet-stream")) {
            res.status = 404;
            res.setBody("未找到该安装包", "text/plain; charset=utf-8");
            res.outcome = "refused: no such installer";
            return;
        }
        res.headers.emplace_back("Content-Disposition", contentDisposition(name));
        res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    });
}

} // namespace velmora::server
