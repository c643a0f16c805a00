/*
 * Picks an icon and colour for a file name by looking up its extension in a fixed table, starting
 * from a generic icon that stays when no row matches.
 */
#include "constants.h"

#include <array>

namespace velmora::Constants {

namespace {

struct IconRow {
    std::initializer_list<const char*> extensions;
    const char* icon;
    const char* color;
};

// Extensions must be lower case here, because the file's own is lower-cased before the comparison.
const std::array<IconRow, 7> kIconTable{{
    {{"pdf"}, "picture_as_pdf", "#F44336"},
    {{"doc", "docx"}, "description", "#1976D2"},
    {{"xls", "xlsx"}, "table_chart", "#388E3C"},
    {{"ppt", "pptx"}, "slideshow", "#F57C00"},
    {{"jpg", "jpeg", "png", "gif", "bmp"}, "image", "#AB47BC"},
    {{"zip", "rar", "7z"}, "archive", "#795548"},
    {{"txt"}, "article", "#616161"},
}};

} // namespace

FileIcon getFileIcon(const QString& fileName, const std::optional<QString>& color) {
    // "Plan.PDF" gives "pdf"; a name without a dot gives an empty extension, which matches no row.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    FileIcon icon{QStringLiteral("insert_drive_file"), QStringLiteral("#9E9E9E")};
    for (const IconRow& row : kIconTable)
        for (const char* candidate : row.extensions)
            if (extension == QLatin1String(candidate))
                icon = {QLatin1String(row.icon), QLatin1String(row.color)};
    // Applied last, so it also replaces the generic icon's colour.
    if (color)
        icon.color = *color;
    return icon;
}

} // namespace velmora::Constants
