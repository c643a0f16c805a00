/*
 * Turns a choice of range into two dates and downloads the service's CSV for them. The dialog's
 * check and start both judge the choice through span, so they apply the same rules. start passes
 * valid dates to the coroutine exportSpan, which builds the path and the URL, waits for the
 * download and ends with finished or failed, or silently if the object died meanwhile. m_cancel is
 * the shared state: while it is set an export is running, and start does nothing.
 */
#include "device_export.h"

#include "services/api_service.h"
#include "snack_bar_hub.h"
#include "url_launcher.h"
#include "utils/console_log.h"
#include "utils/file_names.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace velmora {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// The message of a refused export: the service's envelope, else what the transfer said.
QString refusalText(const DownloadException& e) {
    // A body that is not a JSON object gives an empty object here, so the message stays empty and
    // the transfer's own description is used.
    const QJsonObject envelope = QJsonDocument::fromJson(e.body).object();
    const QString message = envelope.value(QStringLiteral("message")).toString();
    if (!message.isEmpty())
        return message;
    return e.description;
}

} // namespace

// The coroutine may still be waiting for the download; once resumed, it finds its QPointer null
// and leaves the members alone.
DeviceExportState::~DeviceExportState() {
    if (m_cancel)
        m_cancel->cancel(QStringLiteral("导出已取消"));
}

// Both ends count as exported days: on 10 March, Last7Days runs from 4 March (10 - 6) to 10 March,
// seven dates.
DeviceExportState::Span DeviceExportState::span(Range range, const QDate& today, const QString& fromText,
                                                const QString& toText) {
    switch (range) {
    case Last24Hours:
        return {today.addDays(-1), today, {}};
    case Last7Days:
        return {today.addDays(-6), today, {}};
    case Last30Days:
        return {today.addDays(-29), today, {}};
    case Dates:
        break;
    }
    // Text that does not match the format, an empty one included, gives an invalid date, which
    // must be caught before the comparisons below.
    const QDate from = QDate::fromString(fromText.trimmed(), kDateFormat);
    const QDate to = QDate::fromString(toText.trimmed(), kDateFormat);
    if (!from.isValid() || !to.isValid())
        return {from, to, QStringLiteral("请输入日期，格式为 yyyy-MM-dd")};
    if (from > to)
        return {from, to, QStringLiteral("开始日期不能晚于结束日期")};
    // daysTo leaves out one end, hence the + 1: 1 January to 2 April of a common year is 91 + 1 =
    // 92 days and passes, one day more is refused.
    if (from.daysTo(to) + 1 > kMaxDays)
        return {from, to, QStringLiteral("导出范围最多 %1 天").arg(kMaxDays)};
    return {from, to, {}};
}

QString DeviceExportState::fileName(const QString& deviceName, const QDate& from, const QDate& to) {
    // At most 60 characters of the name (a Chinese character is 3 bytes of a file name's 255), never half a pair.
    QString name = deviceName;
    if (name.size() > kNameAtMost) {
        name.truncate(kNameAtMost);
        // If units 60 and 61 form a pair, the cut leaves its first half at the end; dropping that
        // gives 59 units.
        if (name.back().isHighSurrogate())
            name.chop(1);
    }
    return file_names::safeComponent(name + u'_' + from.toString(kDateFormat) + u'_' + to.toString(kDateFormat) +
                                     QStringLiteral(".csv"));
}

QString DeviceExportState::check(int range, const QString& fromText, const QString& toText) const {
    return span(Range(range), QDate::currentDate(), fromText, toText).error;
}

QString DeviceExportState::todayText() {
    return QDate::currentDate().toString(kDateFormat);
}

// Both values are set before the one signal they share, so a listener never reads a new handle
// with an old progress. A null handle marks the export as over.
void DeviceExportState::setTransfer(CancelHandle* cancel, double progress) {
    m_cancel = cancel;
    m_progress = progress;
    emit exportChanged();
}

// Only asks for the end: exporting() stays true until exportSpan has caught the cancellation and
// cleared the handle.
void DeviceExportState::cancel() {
    if (m_cancel)
        m_cancel->cancel(QStringLiteral("导出已取消"));
}

