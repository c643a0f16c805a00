#include "ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora {

namespace {

QByteArray encodeValue(const QJsonValue& value) {
    // QJsonDocument only serialises containers: wrap the value in an array and strip the brackets.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

} // namespace

QByteArray toOrderedJson(const OrderedJsonMembers& members) {
    QByteArray out("{");
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        out += encodeValue(QJsonValue(members[i].first));
        out += ':';
        out += encodeValue(members[i].second);
    }
    out += '}';
    return out;
}

} // namespace velmora
