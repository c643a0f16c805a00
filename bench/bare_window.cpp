// A bare Material window that reports its first frame and peak memory like velmora --quit-after-first-frame.
// It is set up like the app (Material style, the "SHS" font family, native text rendering) and shows one word, so
// the comparison measures what the app adds on top of the toolkit and its look.
#include <cstdio>
#include <ctime>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <sys/resource.h>

// How long the process ran before main() (starting it, loading the program and its libraries), when bench/startup
// says when it started it (VELMORA_BENCH_START_NS, nanoseconds since the epoch); 0 otherwise.
static long long msBeforeMain() {
    bool ok = false;
    const long long startNs = qEnvironmentVariable("VELMORA_BENCH_START_NS").toLongLong(&ok);
    if (!ok)
        return 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec - startNs) / 1000000;
}

int main(int argc, char* argv[]) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    const long long beforeMain = msBeforeMain();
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
        [beforeMain, &sinceStart] {
            const long long ms = beforeMain + sinceStart.elapsed();
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            QMetaObject::invokeMethod(
                qApp,
                [ms, kb = usage.ru_maxrss] {
                    std::printf("first_frame_ms=%lld max_rss_kb=%ld\n", ms, kb);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    return app.exec();
}
