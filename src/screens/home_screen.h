#pragma once

#include "device_list_model.h"
#include "models/ai_device_detail_data.h"
#include "models/ai_device_list_item.h"
#include "providers/auth_provider.h"
#include "services/api_service.h"
#include "utils/chart_scales.h"

#include <chrono>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

namespace velmora {

// State of the home tab: the sign-in header, the section cards' rules, the links, pull-to-refresh and the
// mandatory update check. Lives exactly as long as its page.
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthProvider* auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY viewChanged)
    Q_PROPERTY(QString statusError READ statusError NOTIFY viewChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY viewChanged)
    Q_PROPERTY(bool authenticating READ authenticating NOTIFY viewChanged)
    Q_PROPERTY(QString sheetName READ sheetName NOTIFY viewChanged)
    Q_PROPERTY(QString sheetPhone READ sheetPhone NOTIFY viewChanged)
    Q_PROPERTY(QString expertSubtitle READ expertSubtitle NOTIFY viewChanged)
    Q_PROPERTY(QString deviceSectionText READ deviceSectionText NOTIFY viewChanged)
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(bool updateCheckStarted READ updateCheckStarted NOTIFY viewChanged)
    Q_PROPERTY(velmora::DeviceListModel* devices READ devices CONSTANT)
    Q_PROPERTY(velmora::HomeScreenState::DeviceSection deviceSection READ deviceSection NOTIFY devicesChanged)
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
    Q_PROPERTY(velmora::HomeScreenState::ChartBody chartBody READ chartBody NOTIFY chartChanged)
    Q_PROPERTY(QVariantMap chart READ chart NOTIFY chartChanged)
    Q_PROPERTY(QString chartPlaceholder READ chartPlaceholder NOTIFY chartChanged)

  public:
    static constexpr int kTwoColumnWidth = 720;
    static constexpr std::chrono::milliseconds kRefreshPeriod{60000};

    // The device section, by the first case that applies.
    enum DeviceSection { SignedOut, DevicesLoading, DevicesFailed, NoDevices, DeviceList };
    Q_ENUM(DeviceSection)
    // The chart box: loading, the chart, no plottable point, a failed load, or no data in the last 24 hours.
    enum ChartBody { ChartLoading, ChartShown, ChartNoPoints, ChartFailed, ChartNoData };
    Q_ENUM(ChartBody)

    explicit HomeScreenState(QObject* parent = nullptr);
    ~HomeScreenState() override;

    AuthProvider* auth() const { return m_auth; }
    void setAuth(AuthProvider* auth);

    QString statusText() const;
    QString statusError() const;
    bool signedIn() const;
    bool authenticating() const;
    QString sheetName() const;
    QString sheetPhone() const;
    QString expertSubtitle() const;
    QString deviceSectionText() const;
    QVariantList categories() const;
    QVariantList tools() const;
    bool updateCheckStarted() const { return m_updateCheckStarted; }
    const ApiService& apiService() const { return m_apiService; }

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

    DeviceSection deviceSection() const;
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

    // Devices: the list, the search, the selection and the chart of the selected device.
    QCoro::Task<void> _fetchAiDevices(bool isRefreshing = false);
    void _filterDevices();
    void _onSearchChanged(const QString& text);
    Q_INVOKABLE void _selectDeviceAt(int row);
    // "详细记录": the detail dialog of the selected device.
    Q_INVOKABLE void _showDeviceDetailDialog();
    void _selectDevice(const AiDeviceListItem& device);
    void _autoSelectSoon(); // selects the first chip once the current events are done, unless one was picked
    QCoro::Task<void> _fetchChartData(AiDeviceListItem device, bool isRefreshing = false);
    void _startRefreshTimer();
    void _stopRefreshTimer();

    // Layout rules of the body.
    Q_INVOKABLE static bool isTwoColumn(qreal width) { return width >= kTwoColumnWidth; }
    Q_INVOKABLE static int tileMaxWidth(qreal width) { return isTwoColumn(width) ? 200 : 185; }

    // After the first frame: service client, listener, update check.
    Q_INVOKABLE void start();
    // Before the first frame: shows the device list the start fetched, when there is one (see DevicePrefetch).
    Q_INVOKABLE void prepare();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void _showFileListViewFromGrid(const QString& title);
    Q_INVOKABLE void _navigateToMaintenanceList();
    Q_INVOKABLE void _launchURL(const QString& url);
    // The avatar: the user sheet when signed in, otherwise the sign-in dialog.
    Q_INVOKABLE void _onAvatarTapped();
    Q_INVOKABLE void _showLoginDialog();
    Q_INVOKABLE void _openChat();
    Q_INVOKABLE void logout();

    QCoro::Task<void> pullToRefresh();
    QCoro::Task<void> _checkForUpdate();

  signals:
    void authChanged();
    void viewChanged();
    void snackBar(const QString& text, int durationMs, const QString& tone);
    void refreshFinished();
    void userSheetRequested();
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
    bool m_devicesPrepared = false;   // the first load ran in prepare()
    bool m_autoSelectPending = false; // the first chip is selected once start() runs
    bool m_updateCheckStarted = false;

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
