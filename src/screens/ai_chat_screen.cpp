/*
 * Sends a question to a chat endpoint and streams the answer into the message list, one exchange
 * at a time. _sendMessage posts the request; the reply's signals then lead through onHead, which
 * sorts 200 from other statuses, and onBodyBytes, which cuts the bytes into lines for handleLine.
 * Done, failed and timed-out answers all end in _cancelStream, which drops the reply and resets
 * the shared state. m_response and m_currentAiMessageId become empty there, so handlers test them
 * again after a call that may have ended the answer.
 */
#include "ai_chat_screen.h"

#include "services/http_client.h"
#include "url_launcher.h"
#include "utils/console_log.h"
#include "utils/ordered_json.h"
#include "utils/settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace velmora {

namespace {

using namespace std::chrono_literals;

constexpr auto kHeadLimit = 20s;

const QString kStopped = QStringLiteral("[响应已停止]");

// The most of a failed answer's body that is read and printed: a body without end must not fill the memory.
constexpr qint64 kMaxErrorBody = 64 * 1024;

// The service's own text on the console: one line, and not without end.
QString excerpt(const QString& text) {
    constexpr qsizetype kMax = 500;
    QString out = text.left(kMax);
    // Line breaks are replaced too, which keeps the result on one line. A text of 501 characters
    // gives its first 500 and the ellipsis.
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar::ReplacementCharacter;
    return text.size() > kMax ? out + QStringLiteral("…") : out;
}

QNetworkRequest chatRequest(const QString& endpoint) {
    QNetworkRequest request{QUrl(endpoint)};
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    request.setRawHeader("Accept", "text/event-stream");
    // Any status but 200 is a failed answer, a redirect included.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

AiChatScreenState::AiChatScreenState(QObject* parent)
    : AiChatScreenState(Settings::current().chatCompletionsUrl(), parent) {}

// The session id is made once here and goes out with each question, so the questions of one screen
// state share a session.
AiChatScreenState::AiChatScreenState(QString endpoint, QObject* parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_sessionId(ChatMessage::newId()),
      m_client(std::make_unique<QNetworkAccessManager>()), m_headTimer(new QTimer(this)) {
    m_headTimer->setSingleShot(true);
    connect(m_headTimer, &QTimer::timeout, this, &AiChatScreenState::onHeadTimeout);
}

AiChatScreenState::~AiChatScreenState() {
    // Set before the cancel: _cancelStream then releases the reply but leaves the message list
    // alone and emits no signals from an object being destroyed.
    m_disposing = true;
    _cancelStream();
    m_client.reset();
    m_pendingText.clear();
}

void AiChatScreenState::setAuth(AuthProvider* auth) {
    if (m_auth == auth)
        return;
    m_auth = auth;
    emit authChanged();
}

void AiChatScreenState::setInputText(const QString& text) {
    if (text == m_inputText)
        return;
    m_inputText = text;
    emit canSendChanged();
}

bool AiChatScreenState::canSend() const {
    return !m_inputText.trimmed().isEmpty() && !m_isWaiting && !m_isStreaming;
}

// Publishes what follows from the flags, so callers change the flags first. While waiting, and
// while streaming with nothing visible yet, both ids name the answer; after the first visible text
// the typing id is empty and the running id stays until the answer ends.
void AiChatScreenState::syncAnswerState() {
    const QString current = currentAiMessageId();
    const bool running = m_isWaiting || m_isStreaming;
    const bool typing = m_isWaiting || (m_isStreaming && !m_hasVisibleContent);
    m_messages.setAnswerState(typing ? current : QString(), running ? current : QString());
    emit answerStateChanged();
    emit canSendChanged();
}

void AiChatScreenState::_sendMessage(const QString& input) {
    const QString text = input.trimmed();
    if (text.isEmpty() || m_isWaiting || m_isStreaming)
        return;
    setInputText(QString());
    emit inputCleared();

    const ChatMessage question = ChatMessage::create(true, text);
    const ChatMessage answer = ChatMessage::create(false, QString());
    m_pendingText.clear();
    m_isWaiting = true;
    m_isStreaming = false;
    m_hasVisibleContent = false;
    // The question goes in first so that the answer ends up in front of it. The answer starts
    // empty and is found again by its id as text arrives.
    m_messages.prepend(question);
    m_messages.prepend(answer);
    m_currentAiMessageId = answer.id;
    syncAnswerState();
    _scrollToBottom();

    OrderedJsonMembers body{{QStringLiteral("user_prompt"), text}, {QStringLiteral("session_id"), m_sessionId}};
    if (m_auth && m_auth->userInfo())
        body.append({QStringLiteral("user_id"), m_auth->userInfo()->phonenum()});

    m_response = m_client->post(chatRequest(m_endpoint), toOrderedJson(body));
    connect(m_response, &QNetworkReply::metaDataChanged, this, &AiChatScreenState::onHead);
    connect(m_response, &QNetworkReply::readyRead, this, &AiChatScreenState::onBodyBytes);
    connect(m_response, &QNetworkReply::finished, this, &AiChatScreenState::onFinished);
    // The limit covers the wait for the status alone: onHead stops the timer, so a long answer may
    // stream past it.
    m_headTimer->start(HttpClient::scaled(kHeadLimit));
}

// Runs on metaDataChanged and again from onBodyBytes and onFinished, so the status is settled
// whichever signal comes first; m_headHandled turns repeats into no-ops. Without a status yet, the
// timer keeps running and a later call tries again.
void AiChatScreenState::onHead() {
    if (m_headHandled || !m_response)
        return;
    const QVariant status = m_response->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_headHandled = true;
    m_headTimer->stop();
    // Any other status: its body is read whole when the reply finishes.
    m_subscribed = status.toInt() == 200;
}

void AiChatScreenState::onHeadTimeout() {
    if (!m_response || m_headHandled)
        return;
    failBeforeBody(QStringLiteral("TimeoutException: no answer within 20 seconds"), QStringLiteral("[错误：请求超时]"));
}

void AiChatScreenState::failBeforeBody(const QString& error, const QString& marker) {
    ConsoleLog::print(QStringLiteral("Error sending message: ") + error);
    // The marker must go in before the cancel, which forgets the answer's id and would fill a
    // still empty answer with the stopped text.
    _appendErrorToMessage(marker);
    _cancelStream();
}

void AiChatScreenState::onBodyBytes() {
    onHead();
    // A failed answer normally stays unread until it finishes. With more than 64 KiB waiting it is
    // reported at once, and the cancel in there stops the download.
    if (m_response && m_headHandled && !m_subscribed && m_response->bytesAvailable() > kMaxErrorBody) {
        reportFailedStatus();
        return;
    }
    if (!m_response || !m_subscribed)
        return;
    const QByteArray bytes = m_response->readAll();
    if (!bytes.isEmpty())
        _onStreamBytes(bytes);
}

void AiChatScreenState::_onStreamBytes(const QByteArray& bytes) {
    if (m_disposing || !m_currentAiMessageId)
        return;
    if (m_isWaiting) {
        m_isWaiting = false;
        m_isStreaming = true;
        syncAnswerState();
    }
    QStringList lines;
    const bool valid = m_lines.feed(bytes, lines);
    // Lines handed out along with a failure are still processed first. One of them may end the
    // answer, which resets m_lines and the id; the id test below then keeps a finished answer from
    // getting an error marker.
    handleLines(lines);
    if (!valid && m_currentAiMessageId)
        streamError(m_lines.overlong() ? QStringLiteral("FormatException: a line of the answer is too long")
                                       : QStringLiteral("FormatException: the answer is not valid UTF-8"));
}

void AiChatScreenState::streamError(const QString& error) {
    ConsoleLog::print(QStringLiteral("Stream error: ") + error);
    _appendErrorToMessage(QStringLiteral("[错误：连接中断或读取错误]"));
    _cancelStream();
}

void AiChatScreenState::_onStreamEnd(const std::optional<QString>& error) {
    if (m_disposing || !m_currentAiMessageId)
        return;
    if (error) {
        streamError(*error);
        return;
    }
    QString lastLine;
    if (!m_lines.finish(lastLine)) {
        streamError(QStringLiteral("FormatException: the answer ends inside a character"));
        return;
    }
    // The last line may come without a line break.
    if (!handleLine(lastLine))
        return;
    ConsoleLog::print(QStringLiteral("Stream done."));
    _cancelStream();
}

// Stops at the first line that ended the answer; the rest of the batch is dropped, as its message
// id is gone.
void AiChatScreenState::handleLines(const QStringList& lines) {
    for (const QString& line : lines)
        if (!handleLine(line))
            return;
}

bool AiChatScreenState::handleLine(const QString& line) {
    const chat::StreamLine read = chat::readLine(line);
    switch (read.kind) {
    case chat::StreamLine::Blank:
        return true;
    case chat::StreamLine::Done:
        _cancelStream();
        return false;
    case chat::StreamLine::Data:
        // Text goes first, because the same line may carry a parse error or a finish reason, and
        // both end the answer.
        if (read.content)
            _processStreamChunk(*read.content);
        if (read.parseError) {
            ConsoleLog::print(QStringLiteral("Error parsing SSE data line: ") + *read.parseError);
            ConsoleLog::print(QStringLiteral("Problematic line: ") + excerpt(line));
            _appendErrorToMessage(QStringLiteral("[错误：解析响应失败]"));
            _cancelStream();
            return false;
        }
        if (read.finishReason) {
            ConsoleLog::print(QStringLiteral("Stream finished with reason: ") + *read.finishReason);
            _cancelStream();
            return false;
        }
        return true;
    case chat::StreamLine::ErrorEvent:
        ConsoleLog::print(QStringLiteral("Received error event from server."));
        _appendErrorToMessage(QStringLiteral("[错误：服务器返回错误事件]"));
        _cancelStream();
        return false;
    case chat::StreamLine::Other:
        ConsoleLog::print(QStringLiteral("Received non-data/non-event line: ") + excerpt(line));
        return true;
    }
    return true;
}

void AiChatScreenState::onFinished() {
    if (!m_response)
        return;
    onHead();
    QNetworkReply* reply = m_response;
    const QString error = ConsoleLog::redact(reply->errorString());
    // No status, or a failure status whose connection broke, is shown as unreachable rather than
    // by its code. A broken 200 answer goes on below, so that its received text is kept.
    if (!m_headHandled || (!m_subscribed && HttpClient::isTransportFailure(reply->error()))) {
        failBeforeBody(error, QStringLiteral("[错误：无法连接到服务器]"));
        return;
    }
    if (!m_subscribed) {
        reportFailedStatus();
        return;
    }
    // Unread bytes are handled before the end is judged. A closing line among them clears
    // m_response, and a connection error after it no longer matters.
    onBodyBytes();
    if (!m_response)
        return;
    _onStreamEnd(HttpClient::isTransportFailure(reply->error()) ? std::optional<QString>(error) : std::nullopt);
}

void AiChatScreenState::reportFailedStatus() {
    const int status = m_response->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A read that fills the 64 KiB may cut a character in two, so only shorter bodies are checked
    // for valid UTF-8.
    const QByteArray bytes = m_response->read(kMaxErrorBody);
    // A body that is not text is not an answer of the service at all.
    if (bytes.size() < kMaxErrorBody && !chat::isValidUtf8(bytes)) {
        failBeforeBody(QStringLiteral("FormatException: the answer to a failed request is not valid UTF-8"),
                       QStringLiteral("[错误：无法连接到服务器]"));
        return;
    }
    const QString body = QString::fromUtf8(bytes);
    ConsoleLog::print(QStringLiteral("API request failed: %1 - %2").arg(status).arg(excerpt(body)));
    _appendErrorToMessage(QStringLiteral("[错误：请求失败 (%1)]").arg(status));
    _cancelStream();
}

void AiChatScreenState::_processStreamChunk(const QString& content) {
    if (m_disposing || !m_currentAiMessageId || !m_messages.find(*m_currentAiMessageId))
        return;
    // m_pendingText carries what the filter keeps between chunks. A chunk that yields nothing
    // visible leaves the typing state on.
    const QString visible = chat::filterThinking(m_pendingText, content);
    if (visible.isEmpty())
        return;
    m_messages.appendText(*m_currentAiMessageId, visible);
    if (!m_hasVisibleContent) {
        m_hasVisibleContent = true;
        syncAnswerState();
    }
    _scrollToBottom();
}

void AiChatScreenState::_appendErrorToMessage(const QString& marker) {
    if (m_disposing || !m_currentAiMessageId)
        return;
    const ChatMessage* answer = m_messages.find(*m_currentAiMessageId);
    if (!answer)
        return;
    // Text already received stays: "Hi" becomes "Hi", a line break and the marker, while an empty
    // answer becomes the marker alone.
    QString text = answer->text;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    m_messages.setText(*m_currentAiMessageId, text + marker);
    m_isWaiting = false;
    m_isStreaming = false;
    syncAnswerState();
    _scrollToBottom();
}

void AiChatScreenState::releaseResponse() {
    m_headTimer->stop();
    // abort() emits finished at once; clearing m_response and disconnecting first keep that from
    // re-entering onFinished. The reply's own signal may be what led here, so it is deleted later
    // rather than now.
    if (QNetworkReply* reply = std::exchange(m_response, nullptr)) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_headHandled = false;
    m_subscribed = false;
    // A fresh assembler, so that half a line of this answer cannot run into the next one.
    m_lines = chat::LineAssembler();
}

void AiChatScreenState::_cancelStream() {
    releaseResponse();
    m_pendingText.clear();
    if (m_disposing)
        return;
    m_isWaiting = false;
    m_isStreaming = false;
    if (m_currentAiMessageId) {
        // An answer that ends with no text, even by a Done line, gets the stopped text. One with
        // an error marker is no longer empty and keeps it.
        const ChatMessage* answer = m_messages.find(*m_currentAiMessageId);
        if (answer && answer->text.isEmpty())
            m_messages.setText(*m_currentAiMessageId, kStopped);
    }
    m_currentAiMessageId.reset();
    syncAnswerState();
}

void AiChatScreenState::_launchURL(const QString& url) {
    if (url.isEmpty())
        return;
    // The desktop has one way to open a link, so there is no second mode to try.
    if (UrlLauncher::open(url, true)) {
        ConsoleLog::print(QStringLiteral("Could not launch ") + url + QStringLiteral(": Could not launch ") + url +
                          QStringLiteral(" in any mode."));
        if (!m_disposing)
            emit snackBar(QStringLiteral("无法打开链接: ") + url, 4000, QStringLiteral("error"));
    }
}

} // namespace velmora
