// Desktop notifications: the fixed-size texts of a Windows message, and on Windows the notification-area icon: it
// is there while the notifier lives, and a click on the message runs the latest message's activation only.
#include "desktop_notifier.h"

#include <memory>
#include <QtTest>
#ifdef Q_OS_WIN
#include <windows.h>
// The shell's declarations need the Windows ones first.
#include <shellapi.h>
#endif

using namespace velmora;

namespace {
#ifdef Q_OS_WIN
HWND notifierWindow() {
    return FindWindowW(DesktopNotifier::windowClassName(), nullptr);
}

// What the shell sends the window when something happens to icon `icon`.
void iconEvent(HWND window, UINT event, UINT icon = 1) {
    SendMessageW(window, WM_APP + 1, 0, MAKELPARAM(event, icon));
}

// True when the shell has the notifier's icon (only an icon it has can be changed).
bool shellHasIcon(HWND window) {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, L"VELMORA");
    return Shell_NotifyIconW(NIM_MODIFY, &data);
}
#endif
} // namespace

class TestDesktopNotifier : public QObject {
    Q_OBJECT

  private slots:
    void fitted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("units");
        QTest::addColumn<QString>("expected");
        const QString ellipsis(QChar(0x2026));
        QTest::newRow("shorter") << QStringLiteral("设备状态变化") << 63 << QStringLiteral("设备状态变化");
        QTest::newRow("exactly the room") << QString(63, u'a') << 63 << QString(63, u'a');
        QTest::newRow("cut, with an ellipsis") << QString(70, u'a') << 63 << QString(62, u'a') + ellipsis;
        // A character of two units is kept whole or left out whole.
        QTest::newRow("pair at the cut") << QString(61, u'a') + QStringLiteral("😀bbb") << 63
                                         << QString(61, u'a') + ellipsis;
        QTest::newRow("pair before the cut")
            << QString(60, u'a') + QStringLiteral("😀bbb") << 63 << QString(60, u'a') + QStringLiteral("😀") + ellipsis;
        QTest::newRow("no room") << QStringLiteral("abc") << 0 << QString();
        // An alert's time, its last line, stays; the names before it are cut.
        const QString time = QStringLiteral("\n2026-12-18 10:00");
        QTest::newRow("last line kept") << QString(300, u'a') + time << 255 << QString(237, u'a') + ellipsis + time;
        QTest::newRow("last line too long to keep") << QStringLiteral("ab\n") + QString(300, u'c') << 63
                                                    << QStringLiteral("ab\n") + QString(59, u'c') + ellipsis;
    }
    void fitted() {
        QFETCH(QString, text);
        QFETCH(int, units);
        QFETCH(QString, expected);
        const QString got = DesktopNotifier::fitted(text, units);
        QCOMPARE(got, expected);
        QVERIFY(got.size() <= units);
    }

#ifdef Q_OS_WIN
    void clickRunsTheLatestActivation() {
        DesktopNotifier notifier;
        int first = 0;
        int second = 0;
        notifier.show(QStringLiteral("设备状态变化"), QStringLiteral("1号排口：正常 → 停止"), [&] { ++first; });
        const HWND window = notifierWindow();
        QVERIFY(window);
        QVERIFY(shellHasIcon(window));

        iconEvent(window, NIN_BALLOONUSERCLICK);
        QTRY_COMPARE(first, 1);

        notifier.show(QStringLiteral("设备状态变化"), QStringLiteral("2号排口：停止 → 正常"), [&] { ++second; });
        iconEvent(window, NIN_BALLOONUSERCLICK);
        QTRY_COMPARE(second, 1);
        QCOMPARE(first, 1);

        // A click on the icon itself (mouse or keyboard), a message that timed out, and another icon's click
        // activate nothing.
        for (const UINT event : {UINT(NIN_SELECT), UINT(NIN_KEYSELECT), UINT(NIN_BALLOONTIMEOUT)})
            iconEvent(window, event);
        iconEvent(window, NIN_BALLOONUSERCLICK, 2);
        QTest::qWait(100);
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
    }

    void noActivationOnceTheNotifierIsGone() {
        int activated = 0;
        auto notifier = std::make_unique<DesktopNotifier>();
        notifier->show(QStringLiteral("设备状态变化"), QStringLiteral("1号排口：正常 → 停止"), [&] { ++activated; });
        iconEvent(notifierWindow(), NIN_BALLOONUSERCLICK);
        notifier.reset();
        QTest::qWait(100);
        QCOMPARE(activated, 0);
    }

    // Explorer made again (it restarted) has none of the old icons: the notifier adds its own again.
    void iconComesBackWithTheTaskbar() {
        DesktopNotifier notifier;
        notifier.show(QStringLiteral("设备状态变化"), QStringLiteral("1号排口：正常 → 停止"), [] {});
        const HWND window = notifierWindow();
        QVERIFY(window);
        NOTIFYICONDATAW data = {};
        data.cbSize = sizeof(data);
        data.hWnd = window;
        data.uID = 1;
        QVERIFY(Shell_NotifyIconW(NIM_DELETE, &data));
        QVERIFY(!shellHasIcon(window));
        SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        QVERIFY(shellHasIcon(window));
    }

    void iconGoesWithTheNotifier() {
        HWND window = nullptr;
        {
            DesktopNotifier notifier;
            QVERIFY(!notifierWindow());
            notifier.show(QStringLiteral("设备状态变化"), QStringLiteral("1号排口：正常 → 离线"), [] {});
            window = notifierWindow();
            QVERIFY(window);
            QVERIFY(shellHasIcon(window));
        }
        QVERIFY(!notifierWindow());
        QVERIFY(!shellHasIcon(window));
    }
#endif
};

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"
