#pragma once

#include <optional>
#include <QString>

namespace velmora::file_names {

enum class Platform { Windows, Other };
Platform hostPlatform();

// A name from the service made safe as one path component: \ / * ? : " < > | become "_"; on top of that an empty
// name, "." and ".." (and on Windows trailing dots or spaces and reserved device names such as CON or LPT1, with or
// without an extension) become names that cannot leave their folder or address a device.
QString safeComponent(const QString& name, Platform platform = hostPlatform());

// Whether a saved file may be opened with the application its type is associated with: documents, pictures,
// drawings, audio, video and archives may; a program, script, shortcut, installer, disk image, macro-enabled
// Office file, web page or a name without an extension may not (its folder is opened instead).
bool opensDirectly(const QString& fileName);

// Joins path components by the platform's rules (a backslash on Windows); empty components add no level.
QString join(const QString& base, const QString& component, Platform platform = hostPlatform());

// The folder a download of the archive is saved in: base / "Tarnwick" / category / sub-folder path, every level
// made safe (a sub-folder path of several levels becomes one folder whose levels are joined by "_").
QString downloadFolder(const QString& base, const QString& category, const QString& folderPath,
                       Platform platform = hostPlatform());

// The part of a name after its last separator (either separator on Windows).
QString lastComponent(const QString& path, Platform platform = hostPlatform());

// The rename dialog's split of a file name: the extension runs from the last "." to the end, "." included; a
// name without ".", or whose only "." is its first character, has none.
struct NameParts {
    QString base;
    QString extension;
};
NameParts splitExtension(const QString& name);

// The rename dialog's answer: the field's text trimmed, or none when nothing is left.
std::optional<QString> chosenRename(const QString& fieldText);

} // namespace velmora::file_names
