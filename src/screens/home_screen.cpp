#include "home_screen.h"

#include <algorithm>
#include <utility>

#include "ledger_category_items.h"
#include "services/device_prefetch.h"
#include "services/update_checker.h"
#include "utils/chart_scales.h"
#include "utils/console_log.h"
#include "utils/service_time.h"
#include "utils/settings.h"
#include "widgets/navigator.h"
#include "widgets/url_launcher.h"

namespace velmora {

HomeScreenState::HomeScreenState(QObject* parent) : QObject(parent) {
    connect(&m_refreshTimer, &QTimer::timeout, this, &HomeScreenState::onRefreshTick);
}

HomeScreenState::~HomeScreenState() {
    _stopRefreshTimer();
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
}

void HomeScreenState::setAuth(AuthProvider* auth) {
    if (m_auth == auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    // The view follows every notification; the rest of _handleAuthChange waits for start().
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &HomeScreenState::viewChanged);
    emit authChanged();
    emit viewChanged();
}

void HomeScreenState::start() {
    if (m_started)
        return;
    m_started = true;
    m_apiService = ApiService(m_auth ? m_auth->token() : std::nullopt);
    if (signedIn()) {
        if (!m_devicesPrepared)
            _fetchAiDevices();
        _startRefreshTimer();
    }
    if (std::exchange(m_autoSelectPending, false))
        _autoSelectSoon();
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &HomeScreenState::_handleAuthChange);
    if (!m_updateCheckStarted)
        _checkForUpdate();
}

void HomeScreenState::_autoSelectSoon() {
    QTimer::singleShot(0, this, [this] {
        if (!m_selectedDevice && !m_filteredDevices.isEmpty())
            _selectDevice(m_filteredDevices.first());
    });
}

void HomeScreenState::prepare() {
    // A list fetched while the start validated the session is shown in the first frame: its first load runs
    // now, and completes at once.
    if (m_started || m_devicesPrepared || !signedIn() || !DevicePrefetch::ready(m_auth->token()))
        return;
    m_devicesPrepared = true;
    m_apiService = ApiService(m_auth->token());
    _fetchAiDevices();
}

void HomeScreenState::_handleAuthChange() {
    m_apiService = ApiService(m_auth ? m_auth->token() : std::nullopt);
    // Loads still running belong to the session before: their answers are dropped.
    ++m_session;
    m_deviceLoadsRunning = 0;
    if (!signedIn()) {
        _stopRefreshTimer();
        clearDevices();
        m_errorMessage.reset();
        m_searchQuery.clear();
        _filterDevices();
        emit devicesChanged();
        return;
    }
    if (m_devices.isEmpty() && m_deviceLoadsRunning == 0)
        _fetchAiDevices();
    _startRefreshTimer();
    emit devicesChanged();
}

// ---- devices -------------------------------------------------------------------------------------------------

void HomeScreenState::clearDevices() {
    m_devices.clear();
    m_isLoadingDevices = false;
    setSelection(std::nullopt);
    _filterDevices();
}

void HomeScreenState::setSelection(const std::optional<AiDeviceListItem>& device) {
    const bool changed =
        m_selectedDevice.has_value() != device.has_value() || (device && !(*m_selectedDevice == *device));
    m_selectedDevice = device;
    if (!device) {
        setChartData(std::nullopt);
        m_chartFailed = false;
        m_isLoadingChart = false;
        emit chartChanged();
    }
    m_deviceModel.setSelected(device);
    if (changed)
        emit selectionChanged();
}

void HomeScreenState::_filterDevices() {
    if (m_searchQuery.isEmpty()) {
        m_filteredDevices = m_devices;
    } else {
        m_filteredDevices.clear();
        const QString query = m_searchQuery.toLower();
        for (const AiDeviceListItem& device : m_devices)
            if (device.name.toLower().contains(query))
                m_filteredDevices.append(device);
    }
    m_deviceModel.replace(m_filteredDevices);
    if (m_selectedDevice) {
        const bool listed = std::any_of(m_filteredDevices.begin(), m_filteredDevices.end(),
                                        [&](const AiDeviceListItem& d) { return d.isSameDevice(*m_selectedDevice); });
        if (!listed)
            setSelection(std::nullopt);
    }
}

void HomeScreenState::_onSearchChanged(const QString& text) {
    if (text == m_searchQuery)
        return;
    m_searchQuery = text;
    _filterDevices();
    emit devicesChanged();
}

