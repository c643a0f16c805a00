/*
 * Masks secrets in diagnostic lines, then writes each line to stdout or hands it to an installed
 * sink instead. print() calls redact() before choosing between the two, so both receive the same
 * masked text. The registered secrets and the sink are held in function-local statics shared by
 * the whole process.
 */
#include "console_log.h"

#include <cstdio>
#include <QRegularExpression>
#include <QSet>

namespace velmora {

namespace {

QSet<QString>& secrets() {
    static QSet<QString> s;
    return s;
}

ConsoleLog::Sink& sink() {
    static ConsoleLog::Sink s;
    return s;
}

const QString kMask = QStringLiteral("***");

} // namespace

void ConsoleLog::addSecret(const QString& secret) {
    // Very short values would mask ordinary words; real tokens and passwords are longer.
    if (secret.size() >= 4)
        secrets().insert(secret);
}

void ConsoleLog::removeSecret(const QString& secret) {
    secrets().remove(secret);
}

QString ConsoleLog::redact(QString line) {
    static const QRegularExpression queryToken(QStringLiteral(R"re(([?&](?:token|session_token)=)[^&#\s"]*)re"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"re((Bearer\s+)[^\s",]+)re"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The value part steps over backslash escapes, so an escaped quote does not end it:
    // "password":"a\"b" becomes "password":"***". The match takes in the closing quote, which the
    // replacement has to put back.
    static const QRegularExpression jsonSecret(
        QStringLiteral(
            R"re(("(?:sessionToken|session_token|token|currentToken|password|newPassword)"\s*:\s*")(?:[^"\\]|\\.)*")re"),
        QRegularExpression::CaseInsensitiveOption);
    line.replace(queryToken, QStringLiteral("\\1") + kMask);
    line.replace(bearer, QStringLiteral("\\1") + kMask);
    line.replace(jsonSecret, QStringLiteral("\\1") + kMask + QStringLiteral("\""));
    for (const QString& s : secrets())
        line.replace(s, kMask);
    return line;
}

void ConsoleLog::setSink(Sink s) {
    sink() = std::move(s);
}

void ConsoleLog::print(const QString& line) {
    const QString safe = redact(line);
    // An empty std::function tests false, which is how setSink() with an empty function brings
    // stdout back.
    if (sink()) {
        sink()(safe);
        return;
    }
    const QByteArray bytes = safe.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace velmora
