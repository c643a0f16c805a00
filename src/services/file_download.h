#pragma once

#include "errors.h"
#include "http_client.h"

#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>

namespace velmora {

// Cancels a running download; the transfer then fails with a cancelled DownloadException.
class CancelHandle : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    void cancel(const QString& reason);
    bool isCancelled() const { return m_reason.has_value(); }
    QString reason() const { return m_reason.value_or(QString()); }

  signals:
    void cancelled();

  private:
    std::optional<QString> m_reason;
};

// A download that did not end in a saved file.
class DownloadException : public Error {
  public:
    enum Kind { Cancelled, BadStatus, ReceiveTimeout, Connection, ShortBody, WriteFailed };
    DownloadException(Kind what, QString text, std::optional<int> httpStatus = std::nullopt, QByteArray answer = {})
        : Error(text), kind(what), status(httpStatus), description(std::move(text)), body(std::move(answer)) {}

    static QString kindName(Kind kind);

    Kind kind;
    std::optional<int> status; // the answer's HTTP status, when there was an answer
    QString description;
    QByteArray body; // the answer's body of a refused download (at most 64 KiB)
};

// The download client: a GET of a URL into a file on disk. The file appears at its path only when the whole body
// has arrived and been written (a temporary file beside it is committed); anything else leaves the path as it was.
class FileDownloader {
  public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    static constexpr std::chrono::milliseconds kReceiveLimit{600000};

    // receiveLimit: the longest time without any byte arriving. Throws DownloadException.
    static QCoro::Task<void> download(QUrl url, HttpHeaders headers, QString savePath, Progress progress,
                                      QPointer<CancelHandle> cancel,
                                      std::chrono::milliseconds receiveLimit = kReceiveLimit);

    // A body fetched into memory (an image for a preview), refused past maxBytes. Throws DownloadException, or
    // TimeoutException when the whole answer takes longer than limit.
    static QCoro::Task<QByteArray> fetch(QUrl url, HttpHeaders headers, Progress progress, qint64 maxBytes,
                                         std::chrono::milliseconds limit);

    // The total that progress is reported against: the Content-Length, or -1 when it is missing or the body is
    // sent under a content encoding (gzip, deflate, compress): the bytes then received are not the announced ones.
    static qint64 reportedTotal(const QByteArray& contentLength, const QByteArray& contentEncoding);
    // The progress value after a report: received / total clamped to 0..1, or the current value without a total.
    static double progressValue(double current, qint64 received, qint64 total);
    // "0.0 %", "50.0 %": the value times 100 with one decimal.
    static QString percentText(double progress);
    // Where downloads and exports are saved below: the user's Downloads folder, else the documents folder (and a
    // console line says which).
    static QString downloadBase();

    // Whether `path` is a link that a download must not be saved through: a symbolic link or a junction. A Windows
    // shortcut (any file named *.lnk, which Qt also calls a link) is not one: a download replaces it.
    static bool isLink(const QString& path);

    // A download's data is flushed to the disk in the background as it arrives and before it is committed. Tests put
    // their own flush in (given a duplicate of the file's descriptor; it returns 0 or an errno value, as the system's
    // flush would); an empty one restores the system's.
    static void setFlushOverride(std::function<int(int descriptor)> flush);
};

} // namespace velmora
