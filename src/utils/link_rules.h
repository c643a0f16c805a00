#pragma once

#include <QUrl>

namespace velmora {

// Only web pages are opened from the app: a file:, data: or custom-scheme address from service data could run
// or reveal something on the user's machine.
inline bool isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// Links in a chat answer come from a model: besides web pages only one mail address is opened (in the mail
// program).
inline bool isOpenableMailLink(const QUrl& url) {
    const QString to = url.path();
    return url.isValid() && url.scheme().toLower() == QLatin1String("mailto") && !to.isEmpty() &&
           !to.contains(QLatin1Char(',')) && !to.contains(QLatin1Char(';'));
}

} // namespace velmora
