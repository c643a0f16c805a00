#pragma once

#include <optional>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora {

// One file or folder of an archive listing, read strictly from the service's JSON.
struct FileListItem {
    std::optional<qint64> id;
    QString name;
    bool isFolder = false;
    std::optional<QString> date;
    std::optional<QString> formattedDate;
    std::optional<qint64> size;
    std::optional<QString> formattedSize;
    std::optional<QString> folder;
    std::optional<qint64> fileCount; // read only for folders
    std::optional<QString> accessPassword;
    std::optional<QString> category; // given by searches, which span categories

    // Throws TypeError when a member has the wrong JSON type.
    static FileListItem fromJson(const QJsonObject& json);
    // Folders first, then files, each group in the service's order; a missing or non-list group adds nothing.
    static QList<FileListItem> fromApiResponse(const QJsonObject& data);

    bool isPdf() const;
    bool isImage() const;

    bool operator==(const FileListItem&) const = default;
};

} // namespace velmora

// Moved by memcpy when a list grows: every member is itself relocatable.
Q_DECLARE_TYPEINFO(velmora::FileListItem, Q_RELOCATABLE_TYPE);
