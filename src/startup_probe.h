#pragma once

class QCommandLineParser;
class QQmlApplicationEngine;

namespace velmora {

// For bench/startup: "--quit-after-first-frame" prints the time from the start of the process to the first frame
// put on screen ("first_frame_ms=N") and quits; "--quit-after-devices" does the same for the first frame that shows
// a device chip whole. The bench measures peak memory from outside. Without either option nothing is attached.
namespace StartupProbe {
void addOptions(QCommandLineParser& parser);
void attach(const QCommandLineParser& parser, QQmlApplicationEngine& engine);
} // namespace StartupProbe

} // namespace velmora
