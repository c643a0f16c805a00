/*
 * Asks the update service for its latest version code and, when that is above the built-in one,
 * for the text to show. check() makes the two requests in turn: a failure of the first ends the
 * check without an update, while a failure of the second still reports one with the default text.
 * The parsing and formatting helpers keep no state.
 */
#include "update_checker.h"

#include "errors.h"
#include "http_client.h"
#include "utils/console_log.h"
#include "utils/settings.h"

#include <cmath>
#include <QLocale>
#include <QRegularExpression>

namespace velmora {

namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 10s;

QUrl updateUrl(const char* path) {
    return QUrl(Settings::withPath(Settings::current().updateBaseUrl, QLatin1String(path)));
}

} // namespace

double UpdateChecker::parseVersionCode(const QString& body) {
    // Anchored at both ends, so "47.", ".5" and "1e2" pass, while "nan", "0x10" or an HTML page do
    // not.
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    const QString trimmed = body.trimmed();
    if (!decimal.match(trimmed).hasMatch())
        return 0;
    return trimmed.toDouble();
}

QString UpdateChecker::versionText(double code) {
    QString text = QString::number(code, 'g', QLocale::FloatingPointShortest);
    // Large codes come out with an exponent and, like "inf" and "nan", get no ".0".
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && std::isfinite(code))
        text += QStringLiteral(".0");
    return text;
}

QString UpdateChecker::updateText(const QString& body) {
    QString text = body;
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text.trimmed();
}

QCoro::Task<std::optional<QString>> UpdateChecker::check() {
    HttpResponse version;
    try {
        version = co_await HttpClient::send(updateUrl("/updateinfo.php?ver=1"), "GET", {}, {}, kLimit);
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Update check failed: Network error: ") + errorText(e));
        co_return std::nullopt;
    }
    // send() returns an answer with any HTTP status, so an error page has to be stopped here
    // before its body is parsed.
    if (version.status != 200) {
        ConsoleLog::print(QStringLiteral("Update check failed: Server returned status ") +
                          QString::number(version.status));
        co_return std::nullopt;
    }
    const double latest = parseVersionCode(QString::fromUtf8(version.body));
    ConsoleLog::print(QStringLiteral("Latest Version Code from Server: ") + versionText(latest));
    if (!(latest > kBuiltInVersionCode)) {
        ConsoleLog::print(QStringLiteral("App is up to date."));
        co_return std::nullopt;
    }
    ConsoleLog::print(QStringLiteral("Update required. Fetching update text..."));
    try {
        const HttpResponse text =
            co_await HttpClient::send(updateUrl("/updateinfotext.php?ver=1"), "GET", {}, {}, kLimit);
        // An empty body still means an update: the optional then holds an empty string, which
        // dialogText() replaces.
        if (text.status == 200)
            co_return updateText(QString::fromUtf8(text.body));
        ConsoleLog::print(QStringLiteral("Failed to fetch update text: Server status ") + QString::number(text.status));
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Failed to fetch update text: Network error: ") + errorText(e));
    }
    // Reached when the text could not be fetched; the version is already known to be newer, so the
    // caller must not get nullopt.
    co_return kDefaultText;
}

} // namespace velmora
