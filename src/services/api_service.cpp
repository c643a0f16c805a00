/*
 * Talks to the account and file service: builds each request, sends it through HttpClient and
 * turns the answer into JSON data or an exception. The JSON calls pass through getJson or
 * postJson, and uploads through postMultipart, into exchange, which unwraps the status and data
 * envelope and lets translate reword failures. listFileEntries takes its own path, parsing the
 * listing on a worker thread while keeping the same error rules. The token held by the service is
 * added as a bearer header to authorized calls; the download address carries it in its query
 * instead.
 */
#include "api_service.h"

#include "utils/console_log.h"
#include "utils/json_fields.h"
#include "utils/ordered_json.h"
#include "utils/settings.h"

#include <qcoro/qcorofuture.h>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

namespace velmora {

namespace {

const QByteArray kJsonContentType = "application/json; charset=utf-8";

enum class Charset { Utf8, Latin1, Ascii };

// Finds the first charset parameter, ignoring case and surrounding blanks. From application/json;
// Charset="UTF-8" the second part is split at its equals sign, the quotes are dropped and the
// result is utf-8. Without such a parameter the result is empty.
QByteArray charsetParameter(const QByteArray& contentType) {
    for (QByteArray part : contentType.split(';')) {
        part = part.trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        // The length test keeps a value that is one single quote mark from being taken as both the
        // opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

// JSON is UTF-8 unless the answer names another charset; a named charset we do not know is read as Latin-1.
Charset charsetOf(const QByteArray& contentType) {
    static const QList<QByteArray> utf8{"utf-8", "utf8", "csutf8"};
    static const QList<QByteArray> ascii{"us-ascii",         "ascii", "iso646-us", "ansi_x3.4-1968", "ansi_x3.4-1986",
                                         "iso_646.irv:1991", "us",    "ibm367",    "cp367",          "csascii",
                                         "iso-ir-6"};
    const QByteArray name = charsetParameter(contentType);
    // An empty name covers both a missing parameter and one written without a value.
    if (name.isEmpty() || utf8.contains(name))
        return Charset::Utf8;
    if (ascii.contains(name))
        return Charset::Ascii;
    return Charset::Latin1;
}

// Latin-1 accepts every byte, while ASCII and UTF-8 are strict: a bad byte throws FormatException
// rather than putting replacement characters into the data.
QString decodeBody(const QByteArray& body, Charset charset) {
    switch (charset) {
    case Charset::Latin1:
        return QString::fromLatin1(body);
    case Charset::Ascii:
        // The cast matters where char is signed: there a byte such as 0x80 would be negative and
        // pass the comparison.
        for (char c : body)
            if (static_cast<unsigned char>(c) > 0x7f)
                throw FormatException(QStringLiteral("Invalid ASCII byte in response"));
        return QString::fromLatin1(body);
    case Charset::Utf8:
        break;
    }
    // Stateless makes a sequence cut off at the end of the body count as an error, instead of
    // being held back for a next piece that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw FormatException(QStringLiteral("Invalid UTF-8 in response"));
    return text;
}

// Parses any JSON value, scalars included (QJsonDocument alone accepts only objects and arrays). The records'
// integer members written as decimals ("id": 5.0) arrive as text, which their strict readers refuse.
QJsonValue parseJson(const QString& text) {
    static const QStringList integerMembers{QStringLiteral("id"), QStringLiteral("size"), QStringLiteral("fileCount"),
                                            QStringLiteral("type")};
    QJsonParseError error;
    // The text is wrapped in brackets so that a scalar becomes a valid document: 5 is parsed as
    // [5] and element 0 is returned. The size check refuses what the brackets would otherwise let
    // through, such as 1,2 with two values or an empty body with none.
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray("[") + json::quoteDecimalMembers(text, integerMembers).toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw FormatException(QStringLiteral("Not valid JSON: ") + (error.error != QJsonParseError::NoError
                                                                        ? error.errorString()
                                                                        : QStringLiteral("not one value")));
    return doc.array().at(0);
}

// A listing's query: the category, and the sub-folder when there is one.
QUrlQuery listingQuery(const QString& category, const QString& folder) {
    QUrlQuery query;
    // Encoded before it is added, because QUrlQuery leaves a plus sign as it is and many servers
    // read that as a space. The text a+b goes out as a%2Bb, and QUrlQuery keeps that form.
    query.addQueryItem(QStringLiteral("category"), QString::fromUtf8(QUrl::toPercentEncoding(category)));
    if (!folder.isEmpty())
        query.addQueryItem(QStringLiteral("folder"), QString::fromUtf8(QUrl::toPercentEncoding(folder)));
    return query;
}

// A JSON request body with its members in the given order.
QByteArray body(std::initializer_list<const char*> keys, std::initializer_list<QJsonValue> values) {
    // Keys and values are paired by position, so there must be a value for each key. QJsonObject
    // would sort the members by name and put "password" before "phonenum"; the ordered list keeps
    // the order given.
    OrderedJsonMembers members;
    auto value = values.begin();
    for (const char* key : keys)
        members.append({QString::fromLatin1(key), *value++});
    return toOrderedJson(members);
}

// Request bodies are built outside the coroutines: GCC 12 rejects string-literal arrays in a coroutine frame.
QByteArray loginBody(const QString& phonenum, const QString& password) {
    return body({"phonenum", "password"}, {phonenum, password});
}

QByteArray codeLoginBody(const QString& phonenum, const QString& code) {
    return body({"phonenum", "code"}, {phonenum, code});
}

QByteArray phoneBody(const QString& phonenum) {
    return body({"phonenum"}, {phonenum});
}

QByteArray findAccountBody(const QString& authorizationCode, const QString& newPhone, const QString& code,
                           const QString& newPassword) {
    return body({"authorizationCode", "newPhone", "code", "newPassword"},
                {authorizationCode, newPhone, code, newPassword});
}

// Without a current token the member is still sent, with the value null.
QByteArray refreshBody(const QString& phonenum, const QString& password, const std::optional<QString>& currentToken) {
    return body({"phonenum", "password", "currentToken"},
                {phonenum, password, currentToken ? QJsonValue(*currentToken) : QJsonValue()});
}

// The id travels as a double, which holds whole numbers exactly up to 2^53. A missing target
// folder is sent as null, not left out.
QByteArray moveBody(qint64 fileId, const std::optional<QString>& targetFolder) {
    return body({"fileId", "targetFolder"},
                {QJsonValue(double(fileId)), targetFolder ? QJsonValue(*targetFolder) : QJsonValue(QJsonValue::Null)});
}

// A quoted form-data parameter as browsers write it: the text in UTF-8 with quote and line breaks escaped.
QByteArray quotedParameter(const QString& text) {
    QByteArray out = text.toUtf8();
    out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + out + '"';
}

// The name is written into the header without escaping, so it must be a plain word; the value goes
// into the part's body and may hold any text.
void addTextField(QHttpMultiPart* form, const char* name, const QString& value) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", QByteArray("form-data; name=\"") + name + '"');
    part.setBody(value.toUtf8());
    form->append(part);
}

// Used for console lines only. Bad bytes become replacement characters instead of an exception, so
// logging a broken body cannot hide the error being reported.
QString lenientText(const QByteArray& body) {
    return QString::fromUtf8(body);
}

// Unwraps the envelope: "ok" gives its data, "error" throws AuthException or ApiException, and a
// missing or different status, or a value that is not an object, throws ApiException.
QJsonValue interpretEnvelope(const QJsonValue& value) {
    if (value.isObject()) {
        const QJsonObject envelope = value.toObject();
        const QJsonValue status = envelope.value(QStringLiteral("status"));
        // Missing data is returned as null rather than undefined, so callers that ignore the data
        // and those that require an object see one kind of absence.
        if (status.isString() && status.toString() == QStringLiteral("ok"))
            return envelope.value(QStringLiteral("data")).isUndefined() ? QJsonValue()
                                                                        : envelope.value(QStringLiteral("data"));
        if (status.isString() && status.toString() == QStringLiteral("error")) {
            const QJsonValue messageValue = envelope.value(QStringLiteral("message"));
            std::optional<QString> message;
            if (messageValue.isString())
                message = messageValue.toString();
            else if (!messageValue.isUndefined() && !messageValue.isNull())
                throw TypeError(QStringLiteral("\"message\" of the error envelope is not a String"));
            const QJsonValue code = envelope.value(QStringLiteral("errorCode"));
            // Only the number 401 counts, not the text "401". Either this code or the known phrase
            // in the message is enough to make it a session failure.
            const bool authCode = code.isDouble() && code.toDouble() == 401.0;
            if ((message && message->contains(QStringLiteral("授权已过期或无效"))) || authCode)
                throw AuthException(message.value_or(QStringLiteral("会话无效或已过期")));
            throw ApiException(message.value_or(QStringLiteral("发生未知错误")));
        }
    }
    throw ApiException(QStringLiteral("服务器返回了无效的响应状态"));
}

} // namespace

