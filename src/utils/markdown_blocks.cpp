#include "markdown_blocks.h"

#include "utils/regex_view.h"

#include <optional>
#include <QRegularExpression>

namespace velmora {

namespace {

struct Fence {
    QChar marker;
    qsizetype length = 0;
    QString info;
};

// Up to three spaces, then at least three backticks or tildes.
std::optional<Fence> openingFence(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == QLatin1Char(' '))
        ++i;
    if (i >= line.size() || (line[i] != QLatin1Char('`') && line[i] != QLatin1Char('~')))
        return std::nullopt;
    const QChar marker = line[i];
    qsizetype n = 0;
    while (i + n < line.size() && line[i + n] == marker)
        ++n;
    if (n < 3)
        return std::nullopt;
    const QString info = line.mid(i + n).trimmed().toString();
    if (marker == QLatin1Char('`') && info.contains(marker))
        return std::nullopt;
    return Fence{marker, n, info.section(QLatin1Char(' '), 0, 0)};
}

bool closesFence(QStringView line, const Fence& fence) {
    qsizetype indent = 0;
    while (indent < line.size() && line[indent] == QLatin1Char(' '))
        ++indent;
    if (indent > 3)
        return false;
    const QStringView marks = line.mid(indent).trimmed();
    if (marks.size() < fence.length)
        return false;
    for (QChar c : marks)
        if (c != fence.marker)
            return false;
    return true;
}

bool isListItem(QStringView line) {
    static const QRegularExpression item(QStringLiteral("^ {0,3}([-*+]|\\d{1,9}[.)])(\\s|$)"));
    return matchView(item, line).hasMatch();
}

bool isIndented(QStringView line) {
    return !line.isEmpty() && (line[0] == QLatin1Char(' ') || line[0] == QLatin1Char('\t'));
}

} // namespace

QList<MarkdownBlock> splitMarkdownBlocks(const QString& text) {
    QList<MarkdownBlock> blocks;
    std::optional<Fence> fence;
    QStringList code;
    bool inText = false, textIsList = false, blankSeen = false;
    qsizetype textEnd = 0; // end of the text block's last non-blank line

    auto closeText = [&] {
        if (inText)
            blocks.last().source = text.mid(blocks.last().start, textEnd - blocks.last().start);
        inText = false;
    };

    qsizetype pos = 0;
    while (pos <= text.size()) {
        qsizetype next = text.indexOf(QLatin1Char('\n'), pos);
        const bool last = next < 0;
        if (last)
            next = text.size();
        QStringView line = QStringView(text).mid(pos, next - pos);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);

        if (fence) {
            if (closesFence(line, *fence)) {
                blocks.last().source = code.join(QLatin1Char('\n'));
                fence.reset();
            } else {
                code << line.toString();
            }
        } else if (auto opening = openingFence(line)) {
            closeText();
            fence = opening;
            code.clear();
            blocks.append(MarkdownBlock{MarkdownBlock::Code, pos, {}, opening->info});
        } else if (line.trimmed().isEmpty()) {
            blankSeen = inText;
        } else {
            const bool continues = inText && (!blankSeen || isIndented(line) || (textIsList && isListItem(line)));
            if (!continues) {
                closeText();
                blocks.append(MarkdownBlock{MarkdownBlock::Text, pos, {}, {}});
                inText = true;
                textIsList = isListItem(line);
            }
            blankSeen = false;
            textEnd = pos + line.size();
        }
        if (last)
            break;
        pos = next + 1;
    }
    if (fence)
        blocks.last().source = code.join(QLatin1Char('\n'));
    closeText();
    return blocks;
}

QStringList linkReferenceDefinitions(const QString& prose) {
    // Up to three spaces, a label of at least one non-blank character without brackets, a colon, a destination
    // (in angle brackets or without spaces) and an optional title in quotes or parentheses.
    // The label's first non-blank character is matched at one place only, so a line that is not a definition
    // fails in linear time; labels are at most 999 characters, as in CommonMark.
    static const QRegularExpression definition(
        QStringLiteral(
            R"re(^ {0,3}\[([ \t]*[^\s\[\]][^\[\]]{0,998})\]:[ \t]*(<[^<>\n]*>|\S+)([ \t]+("[^"\n]*"|'[^'\n]*'|\([^()\n]*\)))?[ \t]*$)re"),
        QRegularExpression::NoPatternOption);
    // A definition cannot interrupt a paragraph: it counts at the start, after a blank line or after another
    // definition.
    QStringList out;
    bool mayStart = true;
    for (const QString& line : prose.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            mayStart = true;
            continue;
        }
        const QRegularExpressionMatch match = mayStart ? definition.match(line) : QRegularExpressionMatch();
        if (match.hasMatch())
            out << match.captured(0).trimmed();
        mayStart = match.hasMatch();
    }
    return out;
}

} // namespace velmora
