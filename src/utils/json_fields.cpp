#include "json_fields.h"

#include "services/errors.h"
#include "utils/regex_view.h"

#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariant>
#include <vector>

namespace velmora::json {

namespace {

[[noreturn]] void wrongType(const char* key, const char* where, const char* expected) {
    throw TypeError(QStringLiteral("%1 member \"%2\" is not %3")
                        .arg(QLatin1String(where), QLatin1String(key), QLatin1String(expected)));
}

// The member names are string literals: each is made a QString once, so no lookup converts its key again.
const QString& keyString(const char* key) {
    thread_local QHash<const char*, QString> keys;
    auto it = keys.constFind(key);
    if (it == keys.constEnd())
        it = keys.insert(key, QString::fromLatin1(key));
    return *it;
}

// Whole numbers beyond 2^53 are refused: a double could not hold them exactly wherever the record goes next.
constexpr qint64 kLargestInteger = qint64(1) << 53;

} // namespace

std::optional<QString> optText(const QJsonObject& object, const char* key, const char* where) {
    const QJsonValue value = object.value(keyString(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongType(key, where, "a string");
    return value.toString();
}

std::optional<double> optNumber(const QJsonObject& object, const char* key, const char* where) {
    const QJsonValue value = object.value(keyString(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        wrongType(key, where, "a number");
    return value.toDouble();
}

std::optional<qint64> optInteger(const QJsonObject& object, const char* key, const char* where) {
    if (!optNumber(object, key, where))
        return std::nullopt;
    // The parser keeps a whole number as an integer (and 5.0 too: how it was written is checked on the text, by
    // quoteDecimalMembers, before parsing); a fraction or a number beyond 64 bits stays a double.
    const QJsonValue value = object.value(keyString(key));
    if (value.toVariant().typeId() != QMetaType::LongLong)
        wrongType(key, where, "an integer");
    const qint64 number = value.toInteger();
    if (number > kLargestInteger || number < -kLargestInteger)
        wrongType(key, where, "an integer");
    return number;
}

std::optional<bool> optBool(const QJsonObject& object, const char* key, const char* where) {
    const QJsonValue value = object.value(keyString(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        wrongType(key, where, "a bool");
    return value.toBool();
}

QString quoteDecimalMembers(const QString& json, const QStringList& keys) {
    QString out;          // made only once something changes
    qsizetype copied = 0; // json[0, copied) is in out
    QString lastKey;      // the key of the member whose value comes next, while one does
    bool afterColon = false;
    std::vector<bool> inObject; // the open containers: object or list
    bool expectKey = false;     // inside an object, before a member's key
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = json[i];
        if (c == QLatin1Char('"')) {
            const qsizetype start = ++i;
            while (i < n && json[i] != QLatin1Char('"'))
                i += json[i] == QLatin1Char('\\') ? 2 : 1;
            if (i >= n)
                return json; // cut text: the parser will say so
            if (expectKey) {
                lastKey = json.mid(start, i - start);
                // A key written with escapes ("i\u0064") is read as the parser reads it.
                if (lastKey.contains(QLatin1Char('\\')))
                    lastKey = QJsonDocument::fromJson(QStringLiteral("[\"%1\"]").arg(lastKey).toUtf8())
                                  .array()
                                  .at(0)
                                  .toString();
                expectKey = false;
            } else {
                afterColon = false;
            }
            ++i;
            continue;
        }
        if (c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            const qsizetype start = i;
            bool decimal = false;
            while (i < n && (json[i].isDigit() || QStringLiteral("+-.eE").contains(json[i]))) {
                decimal = decimal || json[i] == QLatin1Char('.') || json[i] == QLatin1Char('e') ||
                          json[i] == QLatin1Char('E');
                ++i;
            }
            // Only a well-formed number is made text; anything else is left for the parser to refuse.
            static const QRegularExpression number(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
            if (decimal && afterColon && keys.contains(lastKey) &&
                matchView(number, QStringView(json).mid(start, i - start)).hasMatch()) {
                out += QStringView(json).mid(copied, start - copied);
                out += QLatin1Char('"');
                out += QStringView(json).mid(start, i - start);
                out += QLatin1Char('"');
                copied = i;
            }
            afterColon = false;
            continue;
        }
        switch (c.unicode()) {
        case '{':
            inObject.push_back(true);
            expectKey = true;
            afterColon = false;
            break;
        case '[':
            inObject.push_back(false);
            afterColon = false;
            break;
        case '}':
        case ']':
            if (!inObject.empty())
                inObject.pop_back();
            afterColon = false;
            break;
        case ':':
            afterColon = true;
            break;
        case ',':
            expectKey = !inObject.empty() && inObject.back();
            afterColon = false;
            break;
        default:
            if (!c.isSpace())
                afterColon = false; // true, false, null
        }
        ++i;
    }
    if (copied == 0)
        return json;
    out += QStringView(json).mid(copied);
    return out;
}

QList<QJsonObject> objects(const QJsonArray& list, const char* key) {
    QList<QJsonObject> out;
    out.reserve(list.size());
    for (const QJsonValue& element : list) {
        if (!element.isObject())
            throw TypeError(QStringLiteral("an element of \"%1\" is not a JSON object").arg(QLatin1String(key)));
        out.append(element.toObject());
    }
    return out;
}

} // namespace velmora::json