ApiService::ApiService(std::optional<QString> token) : m_token(std::move(token)) {}

HttpHeaders ApiService::_getHeaders(bool includeAuth) const {
    HttpHeaders headers{{"content-type", kJsonContentType}, {"accept", "application/json"}};
    // Without a token an authorized request still goes out, just without the authorization header.
    if (includeAuth && m_token)
        headers.append({"authorization", QByteArray("Bearer ") + m_token->toUtf8()});
    return headers;
}

// The JSON content type has to go, because postMultipart appends one that names the form's
// boundary and the request would otherwise carry two.
HttpHeaders ApiService::multipartHeaders() const {
    HttpHeaders headers = _getHeaders(true);
    headers.removeIf([](const auto& header) { return header.first == "content-type"; });
    return headers;
}

namespace {

// _handleResponse, over a body already parsed when `parsed` is given (its failure is thrown where parsing would
// have thrown it).
QJsonValue handleResponse(const HttpResponse& response, const ApiService::ParsedListing* parsed) {
    // Any status but 200 is a failure, including 201 and 204. The envelope is not read then; the
    // body only goes to the console, and for 401 not even that.
    if (response.status != 200) {
        if (response.status == 401)
            throw AuthException(QStringLiteral("授权失败 (401)"));
        ConsoleLog::print(QStringLiteral("Unexpected HTTP Status Code: ") + QString::number(response.status));
        ConsoleLog::print(QStringLiteral("Response Body: ") + lenientText(response.body));
        throw ApiException(QStringLiteral("网络请求失败，状态码: ") + QString::number(response.status));
    }
    try {
        // Thrown inside this try so that a failure from the worker thread gets the same console
        // lines and rewording as one found while parsing here.
        if (parsed && parsed->parseFailure)
            std::rethrow_exception(parsed->parseFailure);
        return interpretEnvelope(
            parsed ? parsed->json : parseJson(decodeBody(response.body, charsetOf(response.header("content-type")))));
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Error decoding JSON or handling response: ") + errorText(e));
        ConsoleLog::print(QStringLiteral("Raw response body: ") + lenientText(response.body));
        // An ApiException already has its final message and keeps its own type through the bare
        // throw. Unreadable text gets one fixed message, and anything else is wrapped with its
        // error text, so a standard exception from this block leaves as an ApiException.
        if (dynamic_cast<const ApiException*>(&e))
            throw;
        if (dynamic_cast<const FormatException*>(&e))
            throw ApiException(QStringLiteral("无法解析服务器响应"));
        throw ApiException(QStringLiteral("错误  -  ") + errorText(e));
    }
}

} // namespace

