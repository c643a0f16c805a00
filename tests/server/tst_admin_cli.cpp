// The service's admin commands as an operator runs them: what they print, their exit codes, passwords read
// from standard input only.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

  private slots:
    void operatorSession() {
        QCOMPARE(run({"init"}).exitCode, 0);
        Result r = run({"add-enterprise", "--name", "绿源", "--auth-code", "LY-01"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("added enterprise"));
        // The same authorization code twice is refused with a message.
        r = run({"add-enterprise", "--name", "别家", "--auth-code", "LY-01"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("授权码已被使用"));

        r = run({"add-user", "--auth-code", "LY-01", "--phone", "13800000000", "--password-stdin"}, "stdin-pass-1\n");
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!r.out.contains("stdin-pass-1"));
        // Without --password-stdin the command refuses: a password never comes from the command line.
        r = run({"add-user", "--auth-code", "LY-01", "--phone", "13900000000", "--password", "visible"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("--password-stdin"));
        r = run({"set-password", "--phone", "13800000000", "--password-stdin"}, "short\n");
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("密码长度至少为6位"));

        QCOMPARE(
            run({"add-device", "--auth-code", "LY-01", "--machine-id", "M1", "--sensor-id", "S1", "--name", "排口"})
                .exitCode,
            0);
        QFile csv(dir.filePath("r.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("machine_id,sensor_id,time,value,state\nM1,S1,2026-12-01 08:00:00,12.5,on\nM1,S1,1796000000,13,\n");
        csv.close();
        r = run({"ingest", dir.filePath("r.csv")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("ingested 2 lines"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("M9,S9,1,2\n");
        csv.close();
        r = run({"ingest", dir.filePath("r.csv")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("设备不存在"));

        r = run({"set-update", "--version-code", "47", "--text", "新版本"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(run({"codes"}).out, QString());
        QCOMPARE(run({"frobnicate"}).exitCode, 2);
    }

    void demoPrintsItsLogin() {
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
