#include "startup_probe.h"

#include "utils/console_log.h"
#include "utils/start_clock.h"

#include <memory>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora {

namespace {

// A chip counts as shown when the whole of what it draws (its background; the gap kept under it is not part of it)
// lies inside the window and inside every clipping item above it, and nothing above it is fully transparent: a chip
// in an area that is still growing from nothing is not shown yet.
bool wholeChipShown(QQuickItem* chip) {
    auto* drawn = chip->property("background").value<QQuickItem*>();
    if (!drawn)
        drawn = chip;
    const QRectF rect = drawn->mapRectToScene(drawn->boundingRect());
    if (rect.isEmpty() || !chip->window())
        return false;
    const QRectF window(0, 0, chip->window()->width(), chip->window()->height());
    const auto inside = [&rect](const QRectF& area) { return area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect); };
    if (!inside(window))
        return false;
    for (QQuickItem* item = drawn; item; item = item->parentItem()) {
        if (item->opacity() <= 0)
            return false;
        if (item->clip() && !inside(item->mapRectToScene(item->clipRect())))
            return false;
    }
    return true;
}

bool showsDeviceChip(QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == QLatin1String("deviceChip") ? wholeChipShown(child) : showsDeviceChip(child))
            return true;
    }
    return false;
}

// Counts from before main() where the bench does not say when it started the process.
const StartClock sinceStart;

const QCommandLineOption firstFrameOption(QStringLiteral("quit-after-first-frame"),
                                          QStringLiteral("Print the start-up time at the first frame, then quit."));
const QCommandLineOption
    devicesOption(QStringLiteral("quit-after-devices"),
                  QStringLiteral("Print the start-up time at the first frame that shows the device chips, then quit."));

// Reports when the first frame (or the first that shows a device chip) was put on screen, and quits. The time is
// taken on the thread that draws (the render thread on Linux), as the frame is swapped: the GUI thread may draw
// another frame before it gets to a queued notification. Whether a frame shows a chip is looked at while that frame
// is synchronised, when the GUI thread waits for the drawing thread.
void reportFrameAndQuit(QQmlApplicationEngine& engine, bool waitForDevices) {
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return;
    auto frameShowsChips = std::make_shared<bool>(!waitForDevices);
    auto reported = std::make_shared<bool>(false);
    if (waitForDevices)
        QObject::connect(
            window, &QQuickWindow::beforeSynchronizing, window,
            [window, frameShowsChips, reported] {
                if (!*reported)
                    *frameShowsChips = showsDeviceChip(window->contentItem());
            },
            Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, frameShowsChips, reported] {
            if (*reported)
                return;
            if (!*frameShowsChips) {
                // Look again at the next frame. Asked for from the GUI thread: an update asked for on the render
                // thread would draw again without synchronising.
                QMetaObject::invokeMethod(window, &QQuickWindow::update, Qt::QueuedConnection);
                return;
            }
            *reported = true;
            const qint64 ms = sinceStart.elapsedMs();
            QMetaObject::invokeMethod(
                qApp,
                [ms] {
                    ConsoleLog::print(QStringLiteral("first_frame_ms=%1").arg(ms));
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

} // namespace

void StartupProbe::addOptions(QCommandLineParser& parser) {
    parser.addOptions({firstFrameOption, devicesOption});
}

void StartupProbe::attach(const QCommandLineParser& parser, QQmlApplicationEngine& engine) {
    if (parser.isSet(firstFrameOption) || parser.isSet(devicesOption))
        reportFrameAndQuit(engine, parser.isSet(devicesOption));
}

} // namespace velmora
