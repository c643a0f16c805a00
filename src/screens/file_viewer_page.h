#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// State of the page reached through a "/file-viewer/<id>" route. The archive viewer serves browsers; this client
// shows only the notice that says so, and does not read the id.
class FileViewerPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString routeName READ routeName WRITE setRouteName NOTIFY routeNameChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(velmora::FileViewerPageState::PdfLoadingStatus status READ status NOTIFY stateChanged)

  public:
    enum PdfLoadingStatus { Idle };
    Q_ENUM(PdfLoadingStatus)

    using QObject::QObject;
    QString routeName() const { return m_routeName; }
    void setRouteName(const QString& name);
    bool loading() const { return m_loading; }
    QString errorMessage() const { return m_errorMessage; }
    PdfLoadingStatus status() const { return m_status; }

    Q_INVOKABLE void start();

  signals:
    void routeNameChanged();
    void stateChanged();

  private:
    QString m_routeName;
    bool m_loading = true;
    QString m_errorMessage;
    PdfLoadingStatus m_status = Idle;
};

} // namespace velmora
