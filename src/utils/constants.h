#pragma once

#include <optional>
#include <QString>

namespace velmora {

// An icon of the Material icon font (its ligature name) and its colour ("#RRGGBB").
struct FileIcon {
    QString icon;
    QString color;
    bool operator==(const FileIcon&) const = default;
};

namespace Constants {
// The icon for a file name by its extension (the text after the last ".", lower-cased); color replaces the
// table's default colour.
FileIcon getFileIcon(const QString& fileName, const std::optional<QString>& color = std::nullopt);
} // namespace Constants

} // namespace velmora
