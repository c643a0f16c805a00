#pragma once

#include <QDateTime>
#include <QString>

namespace velmora {

// One message of a chat: the user's question or the assistant's answer.
struct ChatMessage {
    QString id; // a random version-4 UUID, 36 characters
    bool isUser = false;
    QDateTime timestamp; // local time of creation
    QString text;

    static ChatMessage create(bool isUser, const QString& text);
    static QString newId();
};

} // namespace velmora
