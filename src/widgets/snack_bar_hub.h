#pragma once

#include <deque>
#include <functional>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velmora {

// Carries snack bar messages from any page or dialog to the window's one snack bar, also from a page that is being
// closed and no longer belongs to the window. Messages are queued: each is shown for its time, in the order asked
// for, so a failure is never hidden by a success that follows it in the same turn.
class SnackBarHub : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
    Q_PROPERTY(QString text READ text NOTIFY currentChanged)
    Q_PROPERTY(QString tone READ tone NOTIFY currentChanged)
    Q_PROPERTY(QString actionText READ actionText NOTIFY currentChanged)
    Q_PROPERTY(int serial READ serial NOTIFY currentChanged)

  public:
    static SnackBarHub* instance();
    static SnackBarHub* create(QQmlEngine*, QJSEngine*);

    // Tone "success" is green, "error" red, anything else dark grey; a duration of 0 or less is 4 seconds.
    Q_INVOKABLE void show(const QString& text, int durationMs, const QString& tone) {
        enqueue({text, durationMs, tone, QString(), nullptr});
    }
    // A message with one action button; action runs when the button is pressed (not after the bar has gone).
    void showWithAction(const QString& text, int durationMs, const QString& tone, const QString& actionText,
                        std::function<void()> action) {
        enqueue({text, durationMs, tone, actionText, std::move(action)});
    }
    // The shown message's action, once; the message is then done. With a serial, only when that message is still
    // the one shown (a press that arrives as the bar moves on to the next message does nothing).
    Q_INVOKABLE void runAction(int serial = -1);
    // The shown message is done (its time passed, or it was closed): the next one follows.
    Q_INVOKABLE void dismiss();
    // Drops every message, shown or waiting (tests that share the one hub).
    void clear();

    bool showing() const { return m_showing; }
    QString text() const { return m_current.text; }
    QString tone() const { return m_current.tone; }
    QString actionText() const { return m_current.actionText; }
    int serial() const { return m_current.serial; }
    int queued() const { return int(m_waiting.size()); }

  signals:
    // Every message as it is asked for (before it waits its turn).
    void showRequested(const QString& text, int durationMs, const QString& tone, const QString& actionText);
    void currentChanged();

  private:
    struct Message {
        QString text;
        int durationMs = 0;
        QString tone;
        QString actionText;
        std::function<void()> action;
        int serial = 0;
    };
    SnackBarHub();
    void enqueue(Message message);
    void showNext();

    Message m_current;
    bool m_showing = false;
    std::deque<Message> m_waiting;
    QTimer m_timer;
    int m_made = 0;
};

} // namespace velmora
