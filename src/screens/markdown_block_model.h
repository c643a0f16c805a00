#pragma once

#include "utils/markdown_blocks.h"

#include <QAbstractListModel>
#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The blocks of one Markdown text, ready to draw: prose as rich text, code blocks as their code. When the text
// grows, only the blocks from the last one on are split and drawn again; finished blocks keep their rows.
class MarkdownBlockModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat's message list")
    // The platform's fixed-pitch family, for code blocks and inline code.
    Q_PROPERTY(QString codeFontFamily READ codeFontFamily CONSTANT)

  public:
    // isTail: one of the last two blocks, which may still grow.
    enum Role { KindRole = Qt::UserRole + 1, HtmlRole, CodeRole, LanguageRole, IsTailRole };

    struct Style {
        QString fontFamily;
        int pixelSize = 15;
        int codePixelSize = 14;
        QColor codeBackground; // inline code
    };

    explicit MarkdownBlockModel(Style style, QObject* parent = nullptr);

    // complete: the text will not grow any more (a growing text's last, unfinished line gives no link definition
    // yet, so that a definition arriving piece by piece does not redraw every finished block for each piece).
    void setMarkdown(const QString& text, bool complete = true);
    // Draws every block again in another style.
    void setStyle(const Style& style);
    // Text shown as typed, in one block (a question).
    void setPlainText(const QString& text);
    const QString& markdown() const { return m_text; }
    // How many blocks were drawn since the model was made (tests see that finished blocks are not drawn again).
    int renderCount() const { return m_renderCount; }

    static QString codeFontFamily();

    // Prose as rich text: paragraphs at the base size with line height 1.4, inline code in the platform's
    // fixed-pitch family on the code background, links kept as anchors.
    static QString renderHtml(const QString& markdown, const Style& style);
    static QString plainHtml(const QString& text, const Style& style);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  private:
    QString render(const MarkdownBlock& block);

    Style m_style;
    QString m_text;
    QList<MarkdownBlock> m_blocks;
    QStringList m_html;
    QList<QStringList> m_definitions; // each block's link reference definitions
    QString m_allDefinitions;         // the whole text's, drawn with every block
    bool m_plain = false;             // set by setPlainText
    bool m_complete = true;
    int m_renderCount = 0;
};

} // namespace velmora
