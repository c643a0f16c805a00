/*
 * Builds chat messages, each stamped with a fresh random id and the current local time.
 */
#include "chat_message.h"

#include <QUuid>

namespace velmora {

QString ChatMessage::newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

ChatMessage ChatMessage::create(bool isUser, const QString& text) {
    return ChatMessage{newId(), isUser, QDateTime::currentDateTime(), text};
}

} // namespace velmora
