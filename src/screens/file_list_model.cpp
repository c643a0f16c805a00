/*
 * Lists files and folders with the texts and icons shown for them. replace() matches the old and
 * new lists from both ends and exchanges only the rows between, so views keep the rows around a
 * change. sameEntry() decides whether a row is kept, and full equality then decides whether it
 * needs a refresh. Subtitles are built on request, depending on m_showLocation and m_atRoot.
 */
#include "file_list_model.h"

#include "utils/constants.h"

namespace velmora {

namespace {

// Files are known by their id; folders, and files the service gave no id, by name.
bool sameEntry(const FileListItem& a, const FileListItem& b) {
    if (a.isFolder != b.isFolder)
        return false;
    if (!a.isFolder && a.id && b.id)
        return *a.id == *b.id;
    // If only one of two files has an id, the ids differ here, so a file that gains an id becomes
    // a new row.
    return a.id == b.id && a.name == b.name;
}

} // namespace

void FileListModel::replace(const QList<FileListItem>& items) {
    qsizetype head = 0;
    while (head < m_items.size() && head < items.size() && sameEntry(m_items[head], items[head]))
        ++head;
    qsizetype tail = 0;
    // Subtracting head keeps an entry from being counted at both ends. Going from A to A, A gives
    // head 1 and tail 0, so one row is inserted at 1.
    while (tail < m_items.size() - head && tail < items.size() - head &&
           sameEntry(m_items[m_items.size() - 1 - tail], items[items.size() - 1 - tail]))
        ++tail;
    const auto updateKept = [&](qsizetype oldRow, qsizetype newRow) {
        if (m_items[oldRow] == items[newRow])
            return;
        m_items[oldRow] = items[newRow];
        emit dataChanged(index(int(oldRow)), index(int(oldRow)));
    };
    for (qsizetype row = 0; row < head; ++row)
        updateKept(row, row);
    // Kept rows at the end are refreshed before anything is removed or inserted, while old row
    // numbers counted from the end still hold.
    for (qsizetype i = 0; i < tail; ++i)
        updateKept(m_items.size() - 1 - i, items.size() - 1 - i);
    // With A, B, D before and A, X, Y, D now, head and tail are 1, oldMiddle is 1 and newMiddle is
    // 2: row 1 is removed, then rows 1 to 2 are inserted and the count changes.
    const qsizetype oldMiddle = m_items.size() - head - tail;
    const qsizetype newMiddle = items.size() - head - tail;
    if (oldMiddle > 0) {
        beginRemoveRows({}, int(head), int(head + oldMiddle - 1));
        m_items.remove(head, oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(head), int(head + newMiddle - 1));
        // The head is shared, so head + i is the right place in both lists, and going upwards
        // keeps the new order.
        for (qsizetype i = 0; i < newMiddle; ++i)
            m_items.insert(head + i, items[head + i]);
        endInsertRows();
    }
    if (oldMiddle != newMiddle)
        emit countChanged();
}

QString FileListModel::subtitle(const FileListItem& item, bool atRoot) {
    // A missing date or size shows as a dash, so a file with neither reads "- | -".
    QString text = item.formattedDate.value_or(QStringLiteral("-")) + QStringLiteral(" | ") +
                   item.formattedSize.value_or(QStringLiteral("-"));
    if (atRoot && item.folder && !item.folder->isEmpty())
        text += QStringLiteral(" (在 ") + *item.folder + QStringLiteral(")");
    return text;
}

QString FileListModel::location(const FileListItem& item) {
    QString text = item.category.value_or(QString());
    if (item.folder && !item.folder->isEmpty())
        text += QStringLiteral(" › ") + *item.folder;
    return text;
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const FileListItem& item = m_items[index.row()];
    switch (role) {
    case NameRole:
        return item.name;
    case IsFolderRole:
        return item.isFolder;
    case SubtitleRole:
        if (item.isFolder)
            return QString();
        // Passes false for atRoot because location() already names the folder, which would
        // otherwise appear twice.
        if (m_showLocation)
            return location(item) + QStringLiteral("  ·  ") + subtitle(item, false);
        return subtitle(item, m_atRoot);
    case CountTextRole:
        // A folder with a count of zero still shows "0 项"; only an absent count leaves the text
        // empty.
        return item.isFolder && item.fileCount ? QString::number(*item.fileCount) + QStringLiteral(" 项") : QString();
    case IconRole:
        return item.isFolder ? QStringLiteral("folder") : Constants::getFileIcon(item.name).icon;
    case IconColorRole:
        return item.isFolder ? QStringLiteral("#009688")
                             : Constants::getFileIcon(item.name, QStringLiteral("#616161")).color;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileListModel::roleNames() const {
    return {{NameRole, "name"},           {IsFolderRole, "isFolder"}, {SubtitleRole, "subtitle"},
            {CountTextRole, "countText"}, {IconRole, "fileIcon"},     {IconColorRole, "iconColor"}};
}

} // namespace velmora
