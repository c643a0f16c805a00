// The service's admin commands as an operator runs them: what they print, their exit codes, passwords read
// from standard input only.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Runs the real server program as a child process, once for each command, and judges it by exit
// code, standard output and standard error. run() adds the same database and data folder to every
// call, so operatorSession is one continuous story whose steps build on what earlier commands
// stored and cannot be reordered. Exit code 1 means that the command was understood but its data
// refused; 2 means wrong usage. demoPrintsItsLogin has a folder and a process of its own and does
// not depend on that story.
class TestAdminCli : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    struct Result {
        int exitCode = -1;
        QString out;
        QString err;
    };

    Result run(const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        QStringList full = args;
        full << "--db" << dir.filePath("admin.db") << "--data" << dir.filePath("data");
        p.start(VELMORA_SERVER, full);
        p.write(input);
        // Marks the end of the input, so a command that reads standard input does not wait for
        // more.
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

  private slots:
    void operatorSession() {
        // Has to come first: the permission checks below look at the files it creates.
        QCOMPARE(run({"init"}).exitCode, 0);
        // The database and the data folder are the owner's alone.
        QCOMPARE(QFile::permissions(dir.filePath("admin.db")) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        // The mask leaves only the forbidden bits, so an empty set means that none of them is
        // granted.
        QCOMPARE(QFile::permissions(dir.filePath("data")) & (QFile::ReadOther | QFile::ExeOther), QFile::Permissions());

        // A generated authorization code is shown once, grouped for reading.
        Result r = run({"add-enterprise", "--name", "绿源"});
        QCOMPARE(r.exitCode, 0);
        // Four groups of four characters joined by dashes. The alphabet leaves out I, O, 0 and 1,
        // which are easily confused when read aloud or copied.
        const QRegularExpressionMatch generated =
            QRegularExpression("authorization code: ((?:[A-HJ-NP-Z2-9]{4}-){3}[A-HJ-NP-Z2-9]{4})").match(r.out);
        QVERIFY2(generated.hasMatch(), qPrintable(r.out));
        // Kept with its dashes and passed on exactly as printed, the way an operator would paste
        // it.
        const QString code = generated.captured(1);
        // A chosen code must be as strong; the same code twice is refused with a message.
        r = run({"add-enterprise", "--name", "别家", "--auth-code", "LY-01"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("授权码至少16位"));
        r = run({"add-enterprise", "--name", "别家", "--auth-code", code});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("授权码已被使用"));

        r = run({"add-user", "--auth-code", code, "--phone", "13800000000", "--password-stdin", "--holder"},
                "stdin-pass-1\n");
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!r.out.contains("stdin-pass-1"));
        QVERIFY(r.out.contains("account holder"));
        // Without --password-stdin the command refuses: a password never comes from the command line.
        r = run({"add-user", "--enterprise", "1", "--phone", "13900000000", "--password", "visible"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("--password-stdin"));
        // The line break is not part of the password: "short" counts 5 characters, one below the
        // minimum of 6.
        r = run({"set-password", "--phone", "13800000000", "--password-stdin"}, "short\n");
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("密码长度至少为6位"));
        // One user shows that the refused add-user above stored nothing.
        QVERIFY(run({"list-enterprises"}).out.contains("1 绿源 holder 13800000000, 1 users"));

        // Rotation: the old code no longer names the enterprise.
        r = run({"rotate-auth-code", "--enterprise", "1"});
        QCOMPARE(r.exitCode, 0);
        // The command prints the new code, and the old one must not appear beside it.
        QVERIFY(!r.out.contains(code));
        QVERIFY(run({"add-device", "--auth-code", code, "--machine-id", "M0", "--sensor-id", "S0", "--name", "x"})
                    .err.contains("企业授权码无效"));

        QCOMPARE(run({"add-device", "--enterprise", "1", "--machine-id", "M1", "--sensor-id", "S1", "--name", "排口"})
                     .exitCode,
                 0);
        r = run({"ingest-token", "--enterprise", "1"});
        QCOMPARE(r.exitCode, 0);
        // The token is 64 characters long once the line break at the end is trimmed.
        QCOMPARE(r.out.trimmed().size(), 64);
        const QString audit = run({"audit"}).out;
        // The audit log names each action but must hold neither the code nor the password used in
        // it.
        for (const char* action :
             {"admin-add-enterprise", "admin-add-user", "admin-rotate-auth-code", "admin-ingest-token"})
            QVERIFY2(audit.contains(action), action);
        QVERIFY(!audit.contains(code) && !audit.contains("stdin-pass-1"));
        QFile csv(dir.filePath("r.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // The two rows cover both ways to write a time, a date with a clock time and a plain
        // number, and a state that is given or left empty.
        csv.write("machine_id,sensor_id,time,value,state\nM1,S1,2026-12-01 08:00:00,12.5,on\nM1,S1,1796000000,13,\n");
        // Closing writes the buffered rows to disk before the child process reads the file.
        csv.close();
        r = run({"ingest", dir.filePath("r.csv")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("ingested 2 lines"));
        // Opening for writing empties the file, so the accepted rows are not sent again.
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("M9,S9,1,2\n");
        csv.close();
        r = run({"ingest", dir.filePath("r.csv")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("设备不存在"));

        r = run({"set-update", "--version-code", "47", "--text", "新版本"});
        QCOMPARE(r.exitCode, 0);
        // No code has been requested in this session, so the list is empty.
        QCOMPARE(run({"codes"}).out, QString());
        QCOMPARE(run({"frobnicate"}).exitCode, 2);
        // Both values must be refused before the service starts listening; otherwise the command
        // would keep running instead of returning.
        QCOMPARE(run({"serve", "--session-hours", "0"}).exitCode, 2);
        QCOMPARE(run({"serve", "--session-hours", "99999999999"}).exitCode, 2);
    }

    void demoPrintsItsLogin() {
        // A separate folder keeps the demo's data away from the database that operatorSession
        // counts on.
        QTemporaryDir demo;
        QProcess p;
        p.start(VELMORA_SERVER, {"demo", "--db", demo.filePath("d.db"), "--data", demo.filePath("data")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains("demo login: phone 13800000000"));
        QVERIFY(QDir(demo.filePath("data/files")).entryList(QDir::Files).size() >= 10);
        QVERIFY(QFile::exists(demo.filePath("data/images/scrubber.svg")));
    }
};

QTEST_GUILESS_MAIN(TestAdminCli)
#include "tst_admin_cli.moc"
