#pragma once

#include <ctime>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

namespace velmora {

// Milliseconds since the process started, for start-up measurements. When bench/startup says when it started the
// process (VELMORA_BENCH_START_NS, nanoseconds since the epoch), the time before main() (starting the process,
// loading the program and its libraries) counts; otherwise the clock starts where it is made, at the top of main().
class StartClock {
  public:
    StartClock() {
        m_sinceMade.start();
        bool ok = false;
        const qint64 startNs = qEnvironmentVariable("VELMORA_BENCH_START_NS").toLongLong(&ok);
        if (!ok)
            return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        m_beforeMade = (static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec - startNs) / 1000000;
    }
    qint64 elapsedMs() const { return m_beforeMade + m_sinceMade.elapsed(); }

  private:
    QElapsedTimer m_sinceMade;
    qint64 m_beforeMade = 0;
};

} // namespace velmora
