// The real executable, offscreen, against a scripted account service: console lines and requests in order for
// the four ways a start can go. Auto-login must finish before the first route is generated.
#include "providers/auth_provider.h"
#include "support/test_server.h"
#include "utils/wait_for.h"

#include <qcoro/qcorotask.h>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

// Each test prepares preferences and credentials, runs the program once up to its first frame, and
// then compares its output with the requests that the scripted server received.
class TestStartup : public QObject {
    Q_OBJECT

    const QString service = QStringLiteral("VELMORA-startup-test");
    // Built from the name above, which must therefore be declared first. start() gives the same
    // name to the program, so both processes use the same stored credentials.
    CredentialStore credentials{service};

    // An exit code of -1 with no lines means that the program could not be started.
    struct Run {
        QStringList lines;
        int exitCode = -1;
    };

    Run start(const QString& home, const QString& baseUrl) {
        QProcess process;
        // Starts from the test's own environment, so that library paths and the like still reach
        // the program, and changes only what follows.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        // If set, this variable would take precedence over HOME, and the program would not find
        // the preferences that writePrefs puts below it.
        env.remove("XDG_CONFIG_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELMORA_ACCOUNT_BASE_URL", baseUrl);
        // Update requests go to the scripted server as well, so they can appear among the recorded
        // paths.
        env.insert("VELMORA_UPDATE_BASE_URL", baseUrl);
        env.insert("VELMORA_CREDENTIAL_SERVICE", service);
        process.setProcessEnvironment(env);
        process.start(VELMORA_EXECUTABLE, {"--quit-after-first-frame"});
        if (!process.waitForStarted())
            return {};
        // Waits up to 60 seconds by polling. qWait keeps this process's event loop running, which
        // the scripted server needs to answer; a blocking waitForFinished would leave the program
        // without replies.
        QDeadlineTimer deadline(60000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        Run run;
        run.exitCode = process.exitCode();
        // Windows ends console lines with "\r\n".
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).remove('\r').split('\n', Qt::SkipEmptyParts);
        return run;
    }

    // The app's preferences: an INI file below HOME on Linux; on Windows the user's registry, which HOME does not
    // move (under Wine the throw-away Wine user's; each test clears it).
    void writePrefs(const QString& home, const QString& phone) {
#ifdef Q_OS_WIN
        Q_UNUSED(home)
        QSettings prefs(QStringLiteral("Quorlet"), QStringLiteral("VELMORA"));
#else
        // The folder and file names must be the ones QSettings derives from the program's
        // organisation and application names, or it would start with empty preferences.
        QSettings prefs(home + "/.config/Quorlet/VELMORA.conf", QSettings::IniFormat);
#endif
        prefs.setValue("user_phonenum", phone);
        // The user record is stored as JSON text, with the phone number filled in at both places.
        prefs.setValue("user_info",
                       QStringLiteral(R"({"phonenum":"%1","enterprise":null,"displayName":"%1"})").arg(phone));
        // Writes the values out before the program is started and reads them.
        prefs.sync();
    }

    // The lines of the start-up sequence, up to the first route (the home screen's own work follows it).
    static QStringList sequence(const Run& run) {
        // The route line itself is included. If it is missing, all the lines are returned, so the
        // failed comparison shows the whole output.
        QStringList lines;
        for (const QString& line : run.lines) {
            lines << line;
            if (line.startsWith("Routing to: "))
                break;
        }
        return lines;
    }

  private slots:
    // The credential store does not move with HOME, so a token left behind would make emptyStore
    // or another test begin signed in.
    void cleanup() {
        velmora::waitFor(credentials.remove(AuthProvider::kSessionToken));
        velmora::waitFor(credentials.remove(AuthProvider::kUserPassword));
#ifdef Q_OS_WIN
        QSettings(QStringLiteral("Quorlet"), QStringLiteral("VELMORA")).clear();
#endif
    }

