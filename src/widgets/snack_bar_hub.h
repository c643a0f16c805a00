#pragma once

#include <functional>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velmora {

// Carries snack bar requests from any page or dialog to the window's one snack bar, also from a page that is
// being closed and no longer belongs to the window.
class SnackBarHub : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    static SnackBarHub* instance();
    static SnackBarHub* create(QQmlEngine*, QJSEngine*);

    Q_INVOKABLE void show(const QString& text, int durationMs, const QString& tone) {
        m_action = nullptr;
        emit showRequested(text, durationMs, tone, QString());
    }
    // A message with one action button; action runs when the button is pressed (not after the bar has gone).
    void showWithAction(const QString& text, int durationMs, const QString& tone, const QString& actionText,
                        std::function<void()> action) {
        m_action = std::move(action);
        emit showRequested(text, durationMs, tone, actionText);
    }
    Q_INVOKABLE void runAction() {
        if (auto action = std::exchange(m_action, nullptr))
            action();
    }

  signals:
    void showRequested(const QString& text, int durationMs, const QString& tone, const QString& actionText);

  private:
    SnackBarHub() = default;
    std::function<void()> m_action;
};

} // namespace velmora
