#include "file_names.h"

#include <algorithm>
#include <QRegularExpression>
#include <QSet>

namespace velmora::file_names {

Platform hostPlatform() {
#ifdef Q_OS_WIN
    return Platform::Windows;
#else
    return Platform::Other;
#endif
}

namespace {

bool isReservedDeviceName(const QString& name) {
    // Windows treats these as devices whatever follows the first dot (CON.txt is the console too).
    static const QRegularExpression reserved(
        QStringLiteral(R"(^(CON|PRN|AUX|NUL|COM[0-9¹²³]|LPT[0-9¹²³]|CONIN\$|CONOUT\$)\s*(\..*)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

QChar separator(Platform platform) {
    return platform == Platform::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

} // namespace

QString safeComponent(const QString& name, Platform platform) {
    QString safe = name;
    for (QChar& c : safe)
        // Control characters, and format characters such as the bidirectional overrides that can make
        // "photo\u202Egnp.exe" read as "photoexe.png", become "_" as well.
        if (QStringLiteral("\\/*?:\"<>|").contains(c) || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            c = QLatin1Char('_');
    if (platform == Platform::Windows) {
        while (!safe.isEmpty() && (safe.endsWith(QLatin1Char('.')) || safe.endsWith(QLatin1Char(' '))))
            safe.chop(1);
        if (isReservedDeviceName(safe))
            safe.prepend(QLatin1Char('_'));
    }
    if (safe.isEmpty() || safe == QStringLiteral(".") || safe == QStringLiteral(".."))
        safe = QStringLiteral("_") + safe;
    return safe;
}

QString join(const QString& base, const QString& component, Platform platform) {
    if (component.isEmpty())
        return base;
    if (base.isEmpty())
        return component;
    const QChar sep = separator(platform);
    const bool baseEnds = base.endsWith(sep) || (platform == Platform::Windows && base.endsWith(QLatin1Char('/')));
    return baseEnds ? base + component : base + sep + component;
}

QString downloadFolder(const QString& base, const QString& category, const QString& folderPath, Platform platform) {
    QString folder = join(base, QStringLiteral("Tarnwick"), platform);
    folder = join(folder, safeComponent(category, platform), platform);
    if (!folderPath.isEmpty())
        folder = join(folder, safeComponent(folderPath, platform), platform);
    return folder;
}

QString lastComponent(const QString& path, Platform platform) {
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (platform == Platform::Windows)
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool opensDirectly(const QString& fileName) {
    // What Windows runs, or hands to an interpreter, an installer or a shell handler when opened, and the
    // same on Linux desktops. Matched on the last extension, whatever its case.
    static const QSet<QString> runs{
        // programs and libraries
        QStringLiteral("exe"),
        QStringLiteral("com"),
        QStringLiteral("scr"),
        QStringLiteral("pif"),
        QStringLiteral("cpl"),
        QStringLiteral("dll"),
        QStringLiteral("ocx"),
        QStringLiteral("sys"),
        QStringLiteral("drv"),
        QStringLiteral("msc"),
        QStringLiteral("gadget"),
        QStringLiteral("xll"),
        // scripts
        QStringLiteral("bat"),
        QStringLiteral("cmd"),
        QStringLiteral("js"),
        QStringLiteral("jse"),
        QStringLiteral("vbs"),
        QStringLiteral("vbe"),
        QStringLiteral("vb"),
        QStringLiteral("wsf"),
        QStringLiteral("wsh"),
        QStringLiteral("wsc"),
        QStringLiteral("ws"),
        QStringLiteral("ps1"),
        QStringLiteral("ps1xml"),
        QStringLiteral("ps2"),
        QStringLiteral("ps2xml"),
        QStringLiteral("psc1"),
        QStringLiteral("psc2"),
        QStringLiteral("psm1"),
        QStringLiteral("psd1"),
        QStringLiteral("msh"),
        QStringLiteral("msh1"),
        QStringLiteral("msh2"),
        QStringLiteral("mshxml"),
        QStringLiteral("sct"),
        QStringLiteral("hta"),
        QStringLiteral("jar"),
        QStringLiteral("py"),
        QStringLiteral("pyw"),
        QStringLiteral("pl"),
        QStringLiteral("rb"),
        QStringLiteral("sh"),
        QStringLiteral("bash"),
        QStringLiteral("zsh"),
        QStringLiteral("csh"),
        QStringLiteral("ksh"),
        QStringLiteral("command"),
        QStringLiteral("run"),
        QStringLiteral("bin"),
        QStringLiteral("appimage"),
        // shortcuts and shell handlers
        QStringLiteral("lnk"),
        QStringLiteral("url"),
        QStringLiteral("website"),
        QStringLiteral("scf"),
        QStringLiteral("shb"),
        QStringLiteral("shs"),
        QStringLiteral("desktop"),
        QStringLiteral("library-ms"),
        QStringLiteral("searchconnector-ms"),
        QStringLiteral("settingcontent-ms"),
        QStringLiteral("application"),
        QStringLiteral("appref-ms"),
        QStringLiteral("xbap"),
        QStringLiteral("chm"),
        QStringLiteral("hlp"),
        QStringLiteral("inf"),
        QStringLiteral("ins"),
        QStringLiteral("isp"),
        QStringLiteral("reg"),
        QStringLiteral("job"),
        QStringLiteral("diagcab"),
        QStringLiteral("mof"),
        // installers and packages
        QStringLiteral("msi"),
        QStringLiteral("msp"),
        QStringLiteral("mst"),
        QStringLiteral("msix"),
        QStringLiteral("msixbundle"),
        QStringLiteral("appx"),
        QStringLiteral("appxbundle"),
        QStringLiteral("vsix"),
        QStringLiteral("deb"),
        QStringLiteral("rpm"),
        QStringLiteral("snap"),
        QStringLiteral("flatpakref"),
        QStringLiteral("apk"),
        QStringLiteral("pkg"),
        QStringLiteral("dmg"),
        QStringLiteral("app"),
        // Office add-ins and database code that run on open
        QStringLiteral("ade"),
        QStringLiteral("adp"),
        QStringLiteral("mda"),
        QStringLiteral("mde"),
        QStringLiteral("accde"),
        QStringLiteral("ppam"),
        QStringLiteral("xlam"),
        QStringLiteral("xla"),
    };
    const QString name = fileName.trimmed();
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1 || dot == name.size() - 1)
        return false; // no extension (or a hidden file's name alone)
    return !runs.contains(name.mid(dot + 1).toLower());
}

NameParts splitExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

std::optional<QString> chosenRename(const QString& fieldText) {
    const QString trimmed = fieldText.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace velmora::file_names
