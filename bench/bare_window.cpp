// A bare Material window that reports its first frame like velmora --quit-after-first-frame (bench/startup measures
// the peak memory of both from outside).
// It is set up like the app (Material style, the "SHS" font family, native text rendering) and shows one word, so
// the comparison measures what the app adds on top of the toolkit and its look.
#include "utils/start_clock.h"

#include <cstdio>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char* argv[]) {
    const velmora::StartClock sinceStart;
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont::insertSubstitution(QStringLiteral("SHS"), QStringLiteral("Noto Sans CJK SC"));
    QGuiApplication::setFont(QFont(QStringLiteral("SHS")));
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/BareWindow/BareWindow.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    // Taken on the render thread as the frame is swapped, as velmora does.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&sinceStart] {
            const long long ms = sinceStart.elapsedMs();
            QMetaObject::invokeMethod(
                qApp,
                [ms] {
                    std::printf("first_frame_ms=%lld\n", ms);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    return app.exec();
}