    void emptyStore() {
        QTemporaryDir home;
        TestServer server;
        const Run run = start(home.path(), server.baseUrl());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(sequence(run),
                 (QStringList{"AutoLogin/Refresh: No stored credentials (phone & password) to refresh session.",
                              "Routing to: /"}));
        // The frame line is no part of the compared sequence, so it is checked separately and must
        // appear exactly once.
        QVERIFY(run.lines.filter("first_frame_ms=").size() == 1);
        // Only the two session calls are ruled out; other requests, such as one for updates, may
        // still arrive.
        QVERIFY(!server.requestedPaths().contains("/service_app_3/api/refresh_session.php"));
        QVERIFY(!server.requestedPaths().contains("/service_app_3/api/get_user_info.php"));
    }

    void storedTokenAccepted() {
        QTemporaryDir home;
        TestServer server;
        writePrefs(home.path(), "13800000000");
        velmora::waitFor(credentials.write(AuthProvider::kSessionToken, "start-token-1"));
        server.on("/service_app_3/api/get_user_info.php",
                  ScriptedResponse::ok(QJsonObject{{"userInfo", QJsonObject{{"phonenum", "13800000000"}}}}));
        const Run run = start(home.path(), server.baseUrl());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(sequence(run), (QStringList{"FetchUserInfo: User info updated successfully.",
                                             "AutoLogin: Session token validated successfully.", "Routing to: /"}));
        // value(0) gives an empty string if no request came, so the test fails here before the
        // first request is read below.
        QCOMPARE(server.requestedPaths().value(0), QStringLiteral("/service_app_3/api/get_user_info.php"));
        QCOMPARE(server.requests()[0].header("authorization"), QByteArray("Bearer start-token-1"));
    }

    void storedTokenRejectedPasswordRemembered() {
        QTemporaryDir home;
        TestServer server;
        writePrefs(home.path(), "13800000000");
        velmora::waitFor(credentials.write(AuthProvider::kSessionToken, "start-token-1"));
        velmora::waitFor(credentials.write(AuthProvider::kUserPassword, "start-password"));
        // The 401 is what sends the program on to the remembered password; serviceUnreachable
        // shows that a failed connection does not.
        server.on("/service_app_3/api/get_user_info.php", ScriptedResponse::json("{}", 401));
        server.on("/service_app_3/api/refresh_session.php",
                  ScriptedResponse::ok(QJsonObject{{"sessionToken", "start-token-2"},
                                                   {"userInfo", QJsonObject{{"phonenum", "13800000000"}}}}));
        const Run run = start(home.path(), server.baseUrl());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(sequence(run),
                 (QStringList{"FetchUserInfo: AuthException - Session likely invalid. Attempting refresh.",
                              "AutoLogin/Refresh: Session refreshed successfully via password.",
                              "AutoLogin: Session token validated successfully.", "Routing to: /"}));
        // Only the first two requests are compared, because more may follow once the home screen
        // is up.
        QCOMPARE(server.requestedPaths().mid(0, 2),
                 (QStringList{"/service_app_3/api/get_user_info.php", "/service_app_3/api/refresh_session.php"}));
        // Read back from the shared store, which shows that the program saved the new token and
        // did not just use it.
        QCOMPARE(velmora::waitFor(credentials.read(AuthProvider::kSessionToken)),
                 std::optional<QString>("start-token-2"));
        // Looks at the whole output, not only the start-up lines, so that no token or password is
        // printed anywhere.
        for (const QString& line : run.lines)
            QVERIFY(!line.contains("start-token") && !line.contains("start-password"));
    }

    void serviceUnreachable() {
        QTemporaryDir home;
        writePrefs(home.path(), "13800000000");
        velmora::waitFor(credentials.write(AuthProvider::kSessionToken, "start-token-1"));
        // Nothing listens on this port, so the connection fails without an answer. The program
        // goes on with the stored token instead of treating it as rejected.
        const Run run = start(home.path(), QStringLiteral("http://127.0.0.1:%1").arg(TestServer::closedPort()));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(sequence(run), (QStringList{"FetchUserInfo: ApiException: 网络连接失败",
                                             "AutoLogin: Session token validated successfully.", "Routing to: /"}));
        // The stored session is kept for the next start.
        QCOMPARE(velmora::waitFor(credentials.read(AuthProvider::kSessionToken)),
                 std::optional<QString>("start-token-1"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
