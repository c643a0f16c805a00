#pragma once

// What tests need to know of the platform they run on. The Windows build's tests run under Wine.
#include <QStandardPaths>
#include <QString>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace velmora::test {

inline bool underWine() {
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// The folder downloads land in. HOME moves it below a test's own home on Linux; Windows asks the shell for the
// user's Downloads folder, which no variable moves (under Wine it belongs to the throw-away Wine user).
inline QString downloadsFolder(const QString& home) {
#ifdef Q_OS_WIN
    Q_UNUSED(home)
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
#else
    return home + QStringLiteral("/Downloads");
#endif
}

} // namespace velmora::test
