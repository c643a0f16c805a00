#pragma once

#include "models/ai_device_detail_data.h"
#include "models/ai_device_list_item.h"
#include "providers/auth_provider.h"
#include "screens/device_list_model.h"
#include "services/api_service.h"
#include "utils/chart_scales.h"

#include <chrono>
#include <QColor>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

namespace velmora {

// State of the AI card's device section: the device list and its 60-second refresh, the search, the selection and
// the selected device's 24-hour chart. Owned by the home screen's state, so it lives exactly as long as the page;
// it starts loading after the page's first frame (start()).
class DeviceSectionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by HomeScreenState")
    Q_PROPERTY(velmora::DeviceListModel* devices READ devices CONSTANT)
    Q_PROPERTY(velmora::DeviceSectionState::Section section READ section NOTIFY devicesChanged)
    Q_PROPERTY(QString deviceError READ deviceError NOTIFY devicesChanged)
    Q_PROPERTY(QString deviceMessage READ deviceMessage NOTIFY devicesChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE _onSearchChanged NOTIFY devicesChanged)
    Q_PROPERTY(bool noMatch READ noMatch NOTIFY devicesChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString chartTitle READ chartTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedStatus READ selectedStatus NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedStatusIcon READ selectedStatusIcon NOTIFY selectionChanged)
    Q_PROPERTY(QColor selectedIconColor READ selectedIconColor NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedLatest READ selectedLatest NOTIFY selectionChanged)
    Q_PROPERTY(velmora::DeviceSectionState::ChartBody chartBody READ chartBody NOTIFY chartChanged)
    Q_PROPERTY(QVariantMap chart READ chart NOTIFY chartChanged)
    Q_PROPERTY(QString chartPlaceholder READ chartPlaceholder NOTIFY chartChanged)

  public:
    static constexpr std::chrono::milliseconds kRefreshPeriod{60000};

    // What the section shows, by the first case that applies.
    enum Section { SignedOut, DevicesLoading, DevicesFailed, NoDevices, DeviceList };
    Q_ENUM(Section)
    // The chart box: loading, the chart, no plottable point, a failed load, or no data in the last 24 hours.
    enum ChartBody { ChartLoading, ChartShown, ChartNoPoints, ChartFailed, ChartNoData };
    Q_ENUM(ChartBody)

    explicit DeviceSectionState(QObject* parent = nullptr);
    ~DeviceSectionState() override;

    void setAuth(AuthProvider* auth);
    bool signedIn() const;

    DeviceListModel* devices() { return &m_deviceModel; }
    const QList<AiDeviceListItem>& allDevices() const { return m_devices; }
    const std::optional<AiDeviceListItem>& selectedDevice() const { return m_selectedDevice; }
    const std::optional<AiDeviceDetailData>& chartData() const { return m_chartData; }
    bool isLoadingDevices() const { return m_isLoadingDevices; }
    bool isLoadingChart() const { return m_isLoadingChart; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool refreshTimerActive() const { return m_refreshTimer.isActive(); }
    // Tests shorten the 60-second period.
    void setRefreshPeriod(std::chrono::milliseconds period) { m_refreshPeriod = period; }

    Section section() const;
    QString deviceError() const;
    // The section's one line of text, in the cases that show no list: signed out, failed, no devices.
    QString deviceMessage() const;
    QString searchQuery() const { return m_searchQuery; }
    bool noMatch() const { return m_filteredDevices.isEmpty() && !m_searchQuery.isEmpty(); }
    bool hasSelection() const { return m_selectedDevice.has_value(); }
    QString chartTitle() const;
    QString selectedStatus() const;
    QString selectedStatusIcon() const;
    QColor selectedIconColor() const;
    QString selectedLatest() const;
    ChartBody chartBody() const;
    QVariantMap chart() const;
    // The chart box's text when it shows neither a ring nor a chart.
    QString chartPlaceholder() const;

    // "最近活跃: MM-dd HH:mm" in local time, or "无活跃记录".
    static QString latestActivityText(const std::optional<QString>& latestTime);

    // After the page's first frame: the service client, the first load and the refresh timer (signed in), and the
    // session listener.
    void start();
    // Pull to refresh: the list (not as a refresh), then the selected device's chart (as one).
    QCoro::Task<void> reload();

    QCoro::Task<void> _fetchAiDevices(bool isRefreshing = false);
    void _filterDevices();
    void _onSearchChanged(const QString& text);
    Q_INVOKABLE void _selectDeviceAt(int row);
    // "详细记录": the detail dialog of the selected device.
    Q_INVOKABLE void _showDeviceDetailDialog();
    void _selectDevice(const AiDeviceListItem& device);
    // The device of that id, shown (the search cleared) and selected; nothing when the list does not have it.
    void selectDevice(const QString& machineId, const QString& sensorId);
    void _autoSelectSoon(); // selects the first chip once the current events are done, unless one was picked
    QCoro::Task<void> _fetchChartData(AiDeviceListItem device, bool isRefreshing = false);
    void _startRefreshTimer();
    void _stopRefreshTimer();

  signals:
    void devicesChanged();
    void selectionChanged();
    void chartChanged();
    void devicesLoaded(); // a device-list load ended (tests wait for it)
    void chartLoaded();   // a chart load ended

  private:
    void _handleAuthChange();
    void onRefreshTick();
    void clearDevices();
    void setSelection(const std::optional<AiDeviceListItem>& device);
    void failDeviceLoad(const QString& message, bool isRefreshing);
    void setChartData(std::optional<AiDeviceDetailData> data);

    QPointer<AuthProvider> m_auth;
    ApiService m_apiService;
    bool m_started = false;

    QList<AiDeviceListItem> m_devices;
    QList<AiDeviceListItem> m_filteredDevices;
    DeviceListModel m_deviceModel;
    std::optional<AiDeviceListItem> m_selectedDevice;
    std::optional<AiDeviceDetailData> m_chartData;
    bool m_chartFailed = false; // the last chart load of the selected device failed
    bool m_isLoadingDevices = false;
    int m_deviceLoadsRunning = 0;
    int m_session = 0; // counts session changes: an answer to an earlier session is dropped
    bool m_isLoadingChart = false;
    std::optional<QString> m_errorMessage;
    QString m_searchQuery;
    std::optional<chart::LineChartData> m_homeChart; // decided once per chart answer
    QTimer m_refreshTimer;
    std::chrono::milliseconds m_refreshPeriod = kRefreshPeriod;
};

} // namespace velmora
