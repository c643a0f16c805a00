// The window's snack bar messages: queued in order, each shown for its time, each with its own action; a failure
// asked for in the same turn as a success is shown, not replaced.
#include "widgets/snack_bar_hub.h"

#include <QSignalSpy>
#include <QtTest>

using namespace velmora;

class TestSnackBarHub : public QObject {
    Q_OBJECT

    SnackBarHub& hub = *SnackBarHub::instance();

  private slots:
    void init() { hub.clear(); }

    void messagesTakeTurns() {
        hub.show(QStringLiteral("刷新失败: 网络错误"), 150, QStringLiteral("error"));
        hub.show(QStringLiteral("文件上传成功"), 150, QStringLiteral("success"));
        QVERIFY(hub.showing());
        QCOMPARE(hub.text(), QStringLiteral("刷新失败: 网络错误"));
        QCOMPARE(hub.tone(), QStringLiteral("error"));
        QCOMPARE(hub.queued(), 1);
        // Each for its own time, then the next.
        QTRY_COMPARE_WITH_TIMEOUT(hub.text(), QStringLiteral("文件上传成功"), 2000);
        QCOMPARE(hub.tone(), QStringLiteral("success"));
        QTRY_VERIFY_WITH_TIMEOUT(!hub.showing(), 2000);
        QCOMPARE(hub.text(), QString());
    }

    void actionsBelongToTheirMessage() {
        QStringList ran;
        hub.showWithAction(QStringLiteral("下载完成: a.pdf"), 5000, QStringLiteral("info"), QStringLiteral("打开"),
                           [&] { ran << "a"; });
        hub.showWithAction(QStringLiteral("下载完成: b.pdf"), 5000, QStringLiteral("info"), QStringLiteral("打开"),
                           [&] { ran << "b"; });
        QCOMPARE(hub.actionText(), QStringLiteral("打开"));
        hub.runAction();
        QCOMPARE(ran, QStringList{"a"});
        // Pressing the button ends that message: the next one is shown with its own action.
        QCOMPARE(hub.text(), QStringLiteral("下载完成: b.pdf"));
        hub.dismiss();
        QVERIFY(!hub.showing());
        hub.runAction(); // nothing shown: nothing runs
        QCOMPARE(ran, QStringList{"a"});
    }

    // The same words with another action (the same file name downloaded in two folders) is a message of its own;
    // a press meant for one message never runs the next one's action.
    void sameWordsOtherAction() {
        QStringList ran;
        hub.showWithAction(QStringLiteral("下载完成: 报告.pdf"), 5000, QStringLiteral("info"), QStringLiteral("打开"),
                           [&] { ran << "A"; });
        const int first = hub.serial();
        hub.showWithAction(QStringLiteral("下载完成: 报告.pdf"), 5000, QStringLiteral("info"), QStringLiteral("打开"),
                           [&] { ran << "B"; });
        QCOMPARE(hub.queued(), 1);
        hub.dismiss(); // its time is up as the press arrives
        hub.runAction(first);
        QCOMPARE(ran, QStringList{});
        hub.runAction(hub.serial());
        QCOMPARE(ran, QStringList{"B"});
    }

    void repeatsAndBurstsAreBounded() {
        QSignalSpy asked(&hub, &SnackBarHub::showRequested);
        hub.show(QStringLiteral("刷新失败"), 5000, QStringLiteral("error"));
        hub.show(QStringLiteral("刷新失败"), 5000, QStringLiteral("error"));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(hub.queued(), 0); // the same message while it is shown adds nothing
        for (int i = 0; i < 10; ++i)
            hub.show(QStringLiteral("消息 %1").arg(i), 5000, QStringLiteral("info"));
        QCOMPARE(hub.queued(), 4); // the newest ones wait
        hub.dismiss();
        QCOMPARE(hub.text(), QStringLiteral("消息 6"));
        // A burst does not push out a failure that waits.
        hub.clear();
        hub.show(QStringLiteral("正在显示"), 5000, QStringLiteral("info"));
        hub.show(QStringLiteral("刷新失败"), 5000, QStringLiteral("error"));
        for (int i = 0; i < 6; ++i)
            hub.show(QStringLiteral("消息 %1").arg(i), 5000, QStringLiteral("info"));
        hub.dismiss();
        QCOMPARE(hub.text(), QStringLiteral("刷新失败"));
    }
};

QTEST_GUILESS_MAIN(TestSnackBarHub)
#include "tst_snack_bar_hub.moc"
