/*
 * Builds download paths from names supplied by the service, and takes file names apart for opening
 * and renaming. downloadFolder() passes the category and the sub-folder path through
 * safeComponent() before join() appends them; join() cleans nothing itself, so that order is what
 * keeps a separator inside a name from adding a level. Functions whose rules differ by system take
 * the platform as a parameter, so either rule set can be run on any host.
 */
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

// Spaces before the first dot are allowed for, so "NUL .txt" and "com1.log" match, while "CONSOLE"
// and "COM10" do not.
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
    // Each character is replaced by exactly one "_", so the length stays the same: "a/b:c" becomes
    // "a_b_c".
    for (QChar& c : safe)
        // Control characters, and format characters such as the bidirectional overrides that can make
        // "photo\u202Egnp.exe" read as "photoexe.png", become "_" as well.
        if (QStringLiteral("\\/*?:\"<>|").contains(c) || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            c = QLatin1Char('_');
    if (platform == Platform::Windows) {
        // Windows drops trailing dots and spaces itself, so a name that kept them would differ
        // from the one on disk. The loop removes any mix of the two and can leave nothing: "..."
        // ends up empty and is handled by the last check. "NUL .." is cut to "NUL" and then
        // becomes "_NUL".
        while (!safe.isEmpty() && (safe.endsWith(QLatin1Char('.')) || safe.endsWith(QLatin1Char(' '))))
            safe.chop(1);
        if (isReservedDeviceName(safe))
            safe.prepend(QLatin1Char('_'));
    }
    // Must come last, since the trimming above can empty the name. On Windows ".." has already
    // been cut to nothing and becomes "_"; elsewhere it becomes "_..".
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
    // Windows also accepts "/" as a separator, so a base such as "C:/data/" gets no second one. A
    // root base "/" joined with "x" gives "/x".
    const bool baseEnds = base.endsWith(sep) || (platform == Platform::Windows && base.endsWith(QLatin1Char('/')));
    return baseEnds ? base + component : base + sep + component;
}

// With base "/srv", category "A/B" and folderPath "x/y" the result on a non-Windows platform is
// "/srv/Tarnwick/A_B/x_y". An empty category still makes a level, named "_", because
// safeComponent() never returns an empty name. For the same reason an empty folderPath is tested
// before the call: it should add no level at all.
QString downloadFolder(const QString& base, const QString& category, const QString& folderPath, Platform platform) {
    QString folder = join(base, QStringLiteral("Tarnwick"), platform);
    folder = join(folder, safeComponent(category, platform), platform);
    if (!folderPath.isEmpty())
        folder = join(folder, safeComponent(folderPath, platform), platform);
    return folder;
}

// Without a separator cut is -1 and the whole path is returned; a path ending in a separator gives
// an empty string. The backslash counts only on Windows, since elsewhere it can be an ordinary
// character of a name.
QString lastComponent(const QString& path, Platform platform) {
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (platform == Platform::Windows)
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool opensDirectly(const QString& fileName) {
    // Types whose files hold content, not code, that their usual applications open without running anything. What
    // is not here (programs, scripts, shortcuts, installers, disk images, macro-enabled Office files, web pages,
    // and whatever the desktop would hand to an interpreter) only has its folder opened. Matched on the last
    // extension, whatever its case.
    static const QSet<QString> content{
        // documents: PDF, the national electronic document format, Word, WPS, OpenDocument, plain text
        QStringLiteral("pdf"),
        QStringLiteral("ofd"),
        QStringLiteral("doc"),
        QStringLiteral("docx"),
        QStringLiteral("dot"),
        QStringLiteral("dotx"),
        QStringLiteral("rtf"),
        QStringLiteral("wps"),
        QStringLiteral("wpt"),
        QStringLiteral("odt"),
        QStringLiteral("ott"),
        QStringLiteral("txt"),
        QStringLiteral("md"),
        QStringLiteral("log"),
        QStringLiteral("xps"),
        QStringLiteral("oxps"),
        QStringLiteral("epub"),
        // spreadsheets
        QStringLiteral("xls"),
        QStringLiteral("xlsx"),
        QStringLiteral("xlt"),
        QStringLiteral("xltx"),
        QStringLiteral("csv"),
        QStringLiteral("et"),
        QStringLiteral("ett"),
        QStringLiteral("ods"),
        QStringLiteral("ots"),
        // presentations
        QStringLiteral("ppt"),
        QStringLiteral("pptx"),
        QStringLiteral("pot"),
        QStringLiteral("potx"),
        QStringLiteral("pps"),
        QStringLiteral("ppsx"),
        QStringLiteral("dps"),
        QStringLiteral("dpt"),
        QStringLiteral("odp"),
        QStringLiteral("otp"),
        // pictures
        QStringLiteral("jpg"),
        QStringLiteral("jpeg"),
        QStringLiteral("png"),
        QStringLiteral("gif"),
        QStringLiteral("bmp"),
        QStringLiteral("webp"),
        QStringLiteral("tif"),
        QStringLiteral("tiff"),
        QStringLiteral("heic"),
        QStringLiteral("heif"),
        QStringLiteral("ico"),
        // drawings
        QStringLiteral("dwg"),
        QStringLiteral("dxf"),
        QStringLiteral("dwf"),
        QStringLiteral("dwfx"),
        QStringLiteral("dgn"),
        QStringLiteral("vsd"),
        QStringLiteral("vsdx"),
        // audio and video
        QStringLiteral("mp3"),
        QStringLiteral("wav"),
        QStringLiteral("wma"),
        QStringLiteral("aac"),
        QStringLiteral("m4a"),
        QStringLiteral("flac"),
        QStringLiteral("ogg"),
        QStringLiteral("amr"),
        QStringLiteral("mp4"),
        QStringLiteral("m4v"),
        QStringLiteral("mov"),
        QStringLiteral("avi"),
        QStringLiteral("wmv"),
        QStringLiteral("mkv"),
        QStringLiteral("flv"),
        QStringLiteral("webm"),
        QStringLiteral("mpg"),
        QStringLiteral("mpeg"),
        QStringLiteral("3gp"),
        // archives
        QStringLiteral("zip"),
        QStringLiteral("rar"),
        QStringLiteral("7z"),
        QStringLiteral("tar"),
        QStringLiteral("gz"),
        QStringLiteral("tgz"),
        QStringLiteral("bz2"),
        QStringLiteral("xz"),
    };
    const QString name = fileName.trimmed();
    // Both separators count here whatever the platform, so a dot in a folder name is not taken for
    // the file's: in "dir.d/readme" the last dot lies before the slash, and the answer is false.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // With no separator slash is -1, so the first test becomes dot <= 0 and covers both a missing
    // dot and ".pdf" alone. The second refuses a name ending in a dot, such as "report.".
    if (dot <= slash + 1 || dot == name.size() - 1)
        return false; // no extension (or a hidden file's name alone)
    return content.contains(name.mid(dot + 1).toLower());
}

// base + extension always gives the name back, so a caller can edit the base and append the
// extension unchanged. "a.tar.gz" splits into "a.tar" and ".gz"; ".env" stays whole as the base.
NameParts splitExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// Only the ends are trimmed; spaces inside the name are kept.
std::optional<QString> chosenRename(const QString& fieldText) {
    const QString trimmed = fieldText.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace velmora::file_names
