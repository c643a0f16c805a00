#pragma once

#include <optional>
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmora::chat {

inline const QString kThinkOpen = QStringLiteral("<think>");
inline const QString kThinkClose = QStringLiteral("</think>");

// Turns the bytes of an event stream into complete text lines. The network may cut a line, or a UTF-8 sequence,
// anywhere: an unfinished last line waits for the next piece, so a line is only read once it is whole.
class LineAssembler {
  public:
    // A line longer than this (4 MiB of text) is not an answer's line: the stream is refused.
    static constexpr qsizetype kMaxLineLength = 4 * 1024 * 1024;

    // Appends the complete lines of bytes (and of what was held back) to lines. False when the bytes are not
    // valid UTF-8; the lines before the malformed sequence are still appended.
    bool feed(const QByteArray& bytes, QStringList& lines);
    // The stream ended: the held-back last line (possibly empty). False when it ended inside a UTF-8 sequence.
    bool finish(QString& lastLine);
    // Whether feed() refused a line for its length (rather than for its bytes).
    bool overlong() const { return m_overlong; }

  private:
    QByteArray m_bytes; // the start of a UTF-8 sequence cut by the network
    QString m_partial;  // the unfinished last line
    bool m_overlong = false;
};

bool isValidUtf8(const QByteArray& bytes);

// One line of the stream, read for the members the chat uses.
struct StreamLine {
    enum Kind {
        Blank,      // nothing but white space
        Done,       // "data: [DONE]"
        Data,       // a JSON chunk (see content, finishReason, parseError)
        ErrorEvent, // "event: error"
        Other,      // anything else: comments, ids, other events
    };
    Kind kind = Blank;
    std::optional<QString> content;      // choices[0].delta.content
    std::optional<QString> finishReason; // choices[0].finish_reason, when it ends the answer
    // Set when the chunk could not be read; members read before the failure (content) are kept, as a reader
    // that goes member by member would have used them already.
    std::optional<QString> parseError;
};

StreamLine readLine(const QString& line);

// The thinking filter: appends content to pending, returns the part that is visible now, and leaves in pending
// what must wait (a partial "<think>" at the end, or an unfinished thinking block, kept as "<think>" and its last
// few characters).
QString filterThinking(QString& pending, const QString& content);

} // namespace velmora::chat
