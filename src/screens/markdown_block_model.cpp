/*
 * Splits an answer into text and code blocks and serves them as list rows, with HTML prepared in
 * advance for the text ones. While an answer grows, setMarkdown() splits again only from the start
 * of the last block, then changes, adds or removes rows so that the view keeps the finished ones.
 * m_blocks, m_html and m_definitions run in parallel, one entry per block, and must change
 * together. Link definitions are the exception to this locality: one found late can alter blocks
 * drawn long before. setPlainText() bypasses the Markdown path and shows its text as a single row.
 */
#include "markdown_block_model.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace velmora {

namespace {

// An answer's document never loads anything: no style sheet, no picture, from disk or network.
class OfflineDocument : public QTextDocument {
  protected:
    // An empty result stands for each resource the document asks for, and the base class, which
    // would try to read it, is not called.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Pictures in an answer would make the app fetch an address chosen by the model: each shows as its text instead.
void replaceImages(QTextDocument& doc) {
    // Positions are collected first, because editing the document inside the loop would disturb
    // the fragment iterators.
    QList<QPair<int, QString>> images;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                images.append({it.fragment().position(), it.fragment().charFormat().toImageFormat().name()});
    QTextCursor cursor(&doc);
    // Goes from the last to the first: a one-character picture becomes a four-character label,
    // which shifts what follows by three. With pictures at 5 and 9, replacing the one at 5 first
    // would move the other to 12.
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
        // The empty format keeps the label from inheriting the picture's format.
        cursor.insertText(QStringLiteral("[图片]"), QTextCharFormat());
    }
}

} // namespace

MarkdownBlockModel::MarkdownBlockModel(Style style, QObject* parent)
    : QAbstractListModel(parent), m_style(std::move(style)) {}

QString MarkdownBlockModel::codeFontFamily() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QString MarkdownBlockModel::renderHtml(const QString& markdown, const Style& style) {
    OfflineDocument doc;
    QFont base(style.fontFamily);
    base.setPixelSize(style.pixelSize);
    doc.setDefaultFont(base);
    // HTML in an answer is shown as text, never interpreted.
    doc.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub) |
                                  QTextDocument::MarkdownNoHTML);
    // Has to run before the code ranges are collected below, since it changes the length of the
    // text and so the positions.
    replaceImages(doc);

    QFont mono(codeFontFamily());
    mono.setPixelSize(style.codePixelSize);
    QTextCharFormat code;
    // Carries over just the family and size set on mono, so bold or italic inside code survives
    // the merge.
    code.setFont(mono, QTextCharFormat::FontPropertiesSpecifiedOnly);
    code.setFontFixedPitch(true);
    code.setBackground(style.codeBackground);

    QList<QPair<int, int>> codeRanges;
    QTextCursor cursor(&doc);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // The Markdown import marks code with a fixed-pitch font, which is how code is
            // recognised here. Ranges are noted now and formatted later, because merging a format
            // can split or join the fragments being walked.
            if (fragment.charFormat().fontFixedPitch())
                codeRanges.append({fragment.position(), fragment.length()});
        }
    }
    for (const auto& [position, length] : codeRanges) {
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        // Merging changes formats but not text length, so the remaining ranges stay valid in any
        // order.
        cursor.mergeCharFormat(code);
    }
    return doc.toHtml();
}

// Goes through setPlainText, so Markdown signs and tags appear as typed. Line height matches
// renderHtml().
QString MarkdownBlockModel::plainHtml(const QString& text, const Style& style) {
    OfflineDocument doc;
    QFont base(style.fontFamily);
    base.setPixelSize(style.pixelSize);
    doc.setDefaultFont(base);
    doc.setPlainText(text);
    QTextCursor cursor(&doc);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    return doc.toHtml();
}

void MarkdownBlockModel::setPlainText(const QString& text) {
    beginResetModel();
    m_plain = true;
    m_text = text;
    m_blocks = {MarkdownBlock{MarkdownBlock::Text, 0, text, {}}};
    // One empty entry for the one block keeps this list as long as m_blocks, which a following
    // setMarkdown() relies on.
    m_definitions = {QStringList()};
    m_allDefinitions.clear();
    m_html = {plainHtml(text, m_style)};
    endResetModel();
}

// Code blocks get no HTML, as the view reads their source through CodeRole. For text, the blank
// line before the added definitions matters: a link definition can't interrupt a paragraph and
// would otherwise be shown as part of it.
QString MarkdownBlockModel::render(const MarkdownBlock& block) {
    if (block.kind != MarkdownBlock::Text)
        return {};
    ++m_renderCount;
    // The whole text's link definitions go with every block: they draw nothing themselves.
    return renderHtml(
        m_allDefinitions.isEmpty() ? block.source : block.source + QStringLiteral("\n\n") + m_allDefinitions, m_style);
}

void MarkdownBlockModel::setStyle(const Style& style) {
    m_style = style;
    // Each row is drawn again, since the style is baked into the HTML. Text from setPlainText()
    // must go back through plainHtml(), or its signs would suddenly be read as Markdown.
    for (qsizetype row = 0; row < m_blocks.size(); ++row)
        m_html[row] = m_blocks.size() == 1 && m_text == m_blocks[0].source && m_plain ? plainHtml(m_text, m_style)
                                                                                      : render(m_blocks[row]);
    if (!m_blocks.isEmpty())
        emit dataChanged(index(0), index(int(m_blocks.size() - 1)), {HtmlRole});
}

