/*
 * Builds the app's service addresses in layers and keeps one process-wide copy of them. A single
 * table ties each text key to its member; listing, lookup, assignment and loading all walk it, so
 * an address left out of it can't be reached by key. Loading starts from the defaults, then
 * applies the INI file, then the environment, each layer overwriting the one before. Full service
 * URLs are put together on demand from the stored bases.
 */
#include "settings.h"

#include <QFileInfo>
#include <QSettings>

namespace velmora {

namespace {

// Made on first use, so current() yields the defaults until setCurrent() assigns over this same
// object; references handed out earlier then see the new values.
Settings& currentSettings() {
    static Settings s = Settings::defaults();
    return s;
}

QString trimSlash(QString url) {
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

struct Field {
    const char* key;
    QString Settings::*member;
};

// The order here is the order of keys(). The upper-cased key also names the environment variable:
// account_base_url is read from VELMORA_ACCOUNT_BASE_URL.
const Field kFields[] = {
    {"account_base_url", &Settings::accountBaseUrl},
    {"chat_base_url", &Settings::chatBaseUrl},
    {"product_base_url", &Settings::productBaseUrl},
    {"update_base_url", &Settings::updateBaseUrl},
    {"app_download_url", &Settings::appDownloadUrl},
    {"web_viewer_base_url", &Settings::webViewerBaseUrl},
    {"tool_central_base_url", &Settings::toolCentralBaseUrl},
    {"tool_province_policy_base_url", &Settings::toolProvincePolicyBaseUrl},
    {"tool_province_law_base_url", &Settings::toolProvinceLawBaseUrl},
};

} // namespace

Settings Settings::defaults() {
    const QString local = QStringLiteral("http://127.0.0.1:8460");
    Settings s;
    s.accountBaseUrl = local;
    s.chatBaseUrl = local;
    s.productBaseUrl = local;
    s.updateBaseUrl = local;
    s.appDownloadUrl = local + QStringLiteral("/download/");
    s.webViewerBaseUrl = local + QStringLiteral("/viewer");
    s.toolCentralBaseUrl = QStringLiteral("https://www.mee.gov.cn");
    s.toolProvincePolicyBaseUrl = QStringLiteral("https://sthjt.jiangsu.gov.cn");
    s.toolProvinceLawBaseUrl = QStringLiteral("https://law.jsrd.gov.cn");
    return s;
}

QStringList Settings::keys() {
    QStringList k;
    for (const Field& f : kFields)
        k << QLatin1String(f.key);
    return k;
}

QString Settings::value(const QString& key) const {
    for (const Field& f : kFields)
        if (key == QLatin1String(f.key))
            return this->*f.member;
    return {};
}

bool Settings::setValue(const QString& key, const QString& value) {
    for (const Field& f : kFields) {
        if (key == QLatin1String(f.key)) {
            // Kept as written: a trailing "/" may belong to the address (a download page); it is dropped only
            // where a path is appended (withPath).
            this->*f.member = value.trimmed();
            return true;
        }
    }
    return false;
}

// An unreadable file fills error but doesn't end the load: the environment still applies and
// usable settings come back. On success error is left untouched, so the caller should pass in an
// empty string.
Settings Settings::load(const QString& configFile, const QProcessEnvironment& env, QString* error) {
    Settings s = defaults();
    if (!configFile.isEmpty()) {
        if (!QFileInfo(configFile).isReadable()) {
            if (error)
                *error = QStringLiteral("Config file not readable: ") + configFile;
        } else {
            QSettings ini(configFile, QSettings::IniFormat);
            for (const Field& f : kFields) {
                const QString key = QLatin1String(f.key);
                if (ini.contains(key))
                    s.setValue(key, ini.value(key).toString());
            }
        }
    }
    for (const Field& f : kFields) {
        const QString var = QStringLiteral("VELMORA_") + QString::fromLatin1(f.key).toUpper();
        // Presence decides, not content: a variable set to nothing replaces the address with an
        // empty one.
        if (env.contains(var))
            s.setValue(QLatin1String(f.key), env.value(var));
    }
    return s;
}

const Settings& Settings::current() {
    return currentSettings();
}

void Settings::setCurrent(const Settings& settings) {
    currentSettings() = settings;
}

QString Settings::withPath(const QString& base, const QString& path) {
    return trimSlash(base) + path;
}

QString Settings::accountServiceUrl() const {
    return withPath(accountBaseUrl, QStringLiteral("/service_app_3/api"));
}

QString Settings::chatCompletionsUrl() const {
    return withPath(chatBaseUrl, QStringLiteral("/v1/chat/completions"));
}

QString Settings::productServiceUrl() const {
    return withPath(productBaseUrl, QStringLiteral("/harvane/product_api"));
}

} // namespace velmora
