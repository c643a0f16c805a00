#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

class QJSEngine;
class QQmlEngine;

namespace velmora {

// The one way pages, dialogs and their states ask for another page or dialog. The window (Main.qml) handles each
// request once. There is one instance in the process, so a state object can navigate from C++ and a page that is
// being closed (no longer part of the window) still can.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    static Navigator* instance();
    static Navigator* create(QQmlEngine*, QJSEngine*);

    // folderPath: the sub-folder below the category; empty for the category root.
    Q_INVOKABLE void openFileList(const QString& title, const QStringList& subfolders, bool allowEditing,
                                  const QString& folderPath = {}) {
        emit fileListRequested(title, subfolders, allowEditing, folderPath);
    }
    Q_INVOKABLE void openMaintenance() { emit maintenanceRequested(); }
    // allowEditing: whether files found may be moved (as on the maintenance pages).
    Q_INVOKABLE void openFileSearch(bool allowEditing) { emit fileSearchRequested(allowEditing); }
    Q_INVOKABLE void openChat() { emit chatRequested(); }
    // closeOnOutside: whether a tap outside the dialog closes it.
    Q_INVOKABLE void openLoginDialog(bool closeOnOutside) { emit loginDialogRequested(closeOnOutside); }
    Q_INVOKABLE void openFindAccountDialog() { emit findAccountDialogRequested(); }
    Q_INVOKABLE void openUpdateDialog(const QString& text) { emit updateDialogRequested(text); }
    Q_INVOKABLE void openProductDetails(const QVariantMap& product) { emit productDetailsRequested(product); }
    Q_INVOKABLE void openDeviceDetails(const QString& machineId, const QString& sensorId, const QString& name) {
        emit deviceDetailsRequested(machineId, sensorId, name);
    }
    Q_INVOKABLE void openFileViewer(qint64 fileId) {
        emit routeRequested(QStringLiteral("/file-viewer/%1").arg(fileId));
    }
    // Leaves the top page (the back arrow, Alt+Left, Escape); the first page is never left.
    Q_INVOKABLE void back() { emit backRequested(); }

  signals:
    void fileListRequested(const QString& title, const QStringList& subfolders, bool allowEditing,
                           const QString& folderPath);
    void maintenanceRequested();
    void fileSearchRequested(bool allowEditing);
    void chatRequested();
    void loginDialogRequested(bool closeOnOutside);
    void findAccountDialogRequested();
    void updateDialogRequested(const QString& text);
    void productDetailsRequested(const QVariantMap& product);
    void deviceDetailsRequested(const QString& machineId, const QString& sensorId, const QString& name);
    void routeRequested(const QString& name);
    void backRequested();

  private:
    // Not default-constructible, so the QML engine takes the process's instance from create().
    Navigator() = default;
};

} // namespace velmora
