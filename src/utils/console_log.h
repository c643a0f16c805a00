#pragma once

#include <functional>
#include <QString>

namespace velmora {

// The one way diagnostics reach the console: fixed English lines on stdout, one per line, flushed at once.
// Every line passes through redact(), so no line shows a session token or a password.
class ConsoleLog {
  public:
    static void print(const QString& line);

    // Values that must never appear on the console (the held token, the remembered password).
    static void addSecret(const QString& secret);
    static void removeSecret(const QString& secret);

    static QString redact(QString line);

    // Tests capture lines instead of (or besides) stdout. Pass an empty function to restore.
    using Sink = std::function<void(const QString&)>;
    static void setSink(Sink sink);
};

} // namespace velmora
