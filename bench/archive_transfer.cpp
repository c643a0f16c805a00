// The archive's heavy paths, measured one at a time (bench/archive runs them beside curl):
//   bench_archive_transfer download URL OUT   a download through the app's transfer into OUT
//   bench_archive_transfer upload URL FILE    an upload of FILE through the app's multipart form
//   bench_archive_transfer listing [N]        reading a listing answer of N entries as the list page does (parsed
//                                             on a worker thread) and comparing it with the shown one
// Each prints "seconds S" and "peak_rss_growth_mib M" (the high-water mark of resident memory above the start).
#include "file_list_page.h"
#include "models/file_list_item.h"
#include "models/file_listing.h"
#include "services/api_service.h"
#include "services/file_download.h"
#include "utils/settings.h"
#include "utils/wait_for.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <QTimer>
#include <vector>

using namespace velmora;

namespace {

// VmRSS or VmHWM of this process, in KiB.
qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return 0;
}

void report(double seconds, qint64 startRssKiB) {
    std::printf("seconds %.3f\npeak_rss_growth_mib %.1f\n", seconds,
                double(statusKiB("VmHWM:") - startRssKiB) / 1024.0);
}

QByteArray listingJson(int count) {
    QJsonArray folders, files;
    for (int i = 0; i < count / 10; ++i)
        folders.append(
            QJsonObject{{"name", QStringLiteral("子文件夹%1").arg(i)}, {"isFolder", true}, {"fileCount", i}});
    for (int i = folders.size(); i < count; ++i)
        files.append(QJsonObject{{"id", i},
                                 {"name", QStringLiteral("监测报告-%1.pdf").arg(i)},
                                 {"size", 1000 + i},
                                 {"formattedSize", "1.2 KB"},
                                 {"date", "2026-12-15 08:00:00"},
                                 {"formattedDate", "2026-12-15 08:00"},
                                 {"folder", "环评"},
                                 {"access_password", "ABCDEF"}});
    const QJsonObject data{{"folders", folders}, {"files", files}, {"folderHint", "上传监测报告"}};
    return QJsonDocument(QJsonObject{{"status", "ok"}, {"data", data}}).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    // Touch the network stack before measuring, so its one-off set-up is not counted as the transfer's.
    HttpClient::networkManager();
    const qint64 startRss = statusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    try {
        if (mode == QLatin1String("download") && args.size() == 4) {
            // The transfer reads as the disk takes it: resident memory stays flat however large the file. A 1 ms
            // timer on the same thread finds the longest time the event loop was held (a window would not repaint).
            QElapsedTimer sinceTick;
            qint64 longestStallNs = 0;
            QTimer ticker;
            ticker.setTimerType(Qt::PreciseTimer);
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                longestStallNs = std::max(longestStallNs, sinceTick.nsecsElapsed());
                sinceTick.restart();
            });
            sinceTick.start();
            ticker.start(1);
            velmora::waitFor(FileDownloader::download(QUrl(args[2]), {}, args[3], {}, nullptr));
            longestStallNs = std::max(longestStallNs, sinceTick.nsecsElapsed());
            std::printf("longest_event_loop_stall_ms %.1f\n", double(longestStallNs) / 1e6);
        } else if (mode == QLatin1String("upload") && args.size() == 4) {
            Settings s = Settings::defaults();
            s.accountBaseUrl = args[2];
            Settings::setCurrent(s);
            velmora::waitFor(ApiService(QStringLiteral("bench"))
                                 .uploadFile(QStringLiteral("环保手续"), args[3], QString(), QString()));
        } else if (mode == QLatin1String("listing")) {
            const int count = args.value(2, QStringLiteral("10000")).toInt();
            HttpResponse answer;
            answer.status = 200;
            answer.body = listingJson(count);
            answer.headers = {{"content-type", "application/json; charset=utf-8"}};
            const QList<FileListItem> shown =
                velmora::waitFor(ApiService::_handleListingResponse(answer)).read().entries;
            constexpr int kRounds = 20;
            bool differs = false;
            // The list page's path in its two parts: parsing the answer's bytes into entries (on a worker thread),
            // then, on the GUI thread, the envelope's rules and the comparison with what is shown. End to end: both
            // with the hop to the worker and back.
            std::vector<double> worker, gui, whole;
            for (int i = 0; i < kRounds; ++i) {
                timer.restart();
                const ApiService::ParsedListing parsed = ApiService::_parseListing(answer);
                worker.push_back(double(timer.nsecsElapsed()) / 1e6);
                timer.restart();
                const FileListing listing = ApiService::_finishListing(answer, parsed).read();
                differs |= FileListPageState::_compareFileLists(shown, listing.entries);
                gui.push_back(double(timer.nsecsElapsed()) / 1e6);
                timer.restart();
                const FileListing again = velmora::waitFor(ApiService::_handleListingResponse(answer)).read();
                differs |= FileListPageState::_compareFileLists(shown, again.entries);
                whole.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            for (auto* v : {&worker, &gui, &whole})
                std::sort(v->begin(), v->end());
            std::printf("entries %d (%lld bytes of JSON)\nworker_thread_ms median %.2f max %.2f\n"
                        "gui_thread_ms median %.2f max %.2f\nend_to_end_ms median %.2f max %.2f\nchanged %s\n",
                        count, qint64(answer.body.size()), worker[kRounds / 2], worker.back(), gui[kRounds / 2],
                        gui.back(), whole[kRounds / 2], whole.back(), differs ? "yes" : "no");
            return 0;
        } else {
            std::fprintf(stderr, "usage: %s download URL OUT | upload BASE_URL FILE | listing [N]\n", argv[0]);
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    report(double(timer.nsecsElapsed()) / 1e9, startRss);
    return 0;
}
