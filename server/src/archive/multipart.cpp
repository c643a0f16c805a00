/*
 * Splits a multipart/form-data body into parts while its bytes are still arriving. feed() appends
 * a piece to m_buffer and runs step() until it stops making progress; step() is a state machine
 * that goes from the preamble through delimiter, headers and body, then back to the delimiter for
 * the next part. A part is announced through m_onPart once its headers are complete, and its bytes
 * then go to m_onData in as many calls as it takes. The closing delimiter ends in Done; a
 * malformed body or a refusing callback ends in Failed, which is final.
 */
#include "archive/multipart.h"

#include <algorithm>
#include <cctype>

namespace velmora::server {

namespace {

constexpr size_t kMaxHeaderBlock = 8 * 1024;
constexpr int kMaxParts = 16;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

void skipSpaces(const std::string& text, size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
}

// Reads `key=value` or `key="quoted \" value"` at i; false when malformed.
bool readParameter(const std::string& text, size_t& i, std::string& key, std::string& value) {
    skipSpaces(text, i);
    const size_t eq = text.find('=', i);
    if (eq == std::string::npos)
        return false;
    key = lower(text.substr(i, eq - i));
    // Blanks before the equals sign are not part of the key: `name = x` gives `name`.
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    i = eq + 1;
    skipSpaces(text, i);
    value.clear();
    if (i < text.size() && text[i] == '"') {
        // A backslash takes the next character literally, so `"a\"b"` yields `a"b`. Running off
        // the end without a closing quote is malformed.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            value += text[i];
        }
        if (i >= text.size())
            return false;
        ++i;
    } else {
        const size_t end = text.find(';', i);
        value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        i = end == std::string::npos ? text.size() : end;
    }
    skipSpaces(text, i);
    // A value must be followed by the end of the text or a semicolon, which is consumed so that
    // the next call starts at the next key. `name="a"b` fails here.
    if (i < text.size()) {
        if (text[i] != ';')
            return false;
        ++i;
    }
    return true;
}

} // namespace

MultipartReader::MultipartReader(const std::string& boundary, PartStart onPart, PartData onData)
    : m_delimiter("\r\n--" + boundary), m_onPart(std::move(onPart)), m_onData(std::move(onData)) {
    // The first delimiter may open the body without a line break before it.
    m_buffer = "\r\n";
}

std::optional<std::string> MultipartReader::boundaryOf(const std::string& contentType) {
    const size_t semicolon = contentType.find(';');
    // Without a semicolon substr takes the whole text, and the second test then rejects it, since
    // no boundary parameter can follow.
    if (lower(contentType.substr(0, semicolon)).find("multipart/form-data") == std::string::npos ||
        semicolon == std::string::npos)
        return std::nullopt;
    size_t i = semicolon + 1;
    std::string key;
    std::string value;
    while (i < contentType.size()) {
        if (!readParameter(contentType, i, key, value))
            return std::nullopt;
        // An empty boundary would turn a line break and two dashes in a file into a delimiter; 70
        // characters is the multipart format's own limit.
        if (key == "boundary")
            return value.empty() || value.size() > 70 ? std::nullopt : std::optional(value);
    }
    return std::nullopt;
}

std::optional<MultipartReader::Part> MultipartReader::parseDisposition(const std::string& value) {
    const size_t semicolon = value.find(';');
    std::string type = lower(value.substr(0, semicolon));
    // The value still carries the blank that followed the header's colon, so whitespace goes
    // before the comparison.
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
    if (type != "form-data" || semicolon == std::string::npos)
        return std::nullopt;
    Part part;
    bool named = false;
    size_t i = semicolon + 1;
    std::string key;
    std::string text;
    while (i < value.size()) {
        if (!readParameter(value, i, key, text))
            return std::nullopt;
        if (key == "name") {
            part.name = text;
            // A flag rather than a test for empty text: `name=""` is accepted, a missing name is
            // not.
            named = true;
        } else if (key == "filename") {
            part.filename = text;
            part.hasFilename = true;
        }
    }
    if (!named)
        return std::nullopt;
    return part;
}

// Returns false so that step() can record the reason and stop in one expression.
bool MultipartReader::fail(const char* why) {
    m_state = State::Failed;
    m_error = why;
    m_buffer.clear();
    return false;
}

