#pragma once

#include <functional>
#include <optional>
#include <QString>
#include <QUrl>

namespace velmora {

// The one way the app opens an address in the user's browser. Only http and https (and where asked, mailto) are opened.
class UrlLauncher {
  public:
    using Opener = std::function<bool(const QUrl&)>;

    // None when the page was handed to the browser; otherwise why not ("Could not launch " + address). allowMail
    // also opens "mailto:" addresses.
    static std::optional<QString> open(const QString& address, bool allowMail = false);

    // Opens a saved file with the application the desktop associates with its type. FolderShown: the file is one
    // that would run (file_names::opensDirectly), so its folder was opened instead.
    enum class FileOpenKind { Success, FolderShown, PermissionDenied, Failed };
    struct FileOpenResult {
        FileOpenKind kind;
        QString message;
    };
    // Every path that opens a downloaded file goes through this: a program, script, shortcut or installer is never
    // handed to the desktop, only the folder that holds it.
    static FileOpenResult openDownloaded(const QString& path);
    // An opener's message without a leading "error:" (any case) and the white space around the rest.
    static QString trimOpenerMessage(const QString& message);

    // Tests replace the platform's opener (QDesktopServices) to see what would have been opened.
    static void setOpener(Opener opener);
};

} // namespace velmora