QJsonValue ApiService::_handleResponse(const HttpResponse& response) {
    return handleResponse(response, nullptr);
}

// Runs on a worker thread, so it throws nothing and logs nothing; failures are stored for
// _finishListing. An unreadable body goes to parseFailure, while a refused envelope or a listing
// that cannot be built goes to answer.failure.
ApiService::ParsedListing ApiService::_parseListing(const HttpResponse& response) {
    ParsedListing parsed;
    // The empty result is enough here, because handleResponse throws on the status before it looks
    // at the parsed JSON.
    if (response.status != 200)
        return parsed;
    try {
        parsed.json = parseJson(decodeBody(response.body, charsetOf(response.header("content-type"))));
    } catch (...) {
        parsed.parseFailure = std::current_exception();
        return parsed;
    }
    try {
        parsed.answer.listing = FileListing::fromData(requireObject(interpretEnvelope(parsed.json)));
    } catch (...) {
        // An error envelope is thrown again, with its console lines, by the caller's _handleResponse rules.
        parsed.answer.failure = std::current_exception();
    }
    return parsed;
}

// Repeats the envelope and object checks on the parsed JSON, so those failures are thrown with
// their console lines. What can still be in answer.failure afterwards comes from
// FileListing::fromData, and that one is handed to the caller inside the answer rather than
// thrown.
FileListingAnswer ApiService::_finishListing(const HttpResponse& response, const ParsedListing& parsed) {
    requireObject(handleResponse(response, &parsed));
    return parsed.answer;
}

