/*
 * Checks web addresses and saved files before one replaceable function opens them. An address is
 * parsed strictly and must pass the link rules, a mail link being cut down to its permitted fields
 * first. A saved file is opened itself or through its folder, depending on its path. Both routes
 * end in the same opener, so a replacement set by a test receives the final URL.
 */
#include "url_launcher.h"

#include "utils/file_names.h"
#include "utils/link_rules.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrlQuery>

namespace velmora {

namespace {

UrlLauncher::Opener& opener() {
    static UrlLauncher::Opener o = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return o;
}

} // namespace

void UrlLauncher::setOpener(Opener o) {
    opener() = std::move(o);
}

namespace {

// A mail address keeps only a subject and a body: other fields (an attachment, more recipients) are not the
// link's to choose.
QUrl withMailFieldsOnly(QUrl url) {
    QUrlQuery kept;
    // Keys and values stay percent-encoded throughout: in "subject=a%26b&cc=x" the subject is kept
    // as "a%26b", so its ampersand cannot start a new field.
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyEncoded))
        if (key.compare(QLatin1String("subject"), Qt::CaseInsensitive) == 0 ||
            key.compare(QLatin1String("body"), Qt::CaseInsensitive) == 0)
            kept.addQueryItem(key, value);
    // A null string removes the query together with its "?".
    url.setQuery(kept.isEmpty() ? QString() : kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

} // namespace

std::optional<QString> UrlLauncher::open(const QString& address, bool allowMail) {
    QUrl url(address, QUrl::StrictMode);
    const bool mail = allowMail && isOpenableMailLink(url);
    if (mail)
        url = withMailFieldsOnly(url);
    // A mail link was judged before its fields were cut. The opener runs only if this holds.
    const bool openable = isOpenableLink(url) || mail;
    if (!openable || !opener()(url))
        return QStringLiteral("Could not launch ") + address;
    return std::nullopt;
}

namespace {

using FileOpenKind = UrlLauncher::FileOpenKind;

UrlLauncher::FileOpenResult openWithDesktop(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {FileOpenKind::Failed, QStringLiteral("error: 文件不存在: ") + path};
    if (!info.isReadable())
        return {FileOpenKind::PermissionDenied, QStringLiteral("error: 没有读取此文件的权限")};
    if (!opener()(QUrl::fromLocalFile(info.absoluteFilePath())))
        return {FileOpenKind::Failed, QStringLiteral("error: 没有可以打开此类文件的应用程序")};
    return {FileOpenKind::Success, QStringLiteral("done")};
}

} // namespace

UrlLauncher::FileOpenResult UrlLauncher::openDownloaded(const QString& path) {
    if (file_names::opensDirectly(path))
        return openWithDesktop(path);
    const QFileInfo info(path);
    // exists() follows links: a saved Windows shortcut (any *.lnk) whose target is missing is still there to show.
    if (!info.exists() && !info.isSymLink())
        return {FileOpenKind::Failed, QStringLiteral("error: 文件不存在: ") + path};
    // The folder passes the same checks as a file, and its failure is returned unchanged.
    const FileOpenResult folder = openWithDesktop(info.absolutePath());
    return folder.kind == FileOpenKind::Success ? FileOpenResult{FileOpenKind::FolderShown, QStringLiteral("folder")}
                                                : folder;
}

QString UrlLauncher::trimOpenerMessage(const QString& message) {
    // "ERROR: no app " becomes "no app"; text without the prefix keeps its white space.
    if (message.left(6).compare(QLatin1String("error:"), Qt::CaseInsensitive) == 0)
        return message.mid(6).trimmed();
    return message;
}

} // namespace velmora