QCoro::Task<void> HomeScreenState::_fetchAiDevices(bool isRefreshing) {
    QPointer<HomeScreenState> self(this);
    if (!signedIn()) {
        clearDevices();
        m_errorMessage = QStringLiteral("请先登录以查看设备");
        emit devicesChanged();
        co_return;
    }
    if (!isRefreshing && m_devices.isEmpty()) {
        m_isLoadingDevices = true;
        m_errorMessage.reset();
        emit devicesChanged();
    }
    ++m_deviceLoadsRunning;
    const int session = m_session;
    const ApiService api = m_apiService;
    std::optional<QList<AiDeviceListItem>> loaded;
    bool authFailure = false;
    std::optional<QString> failure;
    // The first load takes the list fetched during the start, when there is one for this session.
    DevicePrefetch* prefetched = isRefreshing ? nullptr : DevicePrefetch::take(api.token());
    try {
        QJsonObject data;
        if (prefetched)
            data = co_await prefetched->answer(api);
        else
            data = co_await api.getAiDevices();
        loaded = AiDeviceListItem::listFromData(data);
    } catch (const AuthException& e) {
        ConsoleLog::print(QStringLiteral("API Error fetching AI devices: ") + e.text());
        failure = e.message();
        authFailure = true;
    } catch (const ApiException& e) {
        ConsoleLog::print(QStringLiteral("API Error fetching AI devices: ") + e.text());
        failure = e.message();
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Unexpected Error fetching AI devices: ") + errorText(e));
        failure = QStringLiteral("加载设备列表时发生未知错误");
    }
    if (!self || session != m_session)
        co_return;
    --m_deviceLoadsRunning;
    if (failure) {
        failDeviceLoad(*failure, isRefreshing);
        if (authFailure) {
            ConsoleLog::print(QStringLiteral("Auth error during AI device fetch, stopping timer."));
            _stopRefreshTimer();
        }
        emit devicesLoaded();
        co_return;
    }
    m_devices = *loaded;
    _filterDevices();
    m_isLoadingDevices = false;
    m_errorMessage.reset();
    if (!m_selectedDevice && !m_filteredDevices.isEmpty()) {
        ConsoleLog::print(QStringLiteral("Auto-selecting first device: ") + m_filteredDevices.first().name);
        // After the list is on screen: only if nothing was picked meanwhile and there is still a first chip. A list
        // loaded before the first frame (prepare) is on screen once start() runs, after that frame.
        if (m_started)
            _autoSelectSoon();
        else
            m_autoSelectPending = true;
    }
    if (m_selectedDevice) {
        const auto fresh = std::find_if(m_devices.begin(), m_devices.end(),
                                        [&](const AiDeviceListItem& d) { return d.isSameDevice(*m_selectedDevice); });
        setSelection(fresh == m_devices.end() ? std::nullopt : std::optional<AiDeviceListItem>(*fresh));
    }
    emit devicesChanged();
    emit devicesLoaded();
}

void HomeScreenState::failDeviceLoad(const QString& message, bool isRefreshing) {
    m_errorMessage = message;
    m_isLoadingDevices = false;
    // A list already on screen stays, with its selection and chart.
    if (!isRefreshing && m_devices.isEmpty())
        clearDevices();
    emit devicesChanged();
}

void HomeScreenState::_selectDeviceAt(int row) {
    if (row < 0 || row >= m_filteredDevices.size())
        return;
    if (m_selectedDevice && m_selectedDevice->isSameDevice(m_filteredDevices[row]))
        return; // the selected chip does nothing
    _selectDevice(m_filteredDevices[row]);
}

void HomeScreenState::_showDeviceDetailDialog() {
    if (m_selectedDevice)
        Navigator::instance()->openDeviceDetails(m_selectedDevice->machineId, m_selectedDevice->sensorId,
                                                 m_selectedDevice->name);
}

void HomeScreenState::_selectDevice(const AiDeviceListItem& device) {
    setSelection(device);
    setChartData(std::nullopt);
    m_chartFailed = false;
    m_isLoadingChart = true;
    emit chartChanged();
    _fetchChartData(device);
}

