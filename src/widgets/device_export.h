#pragma once

#include "providers/auth_provider.h"
#include "services/file_download.h"

#include <qcoro/qcorotask.h>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// Export of one device's readings as a CSV file for reports: a range (the last 24 hours, 7 or 30 days, or two
// dates), then the service's file downloaded into Downloads/Tarnwick/设备数据/ with progress and cancel; the file
// appears only when whole. Lives as long as the device's detail dialog.
class DeviceExportState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthProvider* auth MEMBER m_auth NOTIFY inputsChanged)
    Q_PROPERTY(QString machineId MEMBER m_machineId NOTIFY inputsChanged)
    Q_PROPERTY(QString sensorId MEMBER m_sensorId NOTIFY inputsChanged)
    Q_PROPERTY(QString deviceName MEMBER m_deviceName NOTIFY inputsChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportChanged)
    Q_PROPERTY(double progress READ progress NOTIFY exportChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY exportChanged)

  public:
    enum Range { Last24Hours, Last7Days, Last30Days, Dates };
    Q_ENUM(Range)
    static constexpr int kMaxDays = 92;
    static constexpr int kNameAtMost = 60; // characters of the device's name in the file's name

    struct Span {
        QDate from;
        QDate to;
        QString error; // why the choice cannot be exported; empty when it can
    };
    // The dates a choice covers, on the day `today` (the last 24 hours touch yesterday and today).
    static Span span(Range range, const QDate& today, const QString& fromText = {}, const QString& toText = {});
    // "<device name>_<from>_<to>.csv", made safe for the file system (the name cut at kNameAtMost characters).
    static QString fileName(const QString& deviceName, const QDate& from, const QDate& to);

    explicit DeviceExportState(QObject* parent = nullptr) : QObject(parent) {}
    ~DeviceExportState() override;

    bool exporting() const { return m_cancel != nullptr; }
    double progress() const { return m_progress; }
    QString percentText() const { return FileDownloader::percentText(m_progress); }

    // The error a choice would meet, or an empty text (for the dialog to show before it is confirmed).
    Q_INVOKABLE QString check(int range, const QString& fromText, const QString& toText) const;
    // Today's date, "yyyy-MM-dd", for the date fields' first text.
    Q_INVOKABLE static QString todayText();
    Q_INVOKABLE void start(int range, const QString& fromText, const QString& toText);
    Q_INVOKABLE void cancel();

    QCoro::Task<void> exportSpan(QDate from, QDate to);

  signals:
    void inputsChanged();
    void exportChanged();
    // Where a finished export is, or why it failed.
    void finished(const QString& path);
    void failed(const QString& message);

  private:
    void setTransfer(CancelHandle* cancel, double progress);
    QUrl exportUrl(const QString& token, const QDate& from, const QDate& to) const;
    FileDownloader::Progress progressReporter();
    static std::function<void()> opener(const QString& path);

    QPointer<AuthProvider> m_auth;
    QString m_machineId;
    QString m_sensorId;
    QString m_deviceName;
    QPointer<CancelHandle> m_cancel;
    double m_progress = 0;
};

} // namespace velmora
