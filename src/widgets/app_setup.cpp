#include "app_setup.h"

#include "device_status_watcher.h"

#include "archive_images.h"

#include "providers/auth_provider.h"
#include "session.h"

#include <atomic>
#include <memory>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickStyle>
#include <QTranslator>
#include <vector>

namespace velmora {

namespace {

// Noto Sans CJK SC is our "SHS". A copy shipped next to the executable (the Windows package) is registered;
// elsewhere the system's fontconfig already knows fonts-noto-cjk, and registering its 20 MB file again would
// only slow the start.
QString loadCjkFamily() {
    const QString bundled = QCoreApplication::applicationDirPath() + QStringLiteral("/fonts/NotoSansCJK-Regular.ttc");
    if (QFile::exists(bundled)) {
        const int id = QFontDatabase::addApplicationFont(bundled);
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (family.contains(QStringLiteral("CJK SC")))
                return family;
    }
    return QStringLiteral("Noto Sans CJK SC");
}

// The engine's network access: the system proxy, and a disk cache for pictures.
class CachingNetworkFactory : public QQmlNetworkAccessManagerFactory {
  public:
    explicit CachingNetworkFactory(QString dir) : m_dir(std::move(dir)) {}
    QNetworkAccessManager* create(QObject* parent) override {
        auto* manager = new QNetworkAccessManager(parent);
        // The engine asks for one manager per thread; each keeps its own directory, as two caches must not share one.
        auto* cache = new QNetworkDiskCache(manager);
        cache->setCacheDirectory(m_dir + QStringLiteral("/%1").arg(m_made++));
        cache->setMaximumCacheSize(100 * 1024 * 1024);
        manager->setCache(cache);
        return manager;
    }

  private:
    QString m_dir;
    std::atomic<int> m_made{0};
};

} // namespace

void installImageCache(QQmlEngine& engine, const QString& cacheDir) {
    // The engine does not own its factory; one per engine, kept for the process.
    static std::vector<std::unique_ptr<CachingNetworkFactory>> factories;
    factories.push_back(std::make_unique<CachingNetworkFactory>(cacheDir));
    engine.setNetworkAccessManagerFactory(factories.back().get());
}

void setUpFontsAndStyle() {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont::insertSubstitution(QStringLiteral("SHS"), loadCjkFamily());
    // The Material icons, compiled in under a family name of their own ("Velmora Icons") so that no system copy of
    // the font is drawn in their place.
    QFontDatabase::addApplicationFont(QStringLiteral(":/assets/fonts/VelmoraIcons-Regular.ttf"));
    QFont font(QStringLiteral("SHS"));
    font.setFamilies({QStringLiteral("SHS")});
    QGuiApplication::setFont(font);
}

void installToolkitTranslations(QGuiApplication& app) {
    // The stock controls follow the system language when it is English or Chinese; our own texts are Chinese.
    const QLocale system = QLocale::system();
    if (system.language() != QLocale::Chinese && system.language() != QLocale::English)
        return;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase", "qtdeclarative"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(system, QString::fromLatin1(catalogue), QStringLiteral("_"), dir))
            app.installTranslator(translator);
        else
            delete translator;
    }
}

void exposeToQml(QQmlEngine& engine, AuthProvider* auth) {
    Session::setInstance(auth);
    DeviceStatusWatcher::instance()->setAuth(auth);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("archive"), new ArchiveImageProvider);
}

} // namespace velmora
