#pragma once

#include <QByteArray>
#include <QQuickImageProvider>
#include <QString>

namespace velmora {

// The in-memory cache of archive images fetched for previews, shared by every page of the process. Images stay
// after their preview closes, up to a total size; the oldest are dropped first.
class ArchiveImageCache {
  public:
    static constexpr qsizetype kMaxTotalBytes = 96 * 1024 * 1024;
    static void insert(const QString& key, const QByteArray& bytes);
    static bool contains(const QString& key);
    static QByteArray bytes(const QString& key);
    static void clear();
};

// "image://archive/<key>": an image of the cache, so the preview never hands the download address (and the
// session token in it) to the QML engine, whose failures print their URLs.
class ArchiveImageProvider : public QQuickImageProvider {
  public:
    ArchiveImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace velmora
