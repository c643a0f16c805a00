/*
 * Builds folder listings and search results from an answer's data object, leaving the reading of
 * each record to FileListItem.
 */
#include "file_listing.h"

#include "services/errors.h"
#include "utils/json_fields.h"

#include <QJsonArray>

namespace velmora {

FileListing FileListing::fromData(const QJsonObject& data) {
    FileListing listing;
    listing.entries = FileListItem::fromApiResponse(data);
    const QJsonValue hint = data.value(QStringLiteral("folderHint"));
    // A hint of another type is ignored, not refused.
    if (hint.isString() && !hint.toString().isEmpty())
        listing.hint = hint.toString();
    return listing;
}

FileSearchResult FileSearchResult::fromData(const QJsonObject& data) {
    FileSearchResult result;
    const QJsonValue files = data.value(QStringLiteral("files"));
    // Stricter than a listing: a search answer without "files" throws instead of passing for one
    // with no results.
    if (!files.isArray())
        throw TypeError(QStringLiteral("FileSearchResult: \"files\" is not a list"));
    for (const QJsonObject& object : json::objects(files.toArray(), "files"))
        result.files.append(FileListItem::fromJson(object));
    result.truncated = json::optBool(data, "truncated", "FileSearchResult").value_or(false);
    return result;
}

} // namespace velmora
