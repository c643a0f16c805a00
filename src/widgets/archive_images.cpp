/*
 * Keeps fetched image bytes in a size-limited, process-wide cache and decodes them when QML asks
 * for a key. Cache calls share one mutex, and lookups return copies, so decoding runs outside the
 * lock. An unknown or evicted key yields a null image.
 */
#include "archive_images.h"

#include <QBuffer>
#include <QCache>
#include <QImageReader>
#include <QMutex>

namespace velmora {

namespace {

struct Store {
    QMutex mutex; // the provider is asked from the engine's image loader thread
    QCache<QString, QByteArray> cache{ArchiveImageCache::kMaxTotalBytes / 1024};
};

Store& store() {
    static Store s;
    return s;
}

} // namespace

void ArchiveImageCache::insert(const QString& key, const QByteArray& bytes) {
    QMutexLocker lock(&store().mutex);
    // The cache owns this copy. Cost is counted in KiB with a minimum of 1, since 500 / 1024 would
    // otherwise count as 0.
    store().cache.insert(key, new QByteArray(bytes), std::max<qsizetype>(1, bytes.size() / 1024));
}

bool ArchiveImageCache::contains(const QString& key) {
    QMutexLocker lock(&store().mutex);
    return store().cache.contains(key);
}

QByteArray ArchiveImageCache::bytes(const QString& key) {
    QMutexLocker lock(&store().mutex);
    const QByteArray* bytes = store().cache.object(key);
    // Copied under the lock, as a later insert may evict and delete the cached object.
    return bytes ? *bytes : QByteArray();
}

void ArchiveImageCache::clear() {
    QMutexLocker lock(&store().mutex);
    store().cache.clear();
}

QImage ArchiveImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    QByteArray bytes = ArchiveImageCache::bytes(id);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    static const QList<QByteArray> pictures{"png", "jpeg", "jpg", "gif", "bmp", "webp"};
    if (!pictures.contains(reader.format().toLower()))
        return {};
    if (requestedSize.isValid() && reader.size().isValid())
        reader.setScaledSize(reader.size().scaled(requestedSize, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (size)
        *size = image.size();
    return image;
}

} // namespace velmora
