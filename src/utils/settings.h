#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace velmora {

// Every deployment address of the app. Built-in defaults point at the companion service on this machine; an INI
// file and VELMORA_* environment variables override them, in that order.
class Settings {
  public:
    QString accountBaseUrl;            // scheme and host
    QString chatBaseUrl;               // scheme, host and port
    QString productBaseUrl;            // scheme and host
    QString updateBaseUrl;             // scheme and host of the update service
    QString appDownloadUrl;            // the page that offers the newest installer
    QString webViewerBaseUrl;          // web viewer for archived files
    QString toolCentralBaseUrl;        // national regulator: document, rules and laws libraries
    QString toolProvincePolicyBaseUrl; // provincial environment department
    QString toolProvinceLawBaseUrl;    // provincial regulation library (may carry a port)

    static Settings defaults();
    // Reads configFile (when not empty) and then the environment over the defaults. Unreadable files are an error.
    static Settings load(const QString& configFile, const QProcessEnvironment& env, QString* error = nullptr);

    // The process-wide settings, set once by main (and by tests).
    static const Settings& current();
    static void setCurrent(const Settings& settings);

    // A base address with a fixed path appended: the base loses its trailing slashes first.
    static QString withPath(const QString& base, const QString& path);

    QString accountServiceUrl() const;  // with the fixed service path
    QString chatCompletionsUrl() const; // with the fixed endpoint path
    QString productServiceUrl() const;  // with the fixed service path

    static QStringList keys();
    QString value(const QString& key) const;
    bool setValue(const QString& key, const QString& value);
};

} // namespace velmora
