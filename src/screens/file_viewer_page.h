#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// State of the page reached through a "/file-viewer/<id>" route; it reads the full route name.
class FileViewerPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString routeName READ routeName WRITE setRouteName NOTIFY routeNameChanged)

  public:
    using QObject::QObject;
    QString routeName() const { return m_routeName; }
    void setRouteName(const QString& name);

  signals:
    void routeNameChanged();

  private:
    QString m_routeName;
};

} // namespace velmora
