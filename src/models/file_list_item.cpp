/*
 * Turns the JSON of an archive listing into FileListItem values and classifies them by name.
 * fromApiResponse runs appendGroup over the folders and then the files, and each object goes
 * through fromJson, whose TypeError abandons the whole listing. isPdf and isImage judge by the
 * folder flag and the name's ending, not by the content.
 */
#include "file_list_item.h"

#include "services/errors.h"
#include "utils/json_fields.h"

#include <QJsonArray>

namespace velmora {

namespace {

constexpr const char* kWhere = "FileListItem";

void appendGroup(QList<FileListItem>& items, const QJsonObject& data, const char* key) {
    const QJsonValue group = data.value(QLatin1String(key));
    if (!group.isArray())
        return;
    for (const QJsonObject& object : json::objects(group.toArray(), key))
        items.append(FileListItem::fromJson(object));
}

// Suffixes must be given in lower case, as only the name is lowered: "A.PDF" matches ".pdf".
bool nameEndsWith(const QString& name, std::initializer_list<const char*> suffixes) {
    const QString lower = name.toLower();
    for (const char* suffix : suffixes)
        if (lower.endsWith(QLatin1String(suffix)))
            return true;
    return false;
}

} // namespace

FileListItem FileListItem::fromJson(const QJsonObject& json) {
    FileListItem item;
    item.id = json::optInteger(json, "id", kWhere);
    item.name = json::optText(json, "name", kWhere).value_or(QStringLiteral("未知名称"));
    // The flag comes from the object itself, not from its group: an entry of "folders" without it
    // counts as a file.
    item.isFolder = json::optBool(json, "isFolder", kWhere).value_or(false);
    item.date = json::optText(json, "date", kWhere);
    item.formattedDate = json::optText(json, "formattedDate", kWhere);
    item.size = json::optInteger(json, "size", kWhere);
    item.formattedSize = json::optText(json, "formattedSize", kWhere);
    item.folder = json::optText(json, "folder", kWhere);
    // Needs isFolder from above. A file's count is not looked at, so it stays nullopt.
    if (item.isFolder)
        item.fileCount = json::optInteger(json, "fileCount", kWhere);
    item.accessPassword = json::optText(json, "access_password", kWhere);
    item.category = json::optText(json, "category", kWhere);
    return item;
}

QList<FileListItem> FileListItem::fromApiResponse(const QJsonObject& data) {
    QList<FileListItem> items;
    const auto count = [&](const char* key) { return data.value(QLatin1String(key)).toArray().size(); };
    // A group that is missing or not a list converts to an empty array and counts 0.
    items.reserve(count("folders") + count("files"));
    appendGroup(items, data, "folders");
    appendGroup(items, data, "files");
    return items;
}

bool FileListItem::isPdf() const {
    return !isFolder && nameEndsWith(name, {".pdf"});
}

bool FileListItem::isImage() const {
    return !isFolder && nameEndsWith(name, {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"});
}

} // namespace velmora