bool MultipartReader::feed(const char* data, size_t size) {
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Done) // an epilogue after the closing delimiter is allowed and ignored
        return true;
    m_buffer.append(data, size);
    bool progressed = true;
    // One piece may hold several parts, so steps repeat until one needs more bytes than are
    // buffered.
    while (progressed && m_state != State::Failed && m_state != State::Done) {
        progressed = false;
        if (!step(progressed))
            return false;
    }
    return m_state != State::Failed;
}

bool MultipartReader::step(bool& progressed) {
    switch (m_state) {
    case State::Preamble: {
        const size_t at = m_buffer.find(m_delimiter);
        if (at == std::string::npos) {
            // Tested after the search, so a first piece larger than the limit still passes if it
            // contains the delimiter.
            if (m_buffer.size() > kMaxHeaderBlock)
                return fail("no opening delimiter");
            return true;
        }
        m_buffer.erase(0, at + m_delimiter.size());
        m_state = State::AfterDelimiter;
        progressed = true;
        return true;
    }
    case State::AfterDelimiter: {
        // Two bytes are needed to tell the closing `--` from a line break.
        if (m_buffer.size() < 2)
            return true;
        if (m_buffer.compare(0, 2, "--") == 0) {
            m_state = State::Done;
            m_buffer.clear();
            progressed = true;
            return true;
        }
        // Transport padding (spaces, tabs) may follow a delimiter before its line break.
        const size_t eol = m_buffer.find("\r\n");
        if (eol == std::string::npos)
            return m_buffer.size() > 256 ? fail("bad delimiter line") : true;
        if (m_buffer.find_first_not_of(" \t", 0) < eol)
            return fail("bad delimiter line");
        m_buffer.erase(0, eol + 2);
        // The closing delimiter has returned above and is not counted: 16 parts pass, the 17th
        // fails.
        if (++m_parts > kMaxParts)
            return fail("too many parts");
        m_state = State::Headers;
        progressed = true;
        return true;
    }
    case State::Headers: {
        const size_t end = m_buffer.find("\r\n\r\n");
        // The delimiter line's own break is already gone, so a part without headers begins with a
        // single line break. It counts as an empty block and then fails for want of a disposition.
        const bool emptyBlock = m_buffer.compare(0, 2, "\r\n") == 0;
        if (end == std::string::npos && !emptyBlock)
            return m_buffer.size() > kMaxHeaderBlock ? fail("part headers too long") : true;
        const size_t blockEnd = emptyBlock ? 0 : end;
        // A block that arrived complete in one piece did not meet the limit above, so it is
        // applied here as well.
        if (blockEnd > kMaxHeaderBlock)
            return fail("part headers too long");
        const std::string block = m_buffer.substr(0, blockEnd);
        m_buffer.erase(0, blockEnd + (emptyBlock ? 2 : 4));
        std::optional<Part> part;
        size_t start = 0;
        while (start < block.size()) {
            size_t eol = block.find("\r\n", start);
            if (eol == std::string::npos)
                eol = block.size();
            const std::string line = block.substr(start, eol - start);
            start = eol + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                return fail("bad part header");
            if (lower(line.substr(0, colon)) == "content-disposition") {
                if (part)
                    return fail("two dispositions");
                part = parseDisposition(line.substr(colon + 1));
                if (!part)
                    return fail("bad content-disposition");
            }
        }
        if (!part)
            return fail("part without a name");
        if (!m_onPart(*part))
            return fail("part refused");
        m_state = State::Body;
        progressed = true;
        return true;
    }
    case State::Body: {
        const size_t at = m_buffer.find(m_delimiter);
        if (at != std::string::npos) {
            // An empty part moves on without a call to m_onData. The pointer leads into m_buffer,
            // which the next line changes, so a callback must use or copy the bytes before
            // returning.
            if (at > 0 && !m_onData(m_buffer.data(), at))
                return fail("data refused");
            m_buffer.erase(0, at + m_delimiter.size());
            m_state = State::AfterDelimiter;
            progressed = true;
            return true;
        }
        // Keep only what could be the start of a delimiter split across pieces.
        const size_t keep = std::min(m_buffer.size(), m_delimiter.size() - 1);
        // With a boundary of 10 characters the delimiter has 14 bytes and up to 13 are held back:
        // of 1000 buffered bytes, 987 go out now and the rest wait for the next piece.
        const size_t emit = m_buffer.size() - keep;
        if (emit > 0) {
            if (!m_onData(m_buffer.data(), emit))
                return fail("data refused");
            m_buffer.erase(0, emit);
        }
        return true;
    }
    case State::Done:
    case State::Failed:
        return true;
    }
    return true;
}

} // namespace velmora::server
