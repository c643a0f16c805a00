/*
 * Turns a route name into a page and the name it is registered under. A file viewer path ending in
 * an integer keeps its full name, an absent name or "/" leads to MainScreen without one, and the
 * rest falls back to MainScreen named "/". route() does the same for QML, with the result as a
 * map.
 */
#include "app_router.h"

#include "utils/console_log.h"

namespace velmora {

namespace {

const QString kFileViewerPrefix = QStringLiteral("/file-viewer/");

bool isInteger(const QString& text) {
    bool ok = false;
    text.toLongLong(&ok, 10);
    // toLongLong() ignores surrounding whitespace, so the comparison with the trimmed text is what
    // rejects " 7". A value beyond 64 bits fails through ok.
    return ok && !text.isEmpty() && text.trimmed() == text;
}

} // namespace

Route AppRouter::generate(const std::optional<QString>& name) {
    ConsoleLog::print(QStringLiteral("Routing to: ") + name.value_or(QStringLiteral("null")));
    if (name && name->startsWith(kFileViewerPrefix)) {
        // Only the last segment counts: "/file-viewer/12" gives "12", and "/file-viewer/" gives an
        // empty text, which fails the integer check.
        const QString fileId = name->split(QLatin1Char('/')).last();
        ConsoleLog::print(QStringLiteral("Extracted fileId: ") + fileId);
        if (isInteger(fileId))
            return {Route::FileViewerPage, name};
        ConsoleLog::print(QStringLiteral("Invalid file ID in route: ") + *name);
    }
    if (!name || *name == QStringLiteral("/"))
        return {Route::MainScreen, std::nullopt};
    ConsoleLog::print(QStringLiteral("Unknown route encountered: ") + *name +
                      QStringLiteral(". Navigating to MainScreen."));
    return {Route::MainScreen, QStringLiteral("/")};
}

QVariantMap AppRouter::toVariant(const Route& route) {
    QVariantMap map;
    map.insert(QStringLiteral("page"),
               route.page == Route::FileViewerPage ? QStringLiteral("FileViewerPage") : QStringLiteral("MainScreen"));
    if (route.name)
        map.insert(QStringLiteral("name"), *route.name);
    return map;
}

QVariantMap AppRouter::route(const QVariant& name) const {
    const bool absent = !name.isValid() || name.isNull();
    return toVariant(generate(absent ? std::nullopt : std::optional<QString>(name.toString())));
}

} // namespace velmora
