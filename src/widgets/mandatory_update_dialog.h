#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The forced-update dialog's one action: open the download page. Failures are shown and the dialog stays.
class MandatoryUpdateDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT

  public:
    using QObject::QObject;

    Q_INVOKABLE void openDownloadPage();

  signals:
    void snackBar(const QString& text, int durationMs, const QString& tone);
};

} // namespace velmora
