#include "file_listing.h"

namespace velmora {

FileListing FileListing::fromData(const QJsonObject& data) {
    FileListing listing;
    listing.entries = FileListItem::fromApiResponse(data);
    const QJsonValue hint = data.value(QStringLiteral("folderHint"));
    if (hint.isString() && !hint.toString().isEmpty())
        listing.hint = hint.toString();
    return listing;
}

} // namespace velmora
