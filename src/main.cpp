// Start-up, strictly in order: toolkit, locale data, the one AuthProvider, auto-login awaited, then the interface.
#include "providers/auth_provider.h"
#include "screens/app_router.h"
#include "services/device_prefetch.h"
#include "utils/console_log.h"
#include "utils/settings.h"
#include "utils/start_clock.h"
#include "utils/wait_for.h"
#include "widgets/app_setup.h"

#include <memory>
#include <QCommandLineParser>
#include <qcoro/qcorotask.h>
#include <QGuiApplication>
#include <QMetaObject>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>
#include <sys/resource.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace velmora;

namespace {

// A chip counts as shown when the whole of what it draws (its background; the gap kept under it is not part of it)
// lies inside the window and inside every clipping item above it, and nothing above it is fully transparent: a chip
// in an area that is still growing from nothing is not shown yet.
bool wholeChipShown(QQuickItem* chip) {
    auto* drawn = chip->property("background").value<QQuickItem*>();
    if (!drawn)
        drawn = chip;
    const QRectF rect = drawn->mapRectToScene(drawn->boundingRect());
    if (rect.isEmpty() || !chip->window())
        return false;
    const QRectF window(0, 0, chip->window()->width(), chip->window()->height());
    const auto inside = [&rect](const QRectF& area) { return area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect); };
    if (!inside(window))
        return false;
    for (QQuickItem* item = drawn; item; item = item->parentItem()) {
        if (item->opacity() <= 0)
            return false;
        if (item->clip() && !inside(item->mapRectToScene(item->clipRect())))
            return false;
    }
    return true;
}

bool showsDeviceChip(QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == QLatin1String("deviceChip") ? wholeChipShown(child) : showsDeviceChip(child))
            return true;
    }
    return false;
}

// For bench/startup: report when the first frame (or the first that shows a device chip) was put on screen and the
// peak memory then, and quit. Both are taken on the thread that draws (the render thread on Linux), as the frame is
// swapped: the GUI thread may draw another frame before it gets to a queued notification. Whether a frame shows a
// chip is looked at while that frame is synchronised, when the GUI thread waits for the drawing thread.
void reportFrameAndQuit(QQmlApplicationEngine& engine, const StartClock& sinceStart, bool waitForDevices) {
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return;
    auto frameShowsChips = std::make_shared<bool>(!waitForDevices);
    auto reported = std::make_shared<bool>(false);
    if (waitForDevices)
        QObject::connect(
            window, &QQuickWindow::beforeSynchronizing, window,
            [window, frameShowsChips, reported] {
                if (!*reported)
                    *frameShowsChips = showsDeviceChip(window->contentItem());
            },
            Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&sinceStart, window, frameShowsChips, reported] {
            if (*reported)
                return;
            if (!*frameShowsChips) {
                // Look again at the next frame. Asked for from the GUI thread: an update asked for on the render
                // thread would draw again without synchronising.
                QMetaObject::invokeMethod(window, &QQuickWindow::update, Qt::QueuedConnection);
                return;
            }
            *reported = true;
            const qint64 ms = sinceStart.elapsedMs();
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            QMetaObject::invokeMethod(
                qApp,
                [ms, kb = usage.ru_maxrss] {
                    ConsoleLog::print(QStringLiteral("first_frame_ms=%1 max_rss_kb=%2").arg(ms).arg(kb));
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

} // namespace

int main(int argc, char* argv[]) {
    const StartClock sinceStart;

    // 1. The toolkit and its window system binding.
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorlet"));
    QCoreApplication::setApplicationName(QStringLiteral("VELMORA"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("VELMORA"));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Read settings from FILE."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption routeOption(QStringLiteral("route"), QStringLiteral("Open on route NAME."),
                                         QStringLiteral("NAME"), QStringLiteral("/"));
    const QCommandLineOption benchOption(
        QStringLiteral("quit-after-first-frame"),
        QStringLiteral("Print start-up time and peak memory at the first frame, then quit."));
    const QCommandLineOption devicesBenchOption(
        QStringLiteral("quit-after-devices"),
        QStringLiteral(
            "Print start-up time and peak memory at the first frame that shows the device chips, then quit."));
    parser.addOptions({configOption, routeOption, benchOption, devicesBenchOption});
    parser.process(app);

    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString configFile =
        parser.isSet(configOption) ? parser.value(configOption) : env.value(QStringLiteral("VELMORA_CONFIG"));
    QString settingsError;
    Settings::setCurrent(Settings::load(configFile, env, &settingsError));
    if (!settingsError.isEmpty()) {
        ConsoleLog::print(settingsError);
        return 2;
    }

    setUpFontsAndStyle();
    // Chinese glyphs are complex: rasterising them at their size is faster and crisper than distance fields.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    installToolkitTranslations(app);
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    // 2. Date-formatting data: Qt carries every locale's data in the library, so it is ready here.

    // 3. The one AuthProvider of the process.
    // VELMORA_CREDENTIAL_SERVICE keeps a second profile (or a test run) apart from the user's own entries.
    const QString credentialService =
        env.value(QStringLiteral("VELMORA_CREDENTIAL_SERVICE"), QStringLiteral("VELMORA"));
    AuthProvider auth(std::make_unique<PreferenceStore>(), std::make_unique<CredentialStore>(credentialService));

    // While auto-login waits on the credential store and the network, the engine resolves the imports and types of
    // the interface. Nothing is built yet: the first screen is created only after auto-login has finished.
    QQmlApplicationEngine engine;
    exposeToQml(engine, &auth);
    installImageCache(engine,
                      QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images"));
    const QUrl mainUrl(QStringLiteral("qrc:/Velmora/Main.qml"));
    QQmlComponent warmUp(&engine, mainUrl, QQmlComponent::Asynchronous);

    // 4. Auto-login finishes, whatever its outcome, before any screen is built. Signed in, the device list is
    // asked for next and waited for a little (the interface is not held up for long by a slow network): the home
    // screen then shows the chips in its first frame instead of a round trip and a frame later.
    // Meanwhile the scene graph sets up its graphics once for the process: on Linux, where it draws with OpenGL,
    // loading and probing the driver takes about a tenth of a second (more on a software renderer) that would
    // otherwise follow auto-login. A window object made now, never shown, starts that; it builds no screen. (Where
    // the scene graph uses another graphics API it only makes its render loop early.) Graphics settings must be
    // made before this point. The window object is kept until the end: taking it down costs the start about ten
    // milliseconds.
    QCoro::Task<void> autoLogin = auth.tryAutoLogin();
    auto graphicsSetUp = std::make_unique<QQuickWindow>();
    velmora::waitFor(std::move(autoLogin));
    if (auth.isAuthenticated()) {
        DevicePrefetch::start(*auth.token());
        DevicePrefetch::waitFor(150);
    }

    // 5. The interface, with the AuthProvider above everything.
    engine.setInitialProperties({{QStringLiteral("initialRoute"), parser.value(routeOption)}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(mainUrl);
    if (engine.rootObjects().isEmpty())
        return 1;
    if (parser.isSet(benchOption) || parser.isSet(devicesBenchOption))
        reportFrameAndQuit(engine, sinceStart, parser.isSet(devicesBenchOption));
    return app.exec();
}
