#include "url_launcher.h"

#include "utils/link_rules.h"

#include <QDesktopServices>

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

std::optional<QString> UrlLauncher::open(const QString& address, bool allowMail) {
    const QUrl url(address, QUrl::StrictMode);
    const bool openable = isOpenableLink(url) || (allowMail && isOpenableMailLink(url));
    if (!openable || !opener()(url))
        return QStringLiteral("Could not launch ") + address;
    return std::nullopt;
}

} // namespace velmora