QCoro::Task<FileListingAnswer> ApiService::_handleListingResponse(HttpResponse response) {
    // The response is captured by value, so the worker has its own copy and does not depend on the
    // coroutine's frame staying alive.
    QFuture<ParsedListing> parsing = QtConcurrent::run([response] { return _parseListing(response); });
    const ParsedListing parsed = co_await parsing;
    co_return _finishListing(response, parsed);
}

QJsonObject ApiService::requireObject(const QJsonValue& data) {
    if (!data.isObject())
        throw TypeError(QStringLiteral("The answer's data is not a JSON object"));
    return data.toObject();
}

// The service address is read from the settings at each call rather than stored in the object.
QUrl ApiService::endpointUrl(const Endpoint& endpoint, const QUrlQuery& query) const {
    QUrl url(Settings::current().accountServiceUrl() + QLatin1String(endpoint.path));
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

// Never returns: it throws either a reworded ApiException or the exception it was given. exchange
// and listFileEntries rely on this, as they have no co_return after the call. The pointer must not
// be null. Types without a handler here pass through unchanged.
void ApiService::translate(const Endpoint& endpoint, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SocketException&) {
        throw ApiException(QString::fromUtf8(endpoint.socketFailureMessage));
    } catch (const FormatException&) {
        // Only endpoints with the sign-in rules get a reworded message for format and client
        // errors; for the others the exception keeps its type. Socket failures are reworded for
        // all endpoints, with the endpoint's own text.
        if (endpoint.signInRules)
            throw ApiException(QStringLiteral("服务器响应格式错误"));
        throw;
    } catch (const HttpClientException& e) {
        if (endpoint.signInRules)
            throw ApiException(QStringLiteral("网络客户端错误: ") + e.text());
        throw;
    }
}

// Sends one request, reads its answer by the envelope rule and translates its failures.
QCoro::Task<QJsonValue> ApiService::exchange(Endpoint endpoint, std::function<QCoro::Task<HttpResponse>()> send) {
    std::exception_ptr failure;
    try {
        co_return _handleResponse(co_await send());
    } catch (...) {
        failure = std::current_exception();
    }
    translate(endpoint, failure);
}

QString failureMessage(const std::exception& e) {
    if (const auto* api = dynamic_cast<const ApiException*>(&e))
        return api->message();
    return errorText(e);
}

// Address, headers and time limit are worked out now and copied into the lambda, so the request
// uses the token held at the time of the call and the lambda keeps no pointer to this service.
QCoro::Task<QJsonValue> ApiService::getJson(Endpoint endpoint, QUrlQuery query) const {
    return exchange(endpoint, [url = endpointUrl(endpoint, query), headers = _getHeaders(endpoint.authorized),
                               limit = endpoint.limit] { return HttpClient::send(url, "GET", headers, {}, limit); });
}

