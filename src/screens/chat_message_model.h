#pragma once

#include "markdown_block_model.h"
#include "models/chat_message.h"

#include <memory>
#include <QAbstractListModel>
#include <QSet>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace velmora {

// The conversation, newest message first (row 0), with what each row shows: its text as Markdown blocks, its
// time and whether the thinking indicator stands in for it.
class ChatMessageModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat screen's state")
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY styleChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY styleChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role { IdRole = Qt::UserRole + 1, IsUserRole, TextRole, TimeRole, BlocksRole, ShowTypingRole };

    explicit ChatMessageModel(QObject* parent = nullptr);
    ~ChatMessageModel() override;

    void prepend(const ChatMessage& message);
    const ChatMessage* find(const QString& id) const;
    const ChatMessage& at(int row) const { return m_rows[size_t(row)].message; }
    int count() const { return int(m_rows.size()); }
    void appendText(const QString& id, const QString& text);
    void setText(const QString& id, const QString& text);
    // The answer that the thinking indicator stands in for (empty: none), and the answer still running (its empty
    // text is not yet "[空响应]").
    void setAnswerState(const QString& typingId, const QString& runningId);
    bool showsTyping(int row) const;
    MarkdownBlockModel* blocks(int row) const { return m_rows[size_t(row)].blocks.get(); }
    // Draws now what would be drawn before the next frame.
    void flushBlocks();

    QColor codeBackground() const { return m_style.codeBackground; }
    void setCodeBackground(const QColor& color);
    QString fontFamily() const { return m_style.fontFamily; }
    void setFontFamily(const QString& family);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  signals:
    void styleChanged();
    void countChanged();

  private:
    struct Row {
        ChatMessage message;
        std::unique_ptr<MarkdownBlockModel> blocks;
    };
    int rowOf(const QString& id) const;
    void updateBlocks(int row);
    void drawBlocks(int row);
    void restyle();

    std::vector<Row> m_rows;
    MarkdownBlockModel::Style m_style;
    QSet<QString> m_dirty; // answers whose blocks are drawn before the next frame
    bool m_flushQueued = false;
    QString m_typingId;
    QString m_runningId;
};

} // namespace velmora
