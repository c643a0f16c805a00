#pragma once

#include "chat_message_model.h"
#include "providers/auth_provider.h"
#include "services/chat_stream.h"

#include <memory>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace velmora {

// State of the chat with the AI environmental expert: the conversation, the one running answer and its stream.
// Lives exactly as long as its page; leaving the page ends a running answer and forgets the conversation.
class AiChatScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthProvider* auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(velmora::ChatMessageModel* messages READ messages CONSTANT)
    Q_PROPERTY(QString sessionId READ sessionId CONSTANT)
    Q_PROPERTY(QString currentAiMessageId READ currentAiMessageId NOTIFY answerStateChanged)
    Q_PROPERTY(bool isWaiting READ isWaiting NOTIFY answerStateChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY answerStateChanged)
    Q_PROPERTY(bool hasVisibleContent READ hasVisibleContent NOTIFY answerStateChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY canSendChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

  public:
    explicit AiChatScreenState(QObject* parent = nullptr);
    // endpoint: the chat-completion address, path included.
    explicit AiChatScreenState(QString endpoint, QObject* parent = nullptr);
    ~AiChatScreenState() override;

    AuthProvider* auth() const { return m_auth; }
    void setAuth(AuthProvider* auth);
    ChatMessageModel* messages() { return &m_messages; }
    const QString& sessionId() const { return m_sessionId; }
    QString currentAiMessageId() const { return m_currentAiMessageId.value_or(QString()); }
    bool isWaiting() const { return m_isWaiting; }
    bool isStreaming() const { return m_isStreaming; }
    bool hasVisibleContent() const { return m_hasVisibleContent; }
    const QString& pendingText() const { return m_pendingText; }
    QString inputText() const { return m_inputText; }
    void setInputText(const QString& text);
    bool canSend() const;

    // Starts a question and its answer; the body is then read as it arrives.
    Q_INVOKABLE void _sendMessage(const QString& input);
    // The thinking filter: appends the visible part of content to the running answer.
    void _processStreamChunk(const QString& content);
    // Appends a marker to the running answer on its own line and clears both running flags.
    void _appendErrorToMessage(const QString& marker);
    // Ends the running answer; every way an answer ends goes through here. Also the stop button.
    Q_INVOKABLE void _cancelStream();
    // The body of the running answer: the line handler for each piece as it arrives, then the end handler (with
    // the error when the stream broke).
    void _onStreamBytes(const QByteArray& bytes);
    void _onStreamEnd(const std::optional<QString>& error);
    // A link in an answer was pressed.
    Q_INVOKABLE void _launchURL(const QString& url);

  signals:
    void authChanged();
    void answerStateChanged();
    void canSendChanged();
    // The page clears its input field and takes the focus away from it.
    void inputCleared();
    // The page brings the newest message into view after the next frame.
    void scrollToBottomRequested();
    void snackBar(const QString& text, int durationMs, const QString& tone);

  private:
    void _scrollToBottom() { emit scrollToBottomRequested(); }
    void syncAnswerState();
    void onHead();
    void onBodyBytes();
    void onFinished();
    void onHeadTimeout();
    void handleLines(const QStringList& lines);
    bool handleLine(const QString& line); // false once the line ended the answer
    void streamError(const QString& error);
    void reportFailedStatus();
    void failBeforeBody(const QString& error, const QString& marker);
    void releaseResponse();

    QString m_endpoint;
    QPointer<AuthProvider> m_auth;
    ChatMessageModel m_messages;
    const QString m_sessionId;
    std::optional<QString> m_currentAiMessageId;
    bool m_isWaiting = false;
    bool m_isStreaming = false;
    bool m_hasVisibleContent = false;
    QString m_pendingText;
    QString m_inputText;
    bool m_disposing = false; // the page is going away: nothing on screen changes any more

    std::unique_ptr<QNetworkAccessManager> m_client;
    QNetworkReply* m_response = nullptr; // the running request, owned by m_client until released
    bool m_headHandled = false;
    bool m_subscribed = false; // the body is being read as an event stream
    chat::LineAssembler m_lines;
    QTimer* m_headTimer = nullptr;
};

} // namespace velmora