void MarkdownBlockModel::setMarkdown(const QString& text, bool complete) {
    m_plain = false;
    if (text == m_text && complete == m_complete && !m_blocks.isEmpty())
        return;
    m_complete = complete;
    // Appended text can only change the last block and add blocks after it: start splitting there.
    const bool grows = !m_blocks.isEmpty() && text.startsWith(m_text);
    // With blocks starting at 0 and 40 and text added at the end, kept is 1 and from is 40: the
    // first block stays, and the split runs on the text from 40. Text that doesn't begin with the
    // old one starts over from 0.
    const qsizetype kept = grows ? m_blocks.size() - 1 : 0;
    const qsizetype from = grows ? m_blocks.last().start : 0;
    QList<MarkdownBlock> tail = splitMarkdownBlocks(text.mid(from));
    // The splitter saw only the cut-off text, so its positions are moved back to those of the
    // whole text.
    for (MarkdownBlock& block : tail)
        block.start += from;
    m_text = text;

    // Link definitions first: every block is drawn with those of the whole text.
    m_definitions.resize(kept);
    // A last line without a line break may still be growing. A half-received link definition would
    // count as a new one with each piece and have earlier blocks drawn again every time.
    const bool lastLineOpen = !complete && !text.endsWith(QLatin1Char('\n'));
    for (qsizetype i = 0; i < tail.size(); ++i) {
        QString prose = tail[i].kind == MarkdownBlock::Text ? tail[i].source : QString();
        // Cuts the open line off; if the block has no line break at all, lastIndexOf gives -1 and
        // nothing is left.
        if (lastLineOpen && i == tail.size() - 1)
            prose.truncate(prose.lastIndexOf(QLatin1Char('\n')) + 1);
        m_definitions.append(linkReferenceDefinitions(prose));
    }
    QStringList all;
    for (const QStringList& definitions : std::as_const(m_definitions))
        all += definitions;
    const QString joined = all.join(QLatin1Char('\n'));
    // Must be compared before the old value is overwritten, and the new value must be in place
    // before render() uses it below.
    const bool definitionsChanged = joined != m_allDefinitions;
    m_allDefinitions = joined;

    const qsizetype oldCount = m_blocks.size();
    const qsizetype newCount = kept + tail.size();
    for (qsizetype row = kept; row < std::min(oldCount, newCount); ++row) {
        const MarkdownBlock& block = tail[row - kept];
        // An unchanged block still has to be drawn again when the definitions differ, because they
        // are part of its HTML.
        if (block == m_blocks[row] && !definitionsChanged)
            continue;
        m_blocks[row] = block;
        m_html[row] = render(block);
        emit dataChanged(index(row), index(row));
    }
    if (newCount > oldCount) {
        // Rows are announced before the lists grow, as the model contract demands. For 3 old and 5
        // new blocks the range is 3 to 4.
        beginInsertRows({}, int(oldCount), int(newCount - 1));
        for (qsizetype row = oldCount; row < newCount; ++row) {
            m_blocks.append(tail[row - kept]);
            m_html.append(render(m_blocks.last()));
        }
        endInsertRows();
    } else if (newCount < oldCount) {
        beginRemoveRows({}, int(newCount), int(oldCount - 1));
        m_blocks.resize(newCount);
        m_html.resize(newCount);
        endRemoveRows();
    }
    // Finished blocks are drawn again only when the definitions changed, and only those that may use one.
    if (definitionsChanged)
        for (qsizetype row = 0; row < kept; ++row)
            if (m_blocks[row].kind == MarkdownBlock::Text && m_blocks[row].source.contains(QLatin1Char('['))) {
                m_html[row] = render(m_blocks[row]);
                emit dataChanged(index(int(row)), index(int(row)), {HtmlRole});
            }
    // The rows kept on both sides whose place among the last two changed.
    const qsizetype common = std::min(oldCount, newCount);
    if (newCount != oldCount && common > 0) {
        // Going from 3 to 4 rows, the tail moves from rows 1 and 2 to rows 2 and 3. The signal
        // covers rows 1 and 2, which includes row 1, the one that left the tail.
        const int first = int(std::max<qsizetype>(0, std::min(oldCount, newCount) - 2));
        emit dataChanged(index(first), index(int(common - 1)), {IsTailRole});
    }
}

int MarkdownBlockModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(m_blocks.size());
}

QVariant MarkdownBlockModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MarkdownBlock& block = m_blocks[index.row()];
    switch (role) {
    case KindRole:
        return block.kind == MarkdownBlock::Code ? QStringLiteral("code") : QStringLiteral("text");
    case HtmlRole:
        return m_html[index.row()];
    case CodeRole:
        return block.kind == MarkdownBlock::Code ? block.source : QString();
    case LanguageRole:
        return block.language;
    case IsTailRole:
        // True for the last two rows: with 5 rows, 3 and 4. With one or two rows it holds for all
        // of them. The value depends on the row count, so setMarkdown() has to announce it when
        // that changes.
        return index.row() >= rowCount() - 2;
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownBlockModel::roleNames() const {
    return {
        {KindRole, "kind"}, {HtmlRole, "html"}, {CodeRole, "code"}, {LanguageRole, "language"}, {IsTailRole, "isTail"}};
}

} // namespace velmora
