#pragma once

#include "file_list_item.h"

#include <exception>
#include <optional>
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

    bool operator==(const FileListing&) const = default;
};

// The files a search found, newest first, each with its category; truncated when the service kept only the first.
struct FileSearchResult {
    QList<FileListItem> files;
    bool truncated = false;
    // From the answer's data object, by FileListItem's strict rules: "files" must be a list, "truncated" a boolean
    // when present (TypeError otherwise).
    static FileSearchResult fromData(const QJsonObject& data);
    bool operator==(const FileSearchResult&) const = default;
};

// A listing answer whose envelope was accepted: its records, read off the GUI thread, or the failure reading them
// gave (a TypeError), which read() throws where the caller reads the records.
struct FileListingAnswer {
    std::optional<FileListing> listing;
    std::exception_ptr failure;

    FileListing read() const {
        if (failure)
            std::rethrow_exception(failure);
        return *listing;
    }
};

} // namespace velmora