QCoro::Task<void> HomeScreenState::_fetchChartData(AiDeviceListItem device, bool isRefreshing) {
    QPointer<HomeScreenState> self(this);
    if (!isRefreshing) {
        m_isLoadingChart = true;
        emit chartChanged();
    }
    const int session = m_session;
    const ApiService api = m_apiService;
    std::optional<AiDeviceDetailData> data;
    bool authFailure = false;
    try {
        const QJsonObject answer = co_await api.getAiDeviceDetails(device.machineId, device.sensorId);
        data = AiDeviceDetailData::fromJson(answer);
    } catch (const AuthException& e) {
        ConsoleLog::print(QStringLiteral("API Error fetching chart data: ") + e.text());
        authFailure = true;
    } catch (const ApiException& e) {
        ConsoleLog::print(QStringLiteral("API Error fetching chart data: ") + e.text());
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Unexpected Error fetching chart data: ") + errorText(e));
    }
    if (!self || session != m_session)
        co_return;
    // An answer for a device that is no longer selected is dropped.
    if (m_selectedDevice && m_selectedDevice->isSameDevice(device)) {
        setChartData(data);
        m_chartFailed = !data;
        m_isLoadingChart = false;
        emit chartChanged();
    }
    if (authFailure) {
        ConsoleLog::print(QStringLiteral("Auth error during chart data fetch."));
        _stopRefreshTimer();
    }
    emit chartLoaded();
}

void HomeScreenState::_startRefreshTimer() {
    _stopRefreshTimer();
    m_refreshTimer.start(m_refreshPeriod);
}

void HomeScreenState::_stopRefreshTimer() {
    m_refreshTimer.stop();
}

void HomeScreenState::onRefreshTick() {
    if (!signedIn()) {
        _stopRefreshTimer();
        return;
    }
    _fetchAiDevices(true);
    if (m_selectedDevice)
        _fetchChartData(*m_selectedDevice, true);
}

HomeScreenState::DeviceSection HomeScreenState::deviceSection() const {
    if (!signedIn())
        return SignedOut;
    if (m_isLoadingDevices && m_devices.isEmpty())
        return DevicesLoading;
    if (m_errorMessage && m_devices.isEmpty())
        return DevicesFailed;
    if (m_devices.isEmpty())
        return NoDevices;
    return DeviceList;
}

QString HomeScreenState::deviceError() const {
    return m_errorMessage ? QStringLiteral("错误: ") + *m_errorMessage : QString();
}

QString HomeScreenState::deviceMessage() const {
    switch (deviceSection()) {
    case SignedOut:
        return deviceSectionText();
    case DevicesFailed:
        return deviceError();
    case NoDevices:
        return QStringLiteral("未找到您名下的 AI 设备");
    default:
        return {};
    }
}

QString HomeScreenState::chartTitle() const {
    return m_selectedDevice ? m_selectedDevice->name + QStringLiteral(" - 24小时运行情况") : QString();
}

QString HomeScreenState::selectedStatus() const {
    return m_selectedDevice ? m_selectedDevice->status : QString();
}

QString HomeScreenState::selectedStatusIcon() const {
    return DeviceStatusLook::of(selectedStatus()).icon;
}

QColor HomeScreenState::selectedIconColor() const {
    return DeviceStatusLook::of(selectedStatus()).iconColor;
}

QString HomeScreenState::selectedLatest() const {
    return m_selectedDevice ? latestActivityText(m_selectedDevice->latestTime) : QString();
}

QString HomeScreenState::latestActivityText(const std::optional<QString>& latestTime) {
    if (!latestTime)
        return QStringLiteral("无活跃记录");
    const std::optional<QDateTime> time = parseServiceTimeLocal(*latestTime);
    // A time the app cannot read is shown as the service wrote it.
    return QStringLiteral("最近活跃: ") + (time ? time->toString(QStringLiteral("MM-dd HH:mm")) : *latestTime);
}

void HomeScreenState::setChartData(std::optional<AiDeviceDetailData> data) {
    m_chartData = std::move(data);
    m_homeChart = m_chartData ? chart::buildHomeChart(m_chartData->averages24h, m_chartData->unitSymbol) : std::nullopt;
}

HomeScreenState::ChartBody HomeScreenState::chartBody() const {
    if (m_isLoadingChart)
        return ChartLoading;
    if (m_chartData && !m_chartData->averages24h.isEmpty())
        return m_homeChart ? ChartShown : ChartNoPoints;
    return m_chartFailed ? ChartFailed : ChartNoData;
}

QString HomeScreenState::chartPlaceholder() const {
    switch (chartBody()) {
    case ChartNoPoints:
        return QStringLiteral("无图表数据点");
    case ChartFailed:
        return QStringLiteral("图表加载失败");
    case ChartNoData:
        return QStringLiteral("最近24小时无数据");
    default:
        return {};
    }
}

