#pragma once

#include "models/file_list_item.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The shown entries of an archive page: folders, then files. Rows are kept by entry identity, so a refresh that
// adds or removes an entry moves only the rows around it.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the file list page's state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role { NameRole = Qt::UserRole + 1, IsFolderRole, SubtitleRole, CountTextRole, IconRole, IconColorRole };

    using QAbstractListModel::QAbstractListModel;

    // atRoot: the page shows a category root, where a file's sub-folder is named in its subtitle.
    void setAtRoot(bool atRoot) { m_atRoot = atRoot; }
    // Search results: each file's subtitle starts with where it lies, "category › folder".
    void setShowLocation(bool show) { m_showLocation = show; }
    static QString location(const FileListItem& item);
    void replace(const QList<FileListItem>& items);
    const QList<FileListItem>& items() const { return m_items; }
    int count() const { return int(m_items.size()); }

    // "date | size" with "-" for a missing part, and at the root " (在 folder)" for a file of a sub-folder.
    static QString subtitle(const FileListItem& item, bool atRoot);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  signals:
    void countChanged();

  private:
    QList<FileListItem> m_items;
    bool m_atRoot = true;
    bool m_showLocation = false;
};

} // namespace velmora
