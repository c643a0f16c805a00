#pragma once

#include <chrono>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

namespace velmora {

// Milliseconds since the process started, for start-up measurements. When bench/startup says when it started the
// process (VELMORA_BENCH_START_NS, nanoseconds since the epoch), the time before this clock was made (starting the
// process, loading the program and its libraries) counts; otherwise the clock starts where it is made.
class StartClock {
  public:
    StartClock() {
        m_sinceMade.start();
        bool ok = false;
        const qint64 startNs = qEnvironmentVariable("VELMORA_BENCH_START_NS").toLongLong(&ok);
        if (!ok)
            return;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        m_beforeMade = (std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - startNs) / 1000000;
    }
    qint64 elapsedMs() const { return m_beforeMade + m_sinceMade.elapsed(); }

  private:
    QElapsedTimer m_sinceMade;
    qint64 m_beforeMade = 0;
};

} // namespace velmora
