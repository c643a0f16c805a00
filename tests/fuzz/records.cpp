// The archive's file records and the device records, read strictly from whatever JSON arrives.
#include "models/ai_device_detail.h"
#include "models/ai_device_detail_data.h"
#include "models/ai_device_list_item.h"
#include "models/file_list_item.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

// Parses the bytes as JSON and hands the same object to five strict readers, dropping anything
// that is not an object. A refusal by exception is a normal end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();
    // Each read has its own try block, so one reader's refusal does not keep the later ones from
    // running.
    auto attempt = [](auto&& read) {
        try {
            read();
        } catch (const std::exception&) {
        }
    };
    attempt([&] { velmora::FileListItem::fromApiResponse(object); });
    attempt([&] { velmora::FileListItem::fromJson(object); });
    attempt([&] { velmora::AiDeviceListItem::fromJson(object); });
    attempt([&] { velmora::AiDeviceDetail::fromJson(object); });
    attempt([&] { velmora::AiDeviceDetailData::fromJson(object); });
    return 0;
}
