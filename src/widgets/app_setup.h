#pragma once

class QGuiApplication;
class QQmlEngine;
class QString;

namespace velmora {

class AuthProvider;

// Application-wide look and language: the "SHS" font family, the icon font, Qt's own translations.
void setUpFontsAndStyle();
void installToolkitTranslations(QGuiApplication& app);
// Makes the process's AuthProvider the "Session" singleton of every QML file the engine loads.
void exposeToQml(QQmlEngine& engine, AuthProvider* auth);
// Network pictures (product images) go through a disk cache in cacheDir, shared by every run.
void installImageCache(QQmlEngine& engine, const QString& cacheDir);

} // namespace velmora
