#pragma once

#include "file_list_item.h"

#include <optional>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora {

// One level of the archive as the list page shows it: folders first, then files, and the folder's hint.
struct FileListing {
    QList<FileListItem> entries;
    std::optional<QString> hint; // a non-empty "folderHint"

    // From the answer's data object, by FileListItem's strict rules (TypeError on a member of the wrong type).
    static FileListing fromData(const QJsonObject& data);

    // The common answer read straight from a UTF-8 body, without building a JSON tree: an "ok" envelope whose
    // data holds lists of records with every known member of its expected type. Anything else (an error envelope,
    // a wrong type, a repeated member, a fraction where an integer belongs, a document it cannot parse) gives
    // none: the general path then reads the answer, with its rules and messages. Whenever this gives a listing,
    // it is the one the general path gives.
    static std::optional<FileListing> readCommonAnswer(QByteArrayView body);

    bool operator==(const FileListing&) const = default;
};

// A listing answer: read while it arrived when it was the common one, otherwise its data for the general reader.
struct FileListingAnswer {
    std::optional<FileListing> listing;
    QJsonObject data;

    // Throws TypeError as FileListing::fromData does.
    FileListing read() const { return listing ? *listing : FileListing::fromData(data); }
};

} // namespace velmora