QCoro::Task<QJsonValue> ApiService::postJson(Endpoint endpoint, QByteArray jsonBody) const {
    return exchange(endpoint,
                    [url = endpointUrl(endpoint), headers = _getHeaders(endpoint.authorized), limit = endpoint.limit,
                     body = std::move(jsonBody)] { return HttpClient::send(url, "POST", headers, body, limit); });
}

QCoro::Task<QJsonValue> ApiService::postMultipart(Endpoint endpoint, QHttpMultiPart* multipart) const {
    // The boundary must be the one Qt writes between the form's parts, otherwise the server cannot
    // split the body.
    HttpHeaders headers = multipartHeaders();
    // Written out here, so the boundary is not quoted (Qt's own header quotes it).
    headers.append({"content-type", "multipart/form-data; boundary=" + multipart->boundary()});
    return exchange(endpoint,
                    [url = endpointUrl(endpoint), headers = std::move(headers), multipart, limit = endpoint.limit] {
                        return HttpClient::sendMultipart(url, headers, multipart, limit);
                    });
}

QCoro::Task<QJsonObject> ApiService::login(QString phonenum, QString password) const {
    const QJsonValue data = co_await postJson(endpoints::login, loginBody(phonenum, password));
    co_return requireObject(data);
}

QCoro::Task<QJsonObject> ApiService::loginWithCode(QString phonenum, QString code) const {
    const QJsonValue data = co_await postJson(endpoints::loginWithCode, codeLoginBody(phonenum, code));
    co_return requireObject(data);
}

QCoro::Task<void> ApiService::sendVerificationCode(QString phonenum) const {
    // The returned data is dropped: an "ok" envelope is enough, and a failure arrives as an
    // exception. findAccountAndUpdate and moveFile work the same way.
    co_await postJson(endpoints::sendVerificationCode, phoneBody(phonenum));
}

QCoro::Task<void> ApiService::findAccountAndUpdate(QString authorizationCode, QString newPhone, QString code,
                                                   QString newPassword) const {
    co_await postJson(endpoints::findAccountUpdate, findAccountBody(authorizationCode, newPhone, code, newPassword));
}

QCoro::Task<QJsonObject> ApiService::refreshSession(QString phonenum, QString password,
                                                    std::optional<QString> currentToken) const {
    const QJsonValue data = co_await postJson(endpoints::refreshSession, refreshBody(phonenum, password, currentToken));
    co_return requireObject(data);
}

QCoro::Task<QJsonObject> ApiService::getUserInfo() const {
    const QJsonValue data = co_await getJson(endpoints::getUserInfo);
    co_return requireObject(data);
}

QCoro::Task<QJsonObject> ApiService::getAiDevices() const {
    const QJsonValue data = co_await getJson(endpoints::getAiDevices);
    co_return requireObject(data);
}

QCoro::Task<QJsonObject> ApiService::getAiDeviceDetails(QString machineId, QString sensorId) const {
    QUrlQuery query;
    // Both ids are encoded beforehand for the same reason as in listingQuery.
    query.addQueryItem(QStringLiteral("machine_id"), QString::fromUtf8(QUrl::toPercentEncoding(machineId)));
    query.addQueryItem(QStringLiteral("sensor_id"), QString::fromUtf8(QUrl::toPercentEncoding(sensorId)));
    const QJsonValue data = co_await getJson(endpoints::getAiDeviceDetails, query);
    co_return requireObject(data);
}

QCoro::Task<QJsonObject> ApiService::listFiles(QString category, QString folder) const {
    const QJsonValue data = co_await getJson(endpoints::listFiles, listingQuery(category, folder));
    co_return requireObject(data);
}

