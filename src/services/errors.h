#pragma once

#include <chrono>
#include <exception>
#include <QString>

namespace velmora {

// Base of every failure our code throws: a text for console lines and for "the error's own description".
class Error : public std::exception {
  public:
    explicit Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

  private:
    QString m_text;
    QByteArray m_utf8;
};

// A time limit expired before the answer arrived. Deliberately not an ApiException.
class TimeoutException : public Error {
  public:
    explicit TimeoutException(std::chrono::milliseconds limit)
        : Error(QStringLiteral("请求超时（%1 秒）").arg(double(limit.count()) / 1000.0)) {}
};

// Bytes that are not valid in their charset, or text that is not JSON.
class FormatException : public Error {
  public:
    using Error::Error;
};

// A JSON value of the wrong type where a record or an object was required.
class TypeError : public Error {
  public:
    using Error::Error;
};

// The connection failed at the socket: refused, host not found, closed or reset.
class SocketException : public Error {
  public:
    using Error::Error;
};

// The HTTP client failed for its own reasons (TLS, protocol, redirect refused, ...).
class HttpClientException : public Error {
  public:
    using Error::Error;
};

// Text of any exception for console lines and user-facing "error's own description".
QString errorText(const std::exception& e);

} // namespace velmora
