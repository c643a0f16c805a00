#pragma once

#include "models/ai_device_detail.h"
#include "providers/auth_provider.h"

#include <optional>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

namespace velmora {

// State of a device's detail dialog: one load of the device's details, then the unit, three charts and the on/off
// table. Lives exactly as long as its dialog; an answer that comes after the dialog closed is dropped.
class AiDeviceDetailDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthProvider* auth MEMBER m_auth NOTIFY inputsChanged)
    Q_PROPERTY(QString machineId MEMBER m_machineId NOTIFY inputsChanged)
    Q_PROPERTY(QString sensorId MEMBER m_sensorId NOTIFY inputsChanged)
    Q_PROPERTY(velmora::AiDeviceDetailDialogState::Content content READ content NOTIFY loadChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY loadChanged)
    Q_PROPERTY(QString unitText READ unitText NOTIFY loadChanged)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY loadChanged)
    Q_PROPERTY(int recordCount READ recordCount NOTIFY loadChanged)

  public:
    enum Content { NoResult, Loading, Failed, Loaded };
    Q_ENUM(Content)

    explicit AiDeviceDetailDialogState(QObject* parent = nullptr) : QObject(parent) {}

    Content content() const { return m_content; }
    QString errorText() const { return m_error; }
    QString unitText() const;
    // The three chart sections: title, kind ("none", "invalid" or "chart") and the chart.
    QVariantList sections() const;
    int recordCount() const { return m_detail ? int(m_detail->onOffRecords14d.size()) : 0; }
    const std::optional<AiDeviceDetail>& detail() const { return m_detail; }

    // The on/off table for a width: columns, rows, and per column its cells ({time, stateText, on, blank}).
    Q_INVOKABLE QVariantMap table(double width) const;

    // After the dialog's first frame: the one load.
    Q_INVOKABLE void start() { _fetchDetails(); }
    QCoro::Task<void> _fetchDetails();

  signals:
    void inputsChanged();
    void loadChanged();

  private:
    QPointer<AuthProvider> m_auth;
    QString m_machineId;
    QString m_sensorId;
    Content m_content = NoResult;
    QString m_error;
    std::optional<AiDeviceDetail> m_detail;
};

} // namespace velmora
