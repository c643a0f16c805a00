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

} // namespace velmora