// Does not use exchange, because the answer is parsed on a worker thread and is a
// FileListingAnswer rather than JSON. It calls translate itself, so socket failures read the same
// as in listFiles. A listing that could not be built is returned in the answer's failure, which
// the caller has to check.
QCoro::Task<FileListingAnswer> ApiService::listFileEntries(QString category, QString folder) const {
    const QUrl url = endpointUrl(endpoints::listFiles, listingQuery(category, folder));
    const HttpHeaders headers = _getHeaders(true);
    std::exception_ptr failure;
    try {
        HttpResponse response = co_await HttpClient::send(url, "GET", headers, {}, endpoints::listFiles.limit);
        QCoro::Task<FileListingAnswer> reading = _handleListingResponse(std::move(response));
        co_return co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    translate(endpoints::listFiles, failure);
}

QCoro::Task<FileSearchResult> ApiService::searchFiles(QString query) const {
    QUrlQuery parameters;
    parameters.addQueryItem(QStringLiteral("q"), QString::fromUtf8(QUrl::toPercentEncoding(query)));
    const QJsonValue data = co_await getJson(endpoints::searchFiles, parameters);
    co_return FileSearchResult::fromData(requireObject(data));
}

QCoro::Task<void> ApiService::moveFile(qint64 fileId, std::optional<QString> targetFolder) const {
    co_await postJson(endpoints::moveFile, moveBody(fileId, targetFolder));
}

// Builds the form with the text fields first and the file last. An empty rename or folder is left
// out completely instead of being sent as an empty field.
QHttpMultiPart* ApiService::uploadForm(const QString& category, const QString& filePath, const QString& targetFolder,
                                       const QString& rename) {
    // Opened before the form is allocated, so an unreadable file throws while there is no form to
    // free yet.
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取文件: ") + file->errorString());
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    addTextField(form, "category", category);
    if (!rename.isEmpty())
        addTextField(form, "rename", rename);
    if (!targetFolder.isEmpty())
        addTextField(form, "folder", targetFolder);
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition",
                          "form-data; name=\"file\"; filename=" + quotedParameter(QFileInfo(filePath).fileName()));
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    // Streamed from disk: Qt reads the device as it sends and declares the form's whole length up front.
    filePart.setBodyDevice(file.get());
    // The part holds only a pointer to the device, so the file must stay open for as long as the
    // form is being sent. As a child of the form it is deleted together with it.
    file.release()->setParent(form);
    form->append(filePart);
    return form;
}

QCoro::Task<QJsonObject> ApiService::uploadFile(QString category, QString filePath, QString targetFolder,
                                                QString rename) const {
    // This happens before exchange, so an unreadable file reaches the caller as the plain Error
    // with its file message, not reworded by translate.
    QHttpMultiPart* form = uploadForm(category, filePath, targetFolder, rename);
    const QJsonValue data = co_await postMultipart(endpoints::uploadFile, form);
    // Data that is not an object is judged by the caller like an answer without "newFile".
    co_return data.isObject() ? data.toObject() : QJsonObject();
}

// Only builds the address and sends nothing. The token is part of the query, percent-encoded so
// that a plus sign in it survives; without a token the parameter is present but empty.
QUrl ApiService::fileDownloadUrl(qint64 fileId) const {
    // endpointUrl uses only the path of this endpoint; the other values just fill the struct.
    QUrl url = endpointUrl(Endpoint{"/download_file.php", false, {}, ""});
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(fileId));
    query.addQueryItem(QStringLiteral("token"),
                       QString::fromUtf8(QUrl::toPercentEncoding(m_token.value_or(QString()))));
    url.setQuery(query);
    return url;
}

// Does nothing without a token. The server's reply is not examined and a failed request is only
// written to the console, so signing out on the device does not depend on reaching the server.
QCoro::Task<void> ApiService::logout() const {
    if (!m_token)
        co_return;
    try {
        co_await HttpClient::send(endpointUrl(endpoints::logout), "POST", _getHeaders(true), {},
                                  endpoints::logout.limit);
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Error during server logout: ") + errorText(e));
    }
}

} // namespace velmora
