// The service as operators run it beyond one machine: PostgreSQL, two instances of the real executable on one
// shared data folder, and nginx in front with the deployment folder's configuration (TLS, balancing). The client's
// own session manager and service calls go through nginx, and what one instance was told the other knows.
#include "providers/auth_provider.h"
#include "services/api_service.h"
#include "services/http_client.h"
#include "support/pg_database.h"
#include "utils/settings.h"
#include "utils/wait_for.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <QUuid>

#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString kPhone = QStringLiteral("13800000000"); // the demo login
const QString kPassword = QStringLiteral("velmora123");

// Binding to port 0 makes the system pick a free port. The probe closes on return, so the process
// that is given the number can bind it.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Waits until something accepts connections on the port, or the process ends. Each of the 200
// rounds takes up to 100 ms to connect and 50 ms of pause, so the loop gives up after about 30
// seconds. The caller must have started the process already.
bool waitForPort(int port, QProcess& process) {
    // A process that is still starting is not yet Running, and the loop below would end at once
    // without this wait.
    process.waitForStarted(10000);
    for (int i = 0; i < 200 && process.state() == QProcess::Running; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (socket.waitForConnected(100))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Runs a program to its end, for at most two minutes, and returns its output and error text
// together. A failing exit code only logs a warning, so callers have to check the text or the
// files that the program should have made.
QString run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    p.waitForFinished(120000);
    const QString output = QString::fromUtf8(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), qPrintable(output));
    return output;
}

} // namespace