QVariantMap HomeScreenState::chart() const {
    return m_homeChart ? m_homeChart->toVariant() : QVariantMap();
}

bool HomeScreenState::signedIn() const {
    return m_auth && m_auth->isAuthenticated();
}

bool HomeScreenState::authenticating() const {
    return m_auth && m_auth->status() == AuthStatus::Authenticating;
}

QString HomeScreenState::statusText() const {
    if (signedIn())
        return m_auth->userInfo() ? m_auth->userInfo()->displayName() : QStringLiteral("已登录");
    if (authenticating())
        return QStringLiteral("正在登录...");
    return QStringLiteral("未登录");
}

QString HomeScreenState::statusError() const {
    if (m_auth && m_auth->status() == AuthStatus::Error && m_auth->error())
        return *m_auth->error();
    return {};
}

QString HomeScreenState::sheetName() const {
    return m_auth && m_auth->userInfo() ? m_auth->userInfo()->displayName() : QStringLiteral("用户");
}

QString HomeScreenState::sheetPhone() const {
    return m_auth && m_auth->userInfo() ? m_auth->userInfo()->phonenum() : QString();
}

QString HomeScreenState::expertSubtitle() const {
    return signedIn() ? QStringLiteral("点击开始对话") : QStringLiteral("请先登录");
}

QString HomeScreenState::deviceSectionText() const {
    return signedIn() ? QString() : QStringLiteral("请先登录以查看设备");
}

QVariantList HomeScreenState::categories() const {
    return ledgerCategoryItems();
}

QVariantList HomeScreenState::tools() const {
    const Settings& s = Settings::current();
    auto item = [](const char* title, const char* icon, const QString& base, const char* path) {
        return QVariantMap{{QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("url"), Settings::withPath(base, QString::fromLatin1(path))}};
    };
    return {
        item("中央文件库", "source", s.toolCentralBaseUrl, "/wjk/"),
        item("中央规章库", "gavel", s.toolCentralBaseUrl, "/gzk/"),
        item("环保法规库", "balance", s.toolCentralBaseUrl, "/ywgz/fgbz/"),
        item("江苏政策解读", "policy", s.toolProvincePolicyBaseUrl, "/col/col89449/index.html"),
        item("江苏法规库", "integration_instructions", s.toolProvinceLawBaseUrl, "/#/home"),
    };
}

void HomeScreenState::_showFileListViewFromGrid(const QString& title) {
    if (!signedIn())
        return;
    const LedgerCategory* category = findLedgerCategory(title.toStdString());
    if (!category)
        return;
    Navigator::instance()->openFileList(title, subfolderNames(*category), false);
}

void HomeScreenState::_navigateToMaintenanceList() {
    if (signedIn())
        Navigator::instance()->openMaintenance();
}

void HomeScreenState::_onAvatarTapped() {
    if (signedIn())
        emit userSheetRequested();
    else
        _showLoginDialog();
}

void HomeScreenState::_showLoginDialog() {
    // A tap outside does not close the dialog opened from the home screen.
    Navigator::instance()->openLoginDialog(false);
}

void HomeScreenState::_openChat() {
    if (signedIn())
        Navigator::instance()->openChat();
}

void HomeScreenState::_launchURL(const QString& url) {
    if (UrlLauncher::open(url))
        emit snackBar(QStringLiteral("无法打开链接: ") + url, 4000, QStringLiteral("error"));
}

void HomeScreenState::logout() {
    if (m_auth)
        m_auth->logout();
}

void HomeScreenState::refresh() {
    pullToRefresh();
}

QCoro::Task<void> HomeScreenState::pullToRefresh() {
    QPointer<HomeScreenState> self(this);
    if (signedIn()) {
        co_await m_auth->fetchUserInfo();
        if (self && signedIn())
            co_await _fetchAiDevices();
        if (self && m_selectedDevice)
            co_await _fetchChartData(*m_selectedDevice, true);
    }
    if (self)
        emit refreshFinished();
}

QCoro::Task<void> HomeScreenState::_checkForUpdate() {
    QPointer<HomeScreenState> self(this);
    m_updateCheckStarted = true;
    emit viewChanged();
    const std::optional<QString> text = co_await UpdateChecker::check();
    if (self && text)
        Navigator::instance()->openUpdateDialog(UpdateChecker::dialogText(*text));
}

} // namespace velmora
