#pragma once

#include <optional>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

namespace velmora {

// The page a route name leads to, and the name the page is registered under.
struct Route {
    enum Page { MainScreen, FileViewerPage };
    Page page = MainScreen;
    std::optional<QString> name;
    bool operator==(const Route&) const = default;
};

// Route generation: the only source of pages reached by name (the initial route included).
class AppRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    static Route generate(const std::optional<QString>& name);

    // For QML: {"page": "MainScreen" | "FileViewerPage", "name": text or undefined}. A null/undefined name is none.
    Q_INVOKABLE QVariantMap route(const QVariant& name) const;
    static QVariantMap toVariant(const Route& route);
};

} // namespace velmora
