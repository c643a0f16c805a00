/*
 * Loads one device's details and shapes them into values a QML dialog can show. The fetch
 * coroutine moves the content to Loading, then to Loaded or Failed, and emits loadChanged each
 * time so that bindings read the unit, sections and record count again. Until a load succeeds
 * there is no detail, and those accessors return empty values or zero. The on/off table depends on
 * the width, so it is worked out per call.
 */
#include "ai_device_detail_dialog.h"

#include "services/api_service.h"
#include "utils/chart_scales.h"
#include "utils/console_log.h"

namespace velmora {

QCoro::Task<void> AiDeviceDetailDialogState::_fetchDetails() {
    // Destroying the dialog state doesn't end a suspended coroutine. This guard lives in the
    // coroutine's frame and tells, after the wait, whether the members still exist.
    QPointer<AiDeviceDetailDialogState> self(this);
    const ApiService api(m_auth ? m_auth->token() : std::nullopt);
    m_content = Loading;
    emit loadChanged();
    std::optional<AiDeviceDetail> detail;
    QString failure, error;
    // The handlers fill only locals, because the object may already be gone when they run. For an
    // ApiException the log gets text() and the dialog message(); other exceptions use one text for
    // both.
    try {
        detail = AiDeviceDetail::fromJson(co_await api.getAiDeviceDetails(m_machineId, m_sensorId));
    } catch (const ApiException& e) {
        error = e.text();
        failure = e.message();
    } catch (const std::exception& e) {
        error = velmora::errorText(e);
        failure = error;
    }
    // Closed before the answer came: the answer is dropped.
    if (!self)
        co_return;
    if (!detail)
        ConsoleLog::print(QStringLiteral("Error fetching device details: ") + error);
    if (detail) {
        m_detail = std::move(detail);
        m_content = Loaded;
    } else {
        m_error = QStringLiteral("错误: Exception: 无法加载设备详情: ") + failure;
        m_content = Failed;
    }
    emit loadChanged();
}

QString AiDeviceDetailDialogState::unitText() const {
    return m_detail ? QStringLiteral("单位: ") + m_detail->unitSymbol : QString();
}

QVariantList AiDeviceDetailDialogState::sections() const {
    if (!m_detail)
        return {};
    QVariantList out;
    // Pointers into m_detail avoid copying the lists; they are used only within this call.
    const std::pair<const char*, const QList<DataPoint>*> lists[] = {{"最近 1 小时", &m_detail->averages1h},
                                                                     {"最近 3 小时", &m_detail->averages3h},
                                                                     {"最近 24 小时", &m_detail->averages24h}};
    for (const auto& [title, points] : lists) {
        const chart::DetailSection kind = chart::detailSectionKind(*points);
        QVariantMap section{{QStringLiteral("title"), QString::fromUtf8(title)},
                            {QStringLiteral("kind"), kind == chart::DetailSection::Chart ? QStringLiteral("chart")
                                                     : kind == chart::DetailSection::InvalidData
                                                         ? QStringLiteral("invalid")
                                                         : QStringLiteral("none")}};
        if (kind == chart::DetailSection::Chart)
            section.insert(QStringLiteral("chart"), chart::buildDetailChart(*points, m_detail->unitSymbol).toVariant());
        out.append(section);
    }
    return out;
}

QVariantMap AiDeviceDetailDialogState::table(double width) const {
    const int records = recordCount();
    const chart::TableShape shape = chart::onOffTableShape(width, records);
    QVariantList columns;
    for (int c = 0; c < shape.columns; ++c) {
        QVariantList cells;
        for (int r = 0; r < shape.rows; ++r) {
            // Records run down each column before moving right: with 5 rows, column 2, row 3 is
            // record 13. If there are only 12 records, that cell is blank, which keeps the columns
            // equally long.
            const int i = c * shape.rows + r;
            if (i >= records) {
                cells.append(QVariantMap{{QStringLiteral("blank"), true}});
                continue;
            }
            const OnOffRecord& record = m_detail->onOffRecords14d[i];
            cells.append(QVariantMap{
                {QStringLiteral("blank"), false},
                {QStringLiteral("time"), record.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                {QStringLiteral("on"), record.isOn()},
                {QStringLiteral("stateText"), record.isOn() ? QStringLiteral("开启") : QStringLiteral("关闭")}});
        }
        // The QVariant wrapper keeps the column as one nested element; appending the bare list
        // would join its cells onto the outer list.
        columns.append(QVariant(cells));
    }
    return {{QStringLiteral("columns"), shape.columns},
            {QStringLiteral("rows"), shape.rows},
            {QStringLiteral("cells"), columns}};
}

} // namespace velmora
