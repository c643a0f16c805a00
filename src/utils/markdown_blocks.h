#pragma once

#include <QList>
#include <QString>

namespace velmora {

// A top-level piece of a Markdown text: prose (paragraphs, a list, a heading, a quote) or a fenced code block.
// A growing answer is drawn block by block, so only its last block is drawn again as text arrives.
struct MarkdownBlock {
    enum Kind { Text, Code };
    Kind kind = Text;
    qsizetype start = 0; // where the block begins in the split text
    QString source;      // Text: the Markdown; Code: the code between the fences
    QString language;    // Code: the fence's info string

    bool operator==(const MarkdownBlock&) const = default;
};

// Splits at blank lines outside code fences, except where the next line continues the block (an indented line,
// or the next item of a list). A code fence that is not closed yet runs to the end.
QList<MarkdownBlock> splitMarkdownBlocks(const QString& text);

// The link reference definitions ("[label]: destination" with an optional title, each on a line of its own) of a
// prose block, as written. An answer's definitions may sit in a later block than the links that use them, so each
// block is drawn with the whole answer's definitions.
QStringList linkReferenceDefinitions(const QString& prose);

} // namespace velmora
