#include "file_names.h"

#include <QRegularExpression>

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

bool isDocument(const QString& fileName) {
    static const QStringList documents{QStringLiteral("pdf"),  QStringLiteral("doc"),  QStringLiteral("docx"),
                                       QStringLiteral("xls"),  QStringLiteral("xlsx"), QStringLiteral("ppt"),
                                       QStringLiteral("pptx"), QStringLiteral("odt"),  QStringLiteral("ods"),
                                       QStringLiteral("odp"),  QStringLiteral("txt"),  QStringLiteral("csv"),
                                       QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                       QStringLiteral("gif"),  QStringLiteral("bmp"),  QStringLiteral("webp"),
                                       QStringLiteral("zip"),  QStringLiteral("rar"),  QStringLiteral("7z")};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && documents.contains(fileName.mid(dot + 1).toLower());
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
