#include "file_download.h"

#include "utils/console_log.h"

#include <atomic>
#include <functional>
#include <memory>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <utility>

#include <cerrno>
#ifdef Q_OS_WIN
#include <cstdlib> // _doserrno
#include <io.h>
#include <winerror.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velmora {

namespace {

constexpr qsizetype kErrorBodyLimit = 64 * 1024;
constexpr qint64 kReadBuffer = 1024 * 1024;
constexpr qsizetype kChunk = 256 * 1024;
// How much is written between two background flushes of the file's data to the disk.
constexpr qint64 kFlushEvery = 8 * 1024 * 1024;
const QString kNotOnDisk = QStringLiteral("写入文件失败: 数据未能写入磁盘");

// The saved file is flushed to the disk before it appears under its name (the save file's commit). Left to the end,
// that flush writes the whole download at once, while the window waits: a second or more for a gigabyte. So the
// data is flushed in the background as it arrives, on a duplicate of the file's descriptor, and the commit is left
// with nothing: the last data is flushed in the background too, before the commit. The transfer waits (from the
// event loop) for a flush still running before it commits or discards the file: on Windows the temporary file cannot
// be removed while the duplicate is open. A flush that fails (an I/O error, a full disk) fails the download; one
// that the file system does not support counts as done, as for the save file's own.
struct FlushState {
    std::atomic_bool running{false};
    std::atomic_bool failed{false}; // a background flush reported an error: the data may not be on the disk
};

std::function<int(int)>& flushOverride() {
    static std::function<int(int)> hook;
    return hook;
}

// Not destroyed at exit: quitting never waits for a flush (the system writes the data out in any case).
QThreadPool& flushPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

// 0 when the data is on the disk, else the error (an errno value).
int flushDescriptor(int fd) {
    if (flushOverride())
        return flushOverride()(fd);
#ifdef Q_OS_WIN
    if (_commit(fd) == 0)
        return 0;
    return _doserrno == ERROR_INVALID_FUNCTION || _doserrno == ERROR_NOT_SUPPORTED ? ENOTSUP : EIO;
#else
    for (;;) {
#ifdef Q_OS_DARWIN
        const int result = ::fsync(fd);
#else
        const int result = ::fdatasync(fd);
#endif
        if (result == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
#endif
}

// Whether a flush's error means the data may not be on the disk: a file system that cannot flush (a pipe, some
// network or virtual file systems) is not one.
bool flushFailed(int error) {
    return error != 0 && error != EINVAL && error != ENOTSUP && error != EOPNOTSUPP;
}

int duplicateDescriptor(int fd) {
#ifdef Q_OS_WIN
    return _dup(fd);
#else
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); // not handed to programs the app starts meanwhile
#endif
}

void closeDescriptor(int fd) {
#ifdef Q_OS_WIN
    _close(fd);
#else
    ::close(fd);
#endif
}

// Starts a background flush of the open file's data written so far, unless the last one is still running. False
// when none was started.
bool startBackgroundFlush(QFileDevice& file, const std::shared_ptr<FlushState>& state) {
    if (state->running.load() || !file.flush() || file.handle() < 0)
        return false;
    const int copy = duplicateDescriptor(file.handle());
    if (copy < 0)
        return false;
    state->running.store(true);
    flushPool().start([copy, state] {
        if (flushFailed(flushDescriptor(copy)))
            state->failed.store(true);
        closeDescriptor(copy);
        state->running.store(false);
    });
    return true;
}

// Drives one transfer and signals done() once, with failure set when it did not end in a committed file.
class Transfer : public QObject {
    Q_OBJECT
  public:
    Transfer(QNetworkReply* reply, const QString& savePath, FileDownloader::Progress progress, CancelHandle* cancel,
             std::chrono::milliseconds receiveLimit)
        : m_reply(reply), m_file(std::make_unique<QSaveFile>(savePath)), m_progress(std::move(progress)) {
        m_reply->setParent(this);
        // The socket is read only as fast as the file is written, so a large download holds at most this much.
        m_reply->setReadBufferSize(kReadBuffer);
        m_idle.setSingleShot(true);
        m_idle.setInterval(receiveLimit);
        connect(&m_idle, &QTimer::timeout, this,
                [this] { fail(DownloadException(DownloadException::ReceiveTimeout, QStringLiteral("接收数据超时"))); });
        connect(reply, &QNetworkReply::metaDataChanged, this, &Transfer::onHead);
        connect(reply, &QNetworkReply::readyRead, this, &Transfer::onData);
        connect(reply, &QNetworkReply::finished, this, &Transfer::onFinished);
        if (cancel) {
            connect(cancel, &CancelHandle::cancelled, this, [this, cancel] {
                // Kept for a commit still waiting for its flushes: a cancel then still means no file.
                m_cancelled = cancel->reason();
                fail(DownloadException(DownloadException::Cancelled, *m_cancelled));
            });
        }
        m_idle.start();
        m_flushPoll.setInterval(5);
        connect(&m_flushPoll, &QTimer::timeout, this, [this] {
            if (m_flush->running.load())
                return;
            m_flushPoll.stop();
            std::exchange(m_afterFlush, {})();
        });
    }

    // Only when the download is dropped half-way (its waiting coroutine destroyed): the save file, destroyed next,
    // removes its temporary file, which a flush still running would keep open.
    ~Transfer() override {
        if (m_file && m_file->isOpen())
            m_file->resize(0);
        while (m_flush->running.load())
            QThread::msleep(1);
    }

    std::optional<DownloadException> failure;
    bool ended = false;

  signals:
    void done();

  private:
    int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    void onHead() {
        if (m_stopping || m_headSeen || !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        const int code = status();
        if (code >= 300 && code < 400)
            return; // a redirect that Qt follows
        m_headSeen = true;
        m_total =
            FileDownloader::reportedTotal(m_reply->rawHeader("content-length"), m_reply->rawHeader("content-encoding"));
        bool announced = false;
        const qint64 length = m_reply->rawHeader("content-length").toLongLong(&announced);
        if (announced && m_reply->rawHeader("content-encoding").isEmpty())
            m_expected = length;
        if (code < 200 || code > 299)
            return; // read as the refusal's body in onFinished; nothing is written
        if (!m_file->open(QIODevice::WriteOnly)) {
            fail(DownloadException(DownloadException::WriteFailed,
                                   QStringLiteral("无法写入文件: ") + m_file->errorString()));
            return;
        }
        m_writing = true;
    }

    void onData() {
        if (m_stopping)
            return;
        m_idle.start();
        if (!m_headSeen)
            onHead();
        if (!m_writing) {
            if (m_headSeen && m_errorBody.size() < kErrorBodyLimit)
                m_errorBody += m_reply->read(kErrorBodyLimit - m_errorBody.size());
            m_reply->readAll();
            return;
        }
        // Through one buffer kept for the whole transfer: a fresh megabyte for every piece would be mapped, touched
        // page by page and unmapped again each time.
        if (m_chunk.isEmpty())
            m_chunk.resize(kChunk);
        qint64 got = 0;
        while ((got = m_reply->read(m_chunk.data(), m_chunk.size())) > 0) {
            if (m_file->write(m_chunk.constData(), got) != got) {
                fail(DownloadException(DownloadException::WriteFailed,
                                       QStringLiteral("写入文件失败: ") + m_file->errorString()));
                return;
            }
            m_received += got;
        }
        if (m_flush->failed.load()) {
            fail(DownloadException(DownloadException::WriteFailed, kNotOnDisk));
            return;
        }
        if (m_received - m_flushedAt >= kFlushEvery && startBackgroundFlush(*m_file, m_flush))
            m_flushedAt = m_received;
        if (m_progress)
            m_progress(m_received, m_total);
    }

    void onFinished() {
        if (m_stopping)
            return;
        onData();
        if (m_stopping)
            return;
        const auto error = m_reply->error();
        if (!m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
            HttpClient::isTransportFailure(error)) {
            fail(DownloadException(DownloadException::Connection, ConsoleLog::redact(m_reply->errorString()),
                                   m_headSeen ? std::optional<int>(status()) : std::nullopt));
            return;
        }
        if (status() >= 200 && status() <= 299 && error != QNetworkReply::NoError) {
            fail(
                DownloadException(DownloadException::Connection, ConsoleLog::redact(m_reply->errorString()), status()));
            return;
        }
        if (status() < 200 || status() > 299) {
            const QString reason =
                QString::fromUtf8(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
            fail(DownloadException(DownloadException::BadStatus, reason, status(), m_errorBody));
            return;
        }
        if (m_expected >= 0 && m_received != m_expected) {
            fail(DownloadException(
                DownloadException::ShortBody,
                QStringLiteral("连接中断：收到 %1 字节，应为 %2 字节").arg(m_received).arg(m_expected), status()));
            return;
        }
        if (!m_file->isOpen() && !m_file->open(QIODevice::WriteOnly)) {
            fail(DownloadException(DownloadException::WriteFailed,
                                   QStringLiteral("无法写入文件: ") + m_file->errorString()));
            return;
        }
        m_stopping = true;
        m_idle.stop();
        // After the flush still running, the rest is flushed in the background too: the commit, on this thread,
        // then finds nothing left to write out.
        afterFlush([this] {
            startBackgroundFlush(*m_file, m_flush);
            afterFlush([this] { commit(); });
        });
    }

    void commit() {
        if (m_cancelled) {
            discard(DownloadException(DownloadException::Cancelled, *m_cancelled));
            return;
        }
        if (m_flush->failed.load()) {
            discard(DownloadException(DownloadException::WriteFailed, kNotOnDisk));
            return;
        }
        if (!m_file->commit()) {
            discard(DownloadException(DownloadException::WriteFailed,
                                      QStringLiteral("保存文件失败: ") + m_file->errorString()));
            return;
        }
        finish();
    }

    void fail(DownloadException error) {
        if (m_stopping)
            return;
        m_stopping = true;
        m_idle.stop();
        discard(std::move(error));
        m_reply->abort();
    }

    // Ends the transfer with a failure and no file. Destroying the save file uncommitted removes the temporary file
    // without flushing it; emptying it first may let a flush still running end sooner.
    void discard(DownloadException error) {
        failure = std::move(error);
        if (m_file->isOpen())
            m_file->resize(0);
        afterFlush([this] {
            m_file.reset();
            finish();
        });
    }

    // Runs next once no background flush of this file is running: at once, or from the event loop.
    void afterFlush(std::function<void()> next) {
        if (!m_flush->running.load()) {
            next();
            return;
        }
        m_afterFlush = std::move(next);
        m_flushPoll.start();
    }

    // The waiting coroutine resumes from the event loop, never inside the reply's own signals.
    void finish() {
        ended = true;
        m_idle.stop();
        QMetaObject::invokeMethod(this, &Transfer::done, Qt::QueuedConnection);
    }

    QNetworkReply* m_reply;
    std::unique_ptr<QSaveFile> m_file; // reset once the transfer has failed
    FileDownloader::Progress m_progress;
    QTimer m_idle;
    QTimer m_flushPoll;
    std::function<void()> m_afterFlush;
    bool m_stopping = false;            // failed, or committing: the reply's signals are no longer taken
    std::optional<QString> m_cancelled; // the cancel's reason, once cancelled
    QByteArray m_errorBody;
    QByteArray m_chunk;
    bool m_headSeen = false;
    bool m_writing = false;
    qint64 m_total = -1;
    qint64 m_expected = -1;
    qint64 m_received = 0;
    qint64 m_flushedAt = 0; // how much was written when the last background flush started
    std::shared_ptr<FlushState> m_flush = std::make_shared<FlushState>();
};

} // namespace

void FileDownloader::setFlushOverride(std::function<int(int)> flush) {
    flushOverride() = std::move(flush);
}

void CancelHandle::cancel(const QString& reason) {
    if (m_reason)
        return;
    m_reason = reason;
    emit cancelled();
}

QString DownloadException::kindName(Kind kind) {
    switch (kind) {
    case Cancelled:
        return QStringLiteral("cancel");
    case BadStatus:
        return QStringLiteral("badResponse");
    case ReceiveTimeout:
        return QStringLiteral("receiveTimeout");
    case Connection:
        return QStringLiteral("connectionError");
    case ShortBody:
        return QStringLiteral("connectionError");
    case WriteFailed:
        return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

bool FileDownloader::isLink(const QString& path) {
    const QFileInfo info(path);
    return info.isSymbolicLink() || info.isJunction();
}

QCoro::Task<void> FileDownloader::download(QUrl url, HttpHeaders headers, QString savePath, Progress progress,
                                           QPointer<CancelHandle> cancel, std::chrono::milliseconds receiveLimit) {
    if (cancel && cancel->isCancelled())
        throw DownloadException(DownloadException::Cancelled, cancel->reason());
#ifdef Q_OS_WIN
    // Windows takes any file named *.lnk for a shortcut, and QSaveFile writes through a shortcut to the file it
    // points at. A shortcut that an earlier download of the same name left here is replaced itself, never followed:
    // otherwise an archived .lnk pointing at another of the user's files would have that file overwritten by the
    // next download of the same name.
    if (QFileInfo(savePath).isShortcut() && !QFile::remove(savePath))
        throw DownloadException(DownloadException::WriteFailed, QStringLiteral("写入文件失败: 无法替换同名的快捷方式"));
#endif
    QNetworkReply* reply = HttpClient::networkManager()->get(HttpClient::qtFollowedRequest(url, headers));
    HttpClient::guardRedirects(reply, url);
    auto transfer = std::make_unique<Transfer>(reply, savePath, std::move(progress), cancel.data(),
                                               HttpClient::scaled(receiveLimit));
    if (!transfer->ended)
        co_await qCoro(transfer.get(), &Transfer::done);
    std::optional<DownloadException> failure = transfer->failure;
    transfer.release()->deleteLater(); // the reply may still be inside its own signal
    if (failure)
        throw *failure;
#ifdef Q_OS_WIN
    // Windows' mark of a file that came from the internet, which the programs that open it heed (Office opens it in
    // Protected View, with its macros off). A file system without streams (FAT, some shares) keeps no mark.
    QFile mark(savePath + QStringLiteral(":Zone.Identifier"));
    if (mark.open(QIODevice::WriteOnly))
        mark.write("[ZoneTransfer]\r\nZoneId=3\r\n");
#endif
}

QCoro::Task<QByteArray> FileDownloader::fetch(QUrl url, HttpHeaders headers, Progress progress, qint64 maxBytes,
                                              std::chrono::milliseconds limit) {
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        HttpClient::networkManager()->get(HttpClient::qtFollowedRequest(url, headers)),
        [](QNetworkReply* r) { r->deleteLater(); });
    HttpClient::guardRedirects(reply.get(), url);
    QNetworkReply* raw = reply.get();
    const std::shared_ptr<bool> tooLarge = HttpClient::limitAnswerSize(raw, maxBytes, progress);
    if (!co_await qCoro(raw).waitForFinished(HttpClient::scaled(limit))) {
        raw->abort();
        throw TimeoutException(limit);
    }
    if (*tooLarge)
        throw DownloadException(DownloadException::BadStatus, QStringLiteral("文件过大，无法预览"));
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || HttpClient::isTransportFailure(raw->error()))
        throw DownloadException(DownloadException::Connection, ConsoleLog::redact(raw->errorString()));
    if (status.toInt() >= 200 && status.toInt() <= 299 && raw->error() != QNetworkReply::NoError)
        throw DownloadException(DownloadException::Connection, ConsoleLog::redact(raw->errorString()), status.toInt());
    if (status.toInt() < 200 || status.toInt() > 299)
        throw DownloadException(
            DownloadException::BadStatus,
            QStringLiteral("HTTP %1 %2")
                .arg(status.toInt())
                .arg(QString::fromUtf8(raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray())),
            status.toInt());
    co_return raw->readAll();
}

qint64 FileDownloader::reportedTotal(const QByteArray& contentLength, const QByteArray& contentEncoding) {
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    for (const QByteArray& coded : {QByteArray("gzip"), QByteArray("deflate"), QByteArray("compress")})
        if (encoding.contains(coded))
            return -1;
    bool ok = false;
    const qint64 length = contentLength.trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

double FileDownloader::progressValue(double current, qint64 received, qint64 total) {
    if (total <= 0)
        return current;
    return std::clamp(double(received) / double(total), 0.0, 1.0);
}

QString FileDownloader::percentText(double progress) {
    return QString::number(progress * 100.0, 'f', 1) + QStringLiteral(" %");
}

QString FileDownloader::downloadBase() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty()) {
        ConsoleLog::print(QStringLiteral("Using public Downloads directory: ") + downloads);
        return downloads;
    }
    ConsoleLog::print(QStringLiteral("Error getting public Downloads directory: Downloads directory is null. Falling "
                                     "back to app docs."));
    ConsoleLog::print(QStringLiteral("Falling back to application documents directory (or iOS)."));
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace velmora

#include "file_download.moc"
