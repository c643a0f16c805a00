// Deployment addresses: defaults, INI file, environment, and the fixed service paths.
#include "utils/settings.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;

// Checks how Settings settles an address: a built-in default gives way to the file's value, and
// that to the environment's. The results are mostly read through the URL builders, so one
// comparison covers both the source that won and the joining of base and path. The environment is
// passed in as an object, so the tests need not change the process's own.
class TestSettings : public QObject {
    Q_OBJECT
  private slots:
    void defaultsPointAtLocalService() {
        const Settings s = Settings::defaults();
        QVERIFY(s.accountBaseUrl.startsWith("http://127.0.0.1:"));
        QCOMPARE(s.accountServiceUrl(), s.accountBaseUrl + "/service_app_3/api");
        QCOMPARE(s.chatCompletionsUrl(), s.chatBaseUrl + "/v1/chat/completions");
        QCOMPARE(s.productServiceUrl(), s.productBaseUrl + "/harvane/product_api");
        // A key returned by keys() that has no default value fails here, with its name in the
        // output.
        for (const QString& key : Settings::keys())
            QVERIFY2(!s.value(key).isEmpty(), qPrintable(key));
    }

    void fileThenEnvironment() {
        QTemporaryDir dir;
        const QString path = dir.filePath("velmora.ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("account_base_url=https://acct.example/\nproduct_base_url=https://file.example\n"
                "tool_province_law_base_url=http://laws.example:8080\n"
                "app_download_url=https://x.example/download/\nupdate_base_url=https://up.example//\n");
        // Closing flushes the buffered text, so load() finds the whole file when it opens the
        // path.
        f.close();
        QProcessEnvironment env;
        // The product base is set in both places and the environment must win; the account base
        // comes from the file alone, the chat base from the environment alone.
        env.insert("VELMORA_PRODUCT_BASE_URL", "https://env.example");
        env.insert("VELMORA_CHAT_BASE_URL", "http://chat.example:9000");
        QString error;
        const Settings s = Settings::load(path, env, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(s.accountServiceUrl(), QStringLiteral("https://acct.example/service_app_3/api"));
        QCOMPARE(s.productServiceUrl(), QStringLiteral("https://env.example/harvane/product_api"));
        QCOMPARE(s.chatCompletionsUrl(), QStringLiteral("http://chat.example:9000/v1/chat/completions"));
        QCOMPARE(s.toolProvinceLawBaseUrl, QStringLiteral("http://laws.example:8080"));
        // A complete address keeps its trailing slash; a base loses it only where a path is appended.
        QCOMPARE(s.appDownloadUrl, QStringLiteral("https://x.example/download/"));
        // The base was given with two trailing slashes, and both must go before the path is
        // joined.
        QCOMPARE(Settings::withPath(s.updateBaseUrl, "/updateinfo.php?ver=1"),
                 QStringLiteral("https://up.example/updateinfo.php?ver=1"));
        // Set in neither source, so the default must survive the load.
        QCOMPARE(s.webViewerBaseUrl, Settings::defaults().webViewerBaseUrl);
    }

    void missingFileIsReported() {
        QString error;
        Settings::load("/nonexistent/velmora.ini", QProcessEnvironment(), &error);
        QVERIFY(error.contains("/nonexistent/velmora.ini"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
