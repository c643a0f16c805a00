/*
 * Loads the signed-in user's devices, keeps one of them selected and loads that device's chart,
 * again on each timer tick. A device answer goes into m_devices, is narrowed by the search into
 * m_filteredDevices and the chip model, and then settles the selection, which decides whose chart
 * is wanted. Loads are coroutines that overlap with user actions and sign-ins, so each notes
 * m_session before waiting and drops its answer if the number has moved on. start must be called
 * once before anything is loaded or sign-in changes are heard.
 */
#include "device_section.h"

#include "device_status_watcher.h"

#include "navigator.h"
#include "utils/console_log.h"
#include "utils/service_time.h"

#include <algorithm>
#include <utility>

namespace velmora {

DeviceSectionState::DeviceSectionState(QObject* parent) : QObject(parent) {
    connect(&m_refreshTimer, &QTimer::timeout, this, &DeviceSectionState::onRefreshTick);
    // A status notification activated while the list is here: its device is selected now.
    connect(DeviceStatusWatcher::instance(), &DeviceStatusWatcher::activated, this, [this] {
        // With no list yet, the wanted device is left with the watcher; the end of _fetchAiDevices
        // takes it.
        if (m_devices.isEmpty())
            return;
        if (const auto wanted = DeviceStatusWatcher::instance()->takeSelection())
            selectDevice(wanted->first, wanted->second);
    });
}

DeviceSectionState::~DeviceSectionState() {
    _stopRefreshTimer();
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
}

void DeviceSectionState::setAuth(AuthProvider* auth) {
    if (m_auth == auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    // Before start only the pointer is kept, as start makes the connection itself; connecting here
    // as well would run _handleAuthChange twice for each change.
    if (m_started && m_auth)
        connect(m_auth, &AuthProvider::changed, this, &DeviceSectionState::_handleAuthChange);
    emit devicesChanged();
}

bool DeviceSectionState::signedIn() const {
    return m_auth && m_auth->isAuthenticated();
}

void DeviceSectionState::start() {
    if (m_started)
        return;
    m_started = true;
    m_apiService = ApiService(m_auth ? m_auth->token() : std::nullopt);
    if (signedIn()) {
        _fetchAiDevices();
        _startRefreshTimer();
    }
    // Connected even when signed out, so that a later sign-in brings the first load.
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &DeviceSectionState::_handleAuthChange);
}

// The zero timer fires once control is back in the event loop. Both conditions are tested then,
// not now: a device picked in between, by a chip or a notification, keeps its place, and a search
// may have emptied the list.
void DeviceSectionState::_autoSelectSoon() {
    QTimer::singleShot(0, this, [this] {
        if (!m_selectedDevice && !m_filteredDevices.isEmpty())
            _selectDevice(m_filteredDevices.first());
    });
}

void DeviceSectionState::_handleAuthChange() {
    // Replaced before the loads below are started, because each of them copies it for its request.
    m_apiService = ApiService(m_auth ? m_auth->token() : std::nullopt);
    // Loads still running belong to the session before: their answers are dropped.
    ++m_session;
    // Dropped loads return before they count themselves down, so the counter is reset here for
    // them.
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
    // A chart load of the session before was dropped with it: the selected device's chart is asked for again, so
    // the ring does not stay up until the next tick.
    if (m_isLoadingChart && m_selectedDevice)
        _fetchChartData(*m_selectedDevice);
    _startRefreshTimer();
    emit devicesChanged();
}

// Waits for the list first, so the chart is asked for the selection which the new list has left.
// The chart load runs as a refresh and keeps the present chart on screen meanwhile.
QCoro::Task<void> DeviceSectionState::reload() {
    QPointer<DeviceSectionState> self(this);
    if (!signedIn())
        co_return;
    co_await _fetchAiDevices();
    if (self && m_selectedDevice)
        co_await _fetchChartData(*m_selectedDevice, true);
}

// ---- devices -------------------------------------------------------------------------------------------------

void DeviceSectionState::clearDevices() {
    // Does not emit devicesChanged; the callers do so once they have set the error message that
    // goes with the empty list.
    m_devices.clear();
    m_isLoadingDevices = false;
    setSelection(std::nullopt);
    _filterDevices();
}

void DeviceSectionState::setSelection(const std::optional<AiDeviceListItem>& device) {
    // Compared with == and not isSameDevice, so a fresh copy of the same device that differs under
    // == is announced too.
    const bool changed =
        m_selectedDevice.has_value() != device.has_value() || (device && !(*m_selectedDevice == *device));
    m_selectedDevice = device;
    // Only an empty selection resets the chart here. A refresh passes a new copy of the same
    // device through this method, and its chart has to survive that; _selectDevice clears the
    // chart for a real change.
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

void DeviceSectionState::_filterDevices() {
    if (m_searchQuery.isEmpty()) {
        m_filteredDevices = m_devices;
    } else {
        m_filteredDevices.clear();
        // Both sides are lowered, so the query "pump" keeps "Pump 2".
        const QString query = m_searchQuery.toLower();
        for (const AiDeviceListItem& device : m_devices)
            if (device.name.toLower().contains(query))
                m_filteredDevices.append(device);
    }
    m_deviceModel.replace(m_filteredDevices);
    // A selection without a chip is dropped together with its chart. Clearing the search does not
    // bring it back; the next successful device load selects the first chip.
    if (m_selectedDevice) {
        const bool listed = std::any_of(m_filteredDevices.begin(), m_filteredDevices.end(),
                                        [&](const AiDeviceListItem& d) { return d.isSameDevice(*m_selectedDevice); });
        if (!listed)
            setSelection(std::nullopt);
    }
}

void DeviceSectionState::_onSearchChanged(const QString& text) {
    if (text == m_searchQuery)
        return;
    m_searchQuery = text;
    _filterDevices();
    emit devicesChanged();
}

// With isRefreshing the load stays quiet: no loading state is shown.
QCoro::Task<void> DeviceSectionState::_fetchAiDevices(bool isRefreshing) {
    QPointer<DeviceSectionState> self(this);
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
    // The number the answer is checked against: a load begun in session 3 is worthless once a
    // sign-out has made it 4.
    const int session = m_session;
    // A copy in the coroutine's frame, since _handleAuthChange may replace the member, or the
    // object may go, during the wait.
    const ApiService api = m_apiService;
    std::optional<QList<AiDeviceListItem>> loaded;
    bool authFailure = false;
    std::optional<QString> failure;
    // Taken before the request goes out and handed to observe with the answer, so the watcher can
    // tell which request the answer belongs to.
    const int request = DeviceStatusWatcher::instance()->requestSent();
    try {
        const QJsonObject data = co_await api.getAiDevices();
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
    // self comes first because m_session can be read only while the object lives. A dropped load
    // emits no devicesLoaded.
    if (!self || session != m_session)
        co_return;
    --m_deviceLoadsRunning;
    if (failure) {
        failDeviceLoad(*failure, isRefreshing);
        if (authFailure) {
            ConsoleLog::print(QStringLiteral("Auth error during AI device fetch, stopping timer."));
            // Further ticks would ask with the same refused token; _handleAuthChange starts the
            // timer again.
            _stopRefreshTimer();
        }
        emit devicesLoaded();
        co_return;
    }
    m_devices = *loaded;
    // The status watcher takes this answer instead of asking again.
    if (api.token())
        DeviceStatusWatcher::instance()->observe(m_devices, *api.token(), request);
    // Runs before the selection is looked at: it drops a selected device that the new list lacks,
    // and the test below then sees that a first device is needed.
    _filterDevices();
    m_isLoadingDevices = false;
    m_errorMessage.reset();
    if (!m_selectedDevice && !m_filteredDevices.isEmpty()) {
        ConsoleLog::print(QStringLiteral("Auto-selecting first device: ") + m_filteredDevices.first().name);
        // After the list is on screen: only if nothing was picked meanwhile and there is still a first chip.
        _autoSelectSoon();
    }
    // The selection is a copy, so it is replaced by the new entry; otherwise the chart's header
    // would go on showing the old status and latest time.
    if (m_selectedDevice) {
        const auto fresh = std::find_if(m_devices.begin(), m_devices.end(),
                                        [&](const AiDeviceListItem& d) { return d.isSameDevice(*m_selectedDevice); });
        setSelection(fresh == m_devices.end() ? std::nullopt : std::optional<AiDeviceListItem>(*fresh));
    }
    emit devicesChanged();
    emit devicesLoaded();
    // A notification activated before the list was here.
    if (const auto wanted = DeviceStatusWatcher::instance()->takeSelection())
        selectDevice(wanted->first, wanted->second);
}

// Searches the whole list, not the filtered one, and does nothing for an unknown pair. Unlike a
// click on a chip, it loads the chart anew even if the device is already selected.
void DeviceSectionState::selectDevice(const QString& machineId, const QString& sensorId) {
    const auto found = std::find_if(m_devices.begin(), m_devices.end(), [&](const AiDeviceListItem& d) {
        return d.machineId == machineId && d.sensorId == sensorId;
    });
    if (found == m_devices.end())
        return;
    // The search may hide the wanted device, and the next _filterDevices would then deselect it.
    if (!m_searchQuery.isEmpty()) {
        m_searchQuery.clear();
        _filterDevices();
        emit devicesChanged();
    }
    _selectDevice(*found);
}

void DeviceSectionState::failDeviceLoad(const QString& message, bool isRefreshing) {
    // Kept even when a list stays on screen: with five devices listed, a failed refresh sets the
    // message, but section() still answers DeviceList.
    m_errorMessage = message;
    m_isLoadingDevices = false;
    // A list already on screen stays, with its selection and chart.
    if (!isRefreshing && m_devices.isEmpty())
        clearDevices();
    emit devicesChanged();
}

void DeviceSectionState::_selectDeviceAt(int row) {
    // Rows count within m_filteredDevices, the list last given to the model, and not within
    // m_devices.
    if (row < 0 || row >= m_filteredDevices.size())
        return;
    if (m_selectedDevice && m_selectedDevice->isSameDevice(m_filteredDevices[row]))
        return; // the selected chip does nothing
    _selectDevice(m_filteredDevices[row]);
}

void DeviceSectionState::_showDeviceDetailDialog() {
    if (m_selectedDevice)
        Navigator::instance()->openDeviceDetails(m_selectedDevice->machineId, m_selectedDevice->sensorId,
                                                 m_selectedDevice->name);
}

void DeviceSectionState::_selectDevice(const AiDeviceListItem& device) {
    setSelection(device);
    // The old chart goes at once, so it is never shown under the new device's title while the load
    // runs.
    setChartData(std::nullopt);
    m_chartFailed = false;
    m_isLoadingChart = true;
    emit chartChanged();
    _fetchChartData(device);
}

// The device is taken by value: callers pass *m_selectedDevice, which may be replaced during the
// wait.
QCoro::Task<void> DeviceSectionState::_fetchChartData(AiDeviceListItem device, bool isRefreshing) {
    QPointer<DeviceSectionState> self(this);
    // A refresh leaves the flag alone, so the chart on screen is not replaced by the loading ring
    // at each tick.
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
        // After a failure data is empty, so even a failed refresh removes the chart and shows the
        // failure. If A was left for B, the answer for A must not get here, or it would end B's
        // loading state.
        setChartData(data);
        m_chartFailed = !data;
        m_isLoadingChart = false;
        emit chartChanged();
    }
    // Acted on even if the device is no longer selected, because the device list is fetched with
    // the same token.
    if (authFailure) {
        ConsoleLog::print(QStringLiteral("Auth error during chart data fetch."));
        _stopRefreshTimer();
    }
    // Also emitted after a failure or for a device left meanwhile: it says that the load has
    // ended, not that there is a chart.
    emit chartLoaded();
}

void DeviceSectionState::_startRefreshTimer() {
    _stopRefreshTimer();
    m_refreshTimer.start(m_refreshPeriod);
}

void DeviceSectionState::_stopRefreshTimer() {
    m_refreshTimer.stop();
}

void DeviceSectionState::onRefreshTick() {
    if (!signedIn()) {
        _stopRefreshTimer();
        return;
    }
    // The two loads run side by side; unlike reload, the chart does not wait for the new list.
    _fetchAiDevices(true);
    if (m_selectedDevice)
        _fetchChartData(*m_selectedDevice, true);
}

// The order decides. Loading and failure count only while there are no devices, so a refresh never
// takes away a list on screen. m_devices is tested, not the filtered list: a search without a
// match is still DeviceList.
DeviceSectionState::Section DeviceSectionState::section() const {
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

QString DeviceSectionState::deviceError() const {
    return m_errorMessage ? QStringLiteral("错误: ") + *m_errorMessage : QString();
}

QString DeviceSectionState::deviceMessage() const {
    switch (section()) {
    case SignedOut:
        return QStringLiteral("请先登录以查看设备");
    case DevicesFailed:
        return deviceError();
    case NoDevices:
        return QStringLiteral("未找到您名下的 AI 设备");
    // While devices load or are listed there is no message.
    default:
        return {};
    }
}

QString DeviceSectionState::chartTitle() const {
    return m_selectedDevice ? m_selectedDevice->name + QStringLiteral(" - 24小时运行情况") : QString();
}

QString DeviceSectionState::selectedStatus() const {
    return m_selectedDevice ? m_selectedDevice->status : QString();
}

QString DeviceSectionState::selectedStatusIcon() const {
    // Without a selection the look is that of an empty status.
    return DeviceStatusLook::of(selectedStatus()).icon;
}

QColor DeviceSectionState::selectedIconColor() const {
    return DeviceStatusLook::of(selectedStatus()).iconColor;
}

QString DeviceSectionState::selectedLatest() const {
    return m_selectedDevice ? latestActivityText(m_selectedDevice->latestTime) : QString();
}

QString DeviceSectionState::latestActivityText(const std::optional<QString>& latestTime) {
    if (!latestTime)
        return QStringLiteral("无活跃记录");
    // A readable time is shown in local time without its year, such as "03-05 14:20".
    const std::optional<QDateTime> time = parseServiceTimeLocal(*latestTime);
    // A time the app cannot read is shown as the service wrote it.
    return QStringLiteral("最近活跃: ") + (time ? time->toString(QStringLiteral("MM-dd HH:mm")) : *latestTime);
}

// Sets the data and the chart built from it together, so the two always match, and chart() need
// not build it anew on each read. The chart is empty when there is no data or nothing could be
// built from it.
void DeviceSectionState::setChartData(std::optional<AiDeviceDetailData> data) {
    m_chartData = std::move(data);
    m_homeChart = m_chartData ? chart::buildHomeChart(m_chartData->averages24h, m_chartData->unitSymbol) : std::nullopt;
}

// Loading goes before whatever data is held. Averages from which no chart could be built give
// ChartNoPoints; an answer without averages gives ChartNoData, and a failed load ChartFailed.
DeviceSectionState::ChartBody DeviceSectionState::chartBody() const {
    if (m_isLoadingChart)
        return ChartLoading;
    if (m_chartData && !m_chartData->averages24h.isEmpty())
        return m_homeChart ? ChartShown : ChartNoPoints;
    return m_chartFailed ? ChartFailed : ChartNoData;
}

QString DeviceSectionState::chartPlaceholder() const {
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

QVariantMap DeviceSectionState::chart() const {
    // An empty map stands for no chart.
    return m_homeChart ? m_homeChart->toVariant() : QVariantMap();
}

} // namespace velmora
