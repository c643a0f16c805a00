#include "chat_stream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::chat {

namespace {

enum class Utf8 { Valid, Incomplete, Invalid };

// How far bytes hold whole, valid UTF-8 sequences, and what stops them there: the end, a sequence the network cut
// (its rest comes with the next piece) or a malformed one.
std::pair<qsizetype, Utf8> scanUtf8(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const qsizetype length = (c >= 0xC2 && c <= 0xDF)   ? 2
                                 : (c >= 0xE0 && c <= 0xEF) ? 3
                                 : (c >= 0xF0 && c <= 0xF4) ? 4
                                                            : 0;
        if (length == 0)
            return {i, Utf8::Invalid};
        // The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
        const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        for (qsizetype k = 1; k < length; ++k) {
            if (i + k >= n)
                return {i, Utf8::Incomplete};
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return {i, Utf8::Invalid};
        }
        i += length;
    }
    return {n, Utf8::Valid};
}

} // namespace

bool isValidUtf8(const QByteArray& bytes) {
    return scanUtf8(bytes).second == Utf8::Valid;
}

bool LineAssembler::feed(const QByteArray& bytes, QStringList& lines) {
    m_bytes += bytes;
    const auto [valid, state] = scanUtf8(m_bytes);
    const QString text = QString::fromUtf8(m_bytes.constData(), valid);
    m_bytes.remove(0, valid);
    // Only the new text is searched for line breaks: a long line arriving in many pieces costs its length once.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        m_partial += QStringView(text).mid(start, i - start);
        lines << std::exchange(m_partial, QString());
        // "\r\n" is one break; one cut between two pieces leaves an empty line behind, which readers skip.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    m_partial += QStringView(text).mid(start);
    if (m_partial.size() > kMaxLineLength) {
        m_overlong = true;
        return false;
    }
    // The lines before a malformed sequence are whole and are read; the stream fails at the sequence.
    return state != Utf8::Invalid;
}

bool LineAssembler::finish(QString& lastLine) {
    // Bytes still waiting here are a character the stream broke off.
    const bool whole = m_bytes.isEmpty();
    lastLine = m_partial;
    m_partial.clear();
    m_bytes.clear();
    return whole;
}

namespace {

std::optional<QString> optionalText(const QJsonValue& value, const char* name, QString& error) {
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString()) {
        error = QStringLiteral("\"%1\" is not a text").arg(QLatin1String(name));
        return std::nullopt;
    }
    return value.toString();
}

void readChunk(const QString& json, StreamLine& out) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        out.parseError = QStringLiteral("FormatException: ") + parseError.errorString();
        return;
    }
    if (!doc.isObject()) {
        out.parseError = QStringLiteral("the chunk is not an object");
        return;
    }
    const QJsonValue choices = doc.object().value(QLatin1String("choices"));
    if (choices.isUndefined() || choices.isNull())
        return;
    if (!choices.isArray()) {
        out.parseError = QStringLiteral("\"choices\" is not a list");
        return;
    }
    const QJsonArray list = choices.toArray();
    if (list.isEmpty())
        return;
    if (!list.first().isObject()) {
        out.parseError = QStringLiteral("\"choices\"[0] is not an object");
        return;
    }
    const QJsonObject choice = list.first().toObject();
    const QJsonValue delta = choice.value(QLatin1String("delta"));
    QString error;
    if (!delta.isUndefined() && !delta.isNull()) {
        if (!delta.isObject()) {
            out.parseError = QStringLiteral("\"delta\" is not an object");
            return;
        }
        out.content = optionalText(delta.toObject().value(QLatin1String("content")), "content", error);
        if (!error.isEmpty()) {
            out.parseError = error;
            return;
        }
    }
    const auto reason = optionalText(choice.value(QLatin1String("finish_reason")), "finish_reason", error);
    if (!error.isEmpty())
        out.parseError = error;
    else if (reason && *reason != QLatin1String("null"))
        out.finishReason = reason;
}

} // namespace

StreamLine readLine(const QString& line) {
    StreamLine out;
    if (line.trimmed().isEmpty())
        return out;
    if (line.startsWith(QLatin1String("data:"))) {
        const QString rest = line.mid(5).trimmed();
        if (rest == QLatin1String("[DONE]")) {
            out.kind = StreamLine::Done;
            return out;
        }
        out.kind = StreamLine::Data;
        readChunk(rest, out);
        return out;
    }
    out.kind = line.startsWith(QLatin1String("event: error")) ? StreamLine::ErrorEvent : StreamLine::Other;
    return out;
}

QString filterThinking(QString& pending, const QString& content) {
    // An unfinished block is held as "<think>" and its last characters only (enough to find a closing tag cut
    // between pieces), so a long thinking block costs neither memory nor a second scan.
    const bool inBlock = pending.startsWith(kThinkOpen);
    pending += content;
    QString output;
    qsizetype pos = 0;
    while (true) {
        if (pos >= pending.size()) {
            pending.clear();
            break;
        }
        const qsizetype start = (pos == 0 && inBlock) ? 0 : pending.indexOf(kThinkOpen, pos);
        if (start < 0) {
            const QStringView rest = QStringView(pending).mid(pos);
            qsizetype held = 0;
            for (qsizetype k = 1; k < kThinkOpen.size(); ++k) {
                if (rest.endsWith(QStringView(kThinkOpen).left(k))) {
                    held = k;
                    break;
                }
            }
            output += rest.left(rest.size() - held);
            pending = pending.right(held);
            break;
        }
        output += QStringView(pending).mid(pos, start - pos);
        const qsizetype end = pending.indexOf(kThinkClose, start + kThinkOpen.size());
        if (end < 0) {
            const qsizetype inside = pending.size() - start - kThinkOpen.size();
            pending = kThinkOpen + pending.right(std::min<qsizetype>(inside, kThinkClose.size() - 1));
            break;
        }
        pos = end + kThinkClose.size();
    }
    return output;
}

} // namespace velmora::chat
