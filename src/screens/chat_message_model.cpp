/*
 * Holds the conversation as rows that pair each message with its own block model. Text changes
 * find their row by id, signal the new text at once and mark the answer dirty; a queued
 * flushBlocks() later redraws the dirty answers together. setAnswerState() records which answer
 * shows the indicator and which still runs, and drawBlocks() uses the latter to tell an unfinished
 * answer from one that ended empty.
 */
#include "chat_message_model.h"

namespace velmora {

namespace {
const QString kEmptyAnswer = QStringLiteral("[空响应]");
}

ChatMessageModel::ChatMessageModel(QObject* parent) : QAbstractListModel(parent) {
    m_style.codeBackground = QColor(0xf4, 0xfb, 0xf8, 179); // the surface colour at 70 %
}

ChatMessageModel::~ChatMessageModel() = default;

void ChatMessageModel::prepend(const ChatMessage& message) {
    beginInsertRows({}, 0, 0);
    // Parented to the model, so QML never takes them over; the row deletes its own.
    auto blocks = std::make_unique<MarkdownBlockModel>(m_style, this);
    // Inserting at the front moves every older message down one row, so state that outlives a call
    // is kept by message id and not by row number.
    m_rows.insert(m_rows.begin(), Row{message, std::move(blocks)});
    // A new answer is empty and running: there is nothing to draw until its text arrives.
    if (message.isUser || !message.text.isEmpty())
        drawBlocks(0);
    endInsertRows();
    emit countChanged();
}

int ChatMessageModel::rowOf(const QString& id) const {
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].message.id == id)
            return int(row);
    return -1;
}

const ChatMessage* ChatMessageModel::find(const QString& id) const {
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_rows[size_t(row)].message;
}

void ChatMessageModel::appendText(const QString& id, const QString& text) {
    const int row = rowOf(id);
    if (row < 0 || text.isEmpty())
        return;
    m_rows[size_t(row)].message.text += text;
    updateBlocks(row);
    emit dataChanged(index(row), index(row), {TextRole});
}

void ChatMessageModel::setText(const QString& id, const QString& text) {
    const int row = rowOf(id);
    // An unchanged text returns here, so it costs no redraw and sends no signal; an unknown id is
    // ignored the same way.
    if (row < 0 || m_rows[size_t(row)].message.text == text)
        return;
    m_rows[size_t(row)].message.text = text;
    updateBlocks(row);
    emit dataChanged(index(row), index(row), {TextRole});
}

void ChatMessageModel::updateBlocks(int row) {
    // Pieces of an answer often arrive many at a time; the blocks are drawn once for all of them, before the next
    // frame, which is the first moment anything of it can be seen.
    m_dirty.insert(m_rows[size_t(row)].message.id);
    // Ten pieces for one answer before the event loop runs again leave one id in m_dirty and one
    // queued call, so the answer is drawn once.
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &ChatMessageModel::flushBlocks, Qt::QueuedConnection);
    }
}

void ChatMessageModel::flushBlocks() {
    m_flushQueued = false;
    // The set is emptied and the flag cleared before drawing, so an answer marked dirty meanwhile
    // lands in the new set and queues another flush. An id without a row is skipped.
    for (const QString& id : std::exchange(m_dirty, {})) {
        const int row = rowOf(id);
        if (row >= 0)
            drawBlocks(row);
    }
}

void ChatMessageModel::drawBlocks(int row) {
    const Row& r = m_rows[size_t(row)];
    if (r.message.isUser) {
        // A question is drawn as plain text while it has no blocks yet; later flushes that reach
        // this row leave it as it is.
        if (r.blocks->rowCount() == 0)
            r.blocks->setPlainText(r.message.text);
        return;
    }
    const bool running = r.message.id == m_runningId;
    const bool empty = r.message.text.isEmpty() && !running;
    // The placeholder goes to the blocks only. The message text stays empty, so TextRole still
    // reports an empty answer.
    r.blocks->setMarkdown(empty ? kEmptyAnswer : r.message.text, !running);
}

bool ChatMessageModel::showsTyping(int row) const {
    // Without the empty check, a message with an empty id would match when no indicator is wanted.
    return !m_typingId.isEmpty() && m_rows[size_t(row)].message.id == m_typingId;
}

void ChatMessageModel::setAnswerState(const QString& typingId, const QString& runningId) {
    // The old ids matter as much as the new ones: an answer that stops running must be redrawn to
    // get its final form or the placeholder. When typing goes from "a" to none while "a" keeps
    // running, "a" is listed three times but its row is handled once.
    const QStringList touched{m_typingId, typingId, m_runningId, runningId};
    m_typingId = typingId;
    m_runningId = runningId;
    QList<int> rows;
    for (const QString& id : touched) {
        const int row = id.isEmpty() ? -1 : rowOf(id);
        if (row >= 0 && !rows.contains(row))
            rows << row;
    }
    for (int row : rows) {
        updateBlocks(row);
        emit dataChanged(index(row), index(row), {ShowTypingRole});
    }
}

void ChatMessageModel::restyle() {
    // Rows added later receive m_style when they are made; the existing ones hold their own style
    // and must be given the new one here.
    for (Row& row : m_rows)
        row.blocks->setStyle(m_style);
    emit styleChanged();
}

void ChatMessageModel::setCodeBackground(const QColor& color) {
    if (color == m_style.codeBackground)
        return;
    m_style.codeBackground = color;
    restyle();
}

void ChatMessageModel::setFontFamily(const QString& family) {
    if (family == m_style.fontFamily)
        return;
    m_style.fontFamily = family;
    restyle();
}

int ChatMessageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ChatMessageModel::data(const QModelIndex& index, int role) const {
    // Rejects an invalid index, a row out of range and an index with a parent, which makes the
    // unchecked access to m_rows below valid.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.message.id;
    case IsUserRole:
        return row.message.isUser;
    case TextRole:
        return row.message.text;
    case TimeRole:
        return row.message.timestamp.toString(QStringLiteral("HH:mm"));
    case BlocksRole:
        return QVariant::fromValue<QObject*>(row.blocks.get());
    case ShowTypingRole:
        return showsTyping(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatMessageModel::roleNames() const {
    return {{IdRole, "messageId"}, {IsUserRole, "isUser"}, {TextRole, "text"},
            {TimeRole, "time"},    {BlocksRole, "blocks"}, {ShowTypingRole, "showTyping"}};
}

} // namespace velmora