// Made outside the coroutine, as the lambdas below: GCC 12 mishandles lambdas and initializer lists in a coroutine
// frame.
QUrl DeviceExportState::exportUrl(const QString& token, const QDate& from, const QDate& to) const {
    QUrl url = ApiService(token).endpointUrl(Endpoint{"/export_device_readings.php", true, {}, ""});
    QUrlQuery query;
    const auto add = [&query](const char* key, const QString& value) {
        // Encoded first because QUrlQuery leaves a plus sign as it is and takes an ampersand as a
        // separator: "a+b" is sent as "a%2Bb".
        query.addQueryItem(QLatin1String(key), QString::fromUtf8(QUrl::toPercentEncoding(value)));
    };
    add("machine_id", m_machineId);
    add("sensor_id", m_sensorId);
    add("from", from.toString(kDateFormat));
    add("to", to.toString(kDateFormat));
    url.setQuery(query);
    return url;
}

FileDownloader::Progress DeviceExportState::progressReporter() {
    return [self = QPointer<DeviceExportState>(this)](qint64 received, qint64 total) {
        if (!self)
            return;
        self->m_progress = FileDownloader::progressValue(self->m_progress, received, total);
        emit self->exportChanged();
    };
}

// The path is captured by value, so the snack bar's action still works after this object is gone.
std::function<void()> DeviceExportState::opener(const QString& path) {
    return [path] { UrlLauncher::openDownloaded(path); };
}

void DeviceExportState::start(int range, const QString& fromText, const QString& toText) {
    if (m_cancel || range < Last24Hours || range > Dates)
        return;
    const Span chosen = span(Range(range), QDate::currentDate(), fromText, toText);
    if (!chosen.error.isEmpty()) {
        emit failed(chosen.error);
        return;
    }
    // The task is not awaited. It runs at once up to its first wait, so m_cancel is already set
    // when start returns and a second click is ignored.
    exportSpan(chosen.from, chosen.to);
}

// The dates are taken by value because the coroutine's frame must own them across the wait.
QCoro::Task<void> DeviceExportState::exportSpan(QDate from, QDate to) {
    QPointer<DeviceExportState> self(this);
    const std::optional<QString> token = m_auth ? m_auth->token() : std::nullopt;
    if (!token) {
        emit failed(QStringLiteral("无法导出：用户未登录"));
        co_return;
    }
    const QString folder = file_names::downloadFolder(FileDownloader::downloadBase(), QStringLiteral("设备数据"), {});
    const QString path = file_names::join(folder, fileName(m_deviceName, from, to));
    if (!QDir().mkpath(folder) || FileDownloader::isLink(path)) {
        emit failed(QStringLiteral("无法创建导出目录: ") + folder);
        co_return;
    }
    const QUrl url = exportUrl(*token, from, to);
    QPointer<CancelHandle> cancelHandle = new CancelHandle(this);
    setTransfer(cancelHandle, 0);
    ConsoleLog::print(QStringLiteral("Exporting device readings to ") + path);
    std::optional<QString> failure;
    try {
        co_await FileDownloader::download(url, bearerHeaders(*token), path, progressReporter(), cancelHandle);
    } catch (const DownloadException& e) {
        failure = e.kind == DownloadException::Cancelled ? QStringLiteral("导出已取消") : refusalText(e);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Nothing of this object may be touched after the wait before this test.
    if (!self)
        co_return;
    // Cleared before the signals below, so that a handler of failed or finished can start the next
    // export.
    setTransfer(nullptr, 0);
    if (failure) {
        ConsoleLog::print(QStringLiteral("Export failed: ") + *failure);
        emit failed(QStringLiteral("导出失败: ") + *failure);
        co_return;
    }
    const QString name = QFileInfo(path).fileName();
    SnackBarHub::instance()->showWithAction(QStringLiteral("导出完成: ") + name, 4000, QStringLiteral("success"),
                                            QStringLiteral("打开"), opener(path));
    emit finished(path);
}

} // namespace velmora
