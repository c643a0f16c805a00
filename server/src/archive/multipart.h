#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmora::server {

// A multipart/form-data body read piece by piece as it arrives, so that a file part never has to be held in
// memory. Part headers are bounded; anything malformed stops the reader.
class MultipartReader {
  public:
    struct Part {
        std::string name;
        std::string filename;
        bool hasFilename = false;
    };
    using PartStart = std::function<bool(const Part&)>;        // false: refuse the part and stop
    using PartData = std::function<bool(const char*, size_t)>; // false: stop

    MultipartReader(const std::string& boundary, PartStart onPart, PartData onData);

    // False once the body is malformed, a callback refused, or data follows the closing delimiter.
    bool feed(const char* data, size_t size);
    bool finished() const { return m_state == State::Done; } // the closing delimiter was read
    const std::string& error() const { return m_error; }

    // The boundary parameter of a multipart/form-data content type.
    static std::optional<std::string> boundaryOf(const std::string& contentType);
    // The part a Content-Disposition header value describes; none when it is not form-data with a name.
    static std::optional<Part> parseDisposition(const std::string& value);

  private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Done, Failed };
    bool fail(const char* why);
    bool step(bool& progressed);

    std::string m_delimiter; // "\r\n--" + boundary
    PartStart m_onPart;
    PartData m_onData;
    State m_state = State::Preamble;
    std::string m_buffer;
    std::string m_error;
    int m_parts = 0;
};

} // namespace velmora::server
