#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// Carries snack bar requests from any page or dialog to the window's one snack bar, also from a page that is
// being closed and no longer belongs to the window.
class SnackBarHub : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    Q_INVOKABLE void show(const QString& text, int durationMs, const QString& tone) {
        emit showRequested(text, durationMs, tone);
    }

  signals:
    void showRequested(const QString& text, int durationMs, const QString& tone);
};

} // namespace velmora
