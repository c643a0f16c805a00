// Start-up, strictly in order: toolkit, locale data, the one AuthProvider, auto-login awaited, then the interface.
#include "providers/auth_provider.h"
#include "screens/app_router.h"
#include "startup_probe.h"
#include "utils/console_log.h"
#include "utils/settings.h"
#include "utils/wait_for.h"
#include "widgets/app_setup.h"

#include <memory>
#include <QCommandLineParser>
#include <qcoro/qcorotask.h>
#include <QGuiApplication>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace velmora;

int main(int argc, char* argv[]) {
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
    parser.addOptions({configOption, routeOption});
    StartupProbe::addOptions(parser);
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

    // 4. Auto-login finishes, whatever its outcome, before any screen is built.
    // Meanwhile the scene graph sets up its graphics once for the process: on Linux, where it draws with OpenGL,
    // loading and probing the driver takes about a tenth of a second (more on a software renderer) that would
    // otherwise follow auto-login. A window object made now, never shown, starts that; it builds no screen. (Where
    // the scene graph uses another graphics API it only makes its render loop early.) Graphics settings must be
    // made before this point. The window object is kept until the end: taking it down costs the start about ten
    // milliseconds.
    QCoro::Task<void> autoLogin = auth.tryAutoLogin();
    auto graphicsSetUp = std::make_unique<QQuickWindow>();
    velmora::waitFor(std::move(autoLogin));

    // 5. The interface, with the AuthProvider above everything.
    engine.setInitialProperties({{QStringLiteral("initialRoute"), parser.value(routeOption)}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(mainUrl);
    if (engine.rootObjects().isEmpty())
        return 1;
    StartupProbe::attach(parser, engine);
    return app.exec();
}