// The database, both instances and nginx are started once and shared by all the tests, which run
// in the order they are declared. The instance logs keep growing from test to test, so request
// counts are either compared with an earlier count or rely on what ran before.
class TestScaleOut : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Members are destroyed in reverse order, so the processes and the database go before the
    // folder that holds their files.
    std::unique_ptr<TestDatabase> database;
    QProcess instances[2];
    QProcess nginx;
    int instancePorts[2] = {0, 0};
    int frontPort = 0;           // nginx as deployed: TLS, both instances
    int pinnedPorts[2] = {0, 0}; // nginx to one instance each, to tell them apart
    QTemporaryDir prefs;

    // The range is reserved for documentation, so it belongs to no real client. The last part is
    // 10 for the first instance and 11 for the second, which lets a log line show which door a
    // request came through.
    static QString pinnedClient(int i) { return QStringLiteral("198.51.100.%1").arg(10 + i); }
    QString front() const { return QStringLiteral("https://127.0.0.1:%1").arg(frontPort); }
    QString pinned(int i) const { return QStringLiteral("http://127.0.0.1:%1").arg(pinnedPorts[i]); }
    // Replaces the current settings as a whole. Providers and ApiService objects that already
    // exist follow the new address on their next call, which is how the tests move one session
    // from instance to instance.
    static void useService(const QString& base) {
        Settings s = Settings::defaults();
        s.accountBaseUrl = base;
        Settings::setCurrent(s);
    }
    // Random file and service names give each provider an empty store, so no session or password
    // is carried over from another test.
    std::unique_ptr<AuthProvider> provider() {
        return std::make_unique<AuthProvider>(
            std::make_unique<PreferenceStore>(prefs.filePath(QUuid::createUuid().toString() + ".ini")),
            std::make_unique<CredentialStore>("VELMORA-scale-" + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    }
    // Request lines an instance logged for a path.
    int served(int i, const QString& path) {
        // Counts occurrences in the whole log since the instance started, reading the file afresh
        // at each call.
        QFile log(dir.filePath(QStringLiteral("instance%1.log").arg(i)));
        log.open(QIODevice::ReadOnly);
        return int(QString::fromUtf8(log.readAll()).count(path));
    }

    // nginx with the deployment folder's configuration, its addresses and certificate replaced by the test's.
    QString nginxConfig(const QString& cert, const QString& key) {
        QFile deployed(QStringLiteral(VELMORA_SOURCE_DIR "/deploy/nginx/velmora.conf"));
        // The empty result tells initTestCase that the deployed file could not be read.
        if (!deployed.open(QIODevice::ReadOnly))
            return {};
        QString site = QString::fromUtf8(deployed.readAll());
        // These are literal replacements: if the deployed file words one of these strings
        // differently, it stays as it is and no error is raised here.
        site.replace("127.0.0.1:8461", QStringLiteral("127.0.0.1:%1").arg(instancePorts[0]));
        site.replace("127.0.0.1:8462", QStringLiteral("127.0.0.1:%1").arg(instancePorts[1]));
        site.replace("/etc/ssl/velmora/fullchain.pem", cert);
        site.replace("/etc/ssl/velmora/privkey.pem", key);
        // Loopback only, on free ports; no plain-HTTP redirect.
        site.remove(QRegularExpression(QStringLiteral("\\n\\s*listen \\[::\\]:[^\\n]*")));
        site.replace("listen 443 ssl http2;", QStringLiteral("listen 127.0.0.1:%1 ssl http2;").arg(frontPort));
        // This port is not remembered, since no test connects to it.
        site.replace("listen 80;", QStringLiteral("listen 127.0.0.1:%1;").arg(freePort()));
        // With "daemon off" nginx stays the direct child of its QProcess, so its state can be
        // watched and terminate() reaches it.
        QString conf = QStringLiteral("daemon off;\nworker_processes 2;\npid %1/nginx.pid;\nerror_log %1/nginx.err;\n")
                           .arg(dir.path());
        // Started as root, nginx would run its workers as an unprivileged user, who cannot enter
        // the temporary folder because it is open to its owner only.
        if (geteuid() == 0)
            conf += "user root;\n";
        conf += "events { worker_connections 512; }\nhttp {\n  access_log off;\n";
        // Gives nginx writable places for its temporary files in the test's folder instead of its
        // built-in paths; the first round yields "client_body_temp_path <folder>/client_body;".
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += QStringLiteral("  %1_temp_path %2/%1;\n").arg(temp, dir.path());
        // The deployed text holds server-level configuration, so it goes inside the http block
        // opened above.
        conf += site;
        // The pinned doors stand for clients elsewhere: each names its own client address, as nginx would for a
        // client that connects from that address.
        for (int i = 0; i < 2; ++i)
            conf += QStringLiteral("server { listen 127.0.0.1:%1; location / { proxy_pass http://127.0.0.1:%2; "
                                   "proxy_set_header X-Forwarded-For %3; } }\n")
                        .arg(pinnedPorts[i])
                        .arg(instancePorts[i])
                        .arg(pinnedClient(i));
        // Closes the http block.
        return conf + "}\n";
    }

  private slots:
    void initTestCase() {
        // A skip in initTestCase skips every test of the class.
        if (!TestDatabase::postgres())
            QSKIP("needs the PostgreSQL test cluster (VELMORA_TEST_STORE=postgresql)");
        database = std::make_unique<TestDatabase>(std::string());
        const QString db = QString::fromStdString(database->location());
        const QString data = dir.filePath("data");
        // Fills the database and the data folder before an instance opens them. run() does not
        // fail by itself, so the expected text in the output is the check.
        QVERIFY(run(VELMORA_SERVER, {"demo", "--db", db, "--data", data}).contains("demo login"));

        // Both instances are started before either is waited for, so they come up side by side on
        // the same database and data folder.
        for (int i = 0; i < 2; ++i) {
            instancePorts[i] = freePort();
            pinnedPorts[i] = freePort();
            instances[i].setProcessChannelMode(QProcess::MergedChannels);
            // Output goes to a file that served() can read while the instance is running, and
            // error text lands there too because the channels are merged.
            instances[i].setStandardOutputFile(dir.filePath(QStringLiteral("instance%1.log").arg(i)));
            // nginx reaches the instances from the loopback address, so this is the proxy whose
            // X-Forwarded-For they accept; sessionIsShared checks the logged result. The
            // connection limit is raised because many requests arrive from few addresses.
            instances[i].start(VELMORA_SERVER, {"serve", "--db", db, "--data", data, "--listen",
                                                QStringLiteral("127.0.0.1:%1").arg(instancePorts[i]), "--trusted-proxy",
                                                "127.0.0.1", "--max-connections-per-address", "1000"});
        }
        for (int i = 0; i < 2; ++i) {
            QFile log(dir.filePath(QStringLiteral("instance%1.log").arg(i)));
            // If an instance does not come up, its log becomes the failure message.
            QVERIFY2(waitForPort(instancePorts[i], instances[i]),
                     qPrintable(log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString()));
        }

        const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
        // The front is addressed by IP, so the certificate has to name that IP as an alternative
        // name for the client's host check to pass.
        run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        const QList<QSslCertificate> trusted = QSslCertificate::fromPath(cert);
        // A failed openssl run has only logged a warning so far; a missing or unreadable
        // certificate stops the set-up here.
        QCOMPARE(trusted.size(), 1);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adding the certificate to the process-wide default lets the client's connections accept
        // it with verification still on. This has to come before the first request through the
        // front.
        tls.addCaCertificates(trusted);
        QSslConfiguration::setDefaultConfiguration(tls);

        frontPort = freePort();
        // nginxConfig writes the instance, pinned and front ports into the text, so they must all
        // be chosen by now.
        const QString conf = nginxConfig(cert, key);
        QVERIFY(!conf.isEmpty());
        QFile file(dir.filePath("nginx.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(conf.toUtf8());
        // Closing writes out the buffered text before nginx reads the file.
        file.close();
        nginx.setProcessChannelMode(QProcess::MergedChannels);
        // "-e" sets the error log for the time before the configuration has been read, when the
        // built-in path would be used otherwise.
        nginx.start(VELMORA_NGINX,
                    {"-p", dir.path(), "-c", dir.filePath("nginx.conf"), "-e", dir.filePath("nginx.err")});
        QVERIFY2(waitForPort(frontPort, nginx), qPrintable(QString::fromUtf8(nginx.readAll())));
        for (int i = 0; i < 2; ++i)
            QVERIFY(waitForPort(pinnedPorts[i], nginx));
    }
    void cleanupTestCase() {
        Settings::setCurrent(Settings::defaults());
        // nginx goes first, so nothing is forwarded to an instance that is stopping. A process
        // that was not started or has already ended is passed over.
        for (QProcess* p : {&nginx, &instances[0], &instances[1]}) {
            if (p->state() != QProcess::NotRunning) {
                // Asks politely and allows five seconds before killing; the last wait collects the
                // ended process.
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(2000);
            }
        }
    }

    // Through the deployed front (TLS, balanced): signing in and the calls after it, served by both instances.
    void clientThroughTheFront() {
        useService(front());
        auto auth = provider();
        velmora::waitFor(auth->login(kPhone, kPassword));
        QVERIFY2(auth->isAuthenticated(), qPrintable(auth->errorMessage()));
        ApiService api(auth->token());
        // Six rounds of two calls each, after the sign-in, give the balancer enough requests to
        // use both instances.
        for (int i = 0; i < 6; ++i) {
            velmora::waitFor(auth->fetchUserInfo());
            QVERIFY2(auth->isAuthenticated() && !auth->error(), qPrintable(auth->errorMessage()));
            const FileListing listing =
                velmora::waitFor(api.listFileEntries(QStringLiteral("环保手续"), QString())).read();
            QVERIFY(!listing.entries.isEmpty());
        }
        // The calls are spread over both instances.
        QVERIFY(served(0, "/service_app_3/api/") > 0);
        QVERIFY(served(1, "/service_app_3/api/") > 0);
        // Six listings in total, whichever instance answered, mean that none was lost or sent
        // twice. This relies on no earlier test having listed files.
        QCOMPARE(served(0, "/list_files.php") + served(1, "/list_files.php"), 6);
        velmora::waitFor(auth->logout());
    }

    // A session made through one instance works on the other, and its end through the other ends it on the first.
    void sessionIsShared() {
        useService(pinned(0));
        auto auth = provider();
        velmora::waitFor(auth->login(kPhone, kPassword));
        QVERIFY2(auth->isAuthenticated(), qPrintable(auth->errorMessage()));
        // The log may already hold such requests from the test before, so the check below looks
        // for exactly one more.
        const int before = served(1, "/get_user_info.php");
        // The provider keeps its token and only the address changes, so the second instance has to
        // recognise a session it did not create.
        useService(pinned(1));
        velmora::waitFor(auth->fetchUserInfo());
        QVERIFY2(auth->isAuthenticated() && !auth->error(), qPrintable(auth->errorMessage()));
        QCOMPARE(served(1, "/get_user_info.php"), before + 1);
        // Each instance counted the client nginx named, not nginx.
        QVERIFY(served(0, "/login.php 200 ok address=" + pinnedClient(0)) > 0);
        QVERIFY(served(1, "/get_user_info.php 200 ok address=" + pinnedClient(1)) > 0);
        // Copied before the logout, so that the ended token can still be presented to the first
        // instance.
        const std::optional<QString> token = auth->token();
        velmora::waitFor(auth->logout());
        useService(pinned(0));
        ApiService stale(token);
        QVERIFY_THROWS_EXCEPTION(std::exception, velmora::waitFor(stale.getUserInfo()));
    }

    // An upload through one instance is listed by the other at once, although the other had the listing cached.
    void uploadIsListedByTheOther() {
        useService(pinned(1));
        auto auth = provider();
        velmora::waitFor(auth->login(kPhone, kPassword));
        QVERIFY(auth->isAuthenticated());
        ApiService api(auth->token());
        // Lists through whichever instance is current at the time of the call.
        auto names = [&] {
            QStringList out;
            for (const FileListItem& item :
                 velmora::waitFor(api.listFileEntries(QStringLiteral("环保手续"), QString())).read().entries)
                out << item.name;
            return out;
        };
        // This first listing is what makes the second instance cache the folder; without it the
        // check after the upload would not show that an old listing is dropped.
        const QStringList cached = names();
        QVERIFY(!cached.contains("scale-out.pdf"));

        QFile upload(dir.filePath("scale-out.pdf"));
        QVERIFY(upload.open(QIODevice::WriteOnly));
        // 307,200 equal bytes, compared in full after the download.
        upload.write(QByteArray(300 * 1024, 'v'));
        upload.close();
        useService(pinned(0));
        velmora::waitFor(api.uploadFile(QStringLiteral("环保手续"), upload.fileName(), QString(), QString()));

        useService(pinned(1));
        const QStringList after = names();
        QVERIFY2(after.contains("scale-out.pdf"), qPrintable(after.join(',')));
        // Exactly one more entry: the upload neither appears twice nor displaces another file.
        QCOMPARE(after.size(), cached.size() + 1);
        // This is the class's only upload, so the totals of 1 and 0 show which instance took it.
        QCOMPARE(served(0, "/upload_file.php"), 1);
        QCOMPARE(served(1, "/upload_file.php"), 0);
        // And its bytes come whole from the shared folder through the other instance.
        qint64 id = -1;
        for (const FileListItem& item :
             velmora::waitFor(api.listFileEntries(QStringLiteral("环保手续"), QString())).read().entries)
            if (item.name == "scale-out.pdf")
                id = item.id.value_or(-1);
        // The second instance is still the current one. No headers are passed, so the URL has to
        // carry all that the download needs.
        const HttpResponse download =
            velmora::waitFor(HttpClient::send(api.fileDownloadUrl(id), "GET", {}, {}, std::chrono::seconds(30)));
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, QByteArray(300 * 1024, 'v'));
        velmora::waitFor(auth->logout());
    }

    // Failures counted on one instance lock the account on the other.
    void lockoutIsShared() {
        // This test comes last because it leaves the account that the others sign in with locked.
        useService(pinned(0));
        auto auth = provider();
        for (int i = 0; i < 6; ++i) {
            velmora::waitFor(auth->login(kPhone, QStringLiteral("wrong password")));
            QVERIFY(!auth->isAuthenticated());
        }
        useService(pinned(1));
        // The password is right this time, so the refusal has to come from the failures counted on
        // the first instance; the message confirms it.
        velmora::waitFor(auth->login(kPhone, kPassword));
        QVERIFY(!auth->isAuthenticated());
        QVERIFY2(auth->errorMessage().contains(QStringLiteral("尝试次数过多")), qPrintable(auth->errorMessage()));
    }
};

QTEST_GUILESS_MAIN(TestScaleOut)
#include "tst_scale_out.moc"
