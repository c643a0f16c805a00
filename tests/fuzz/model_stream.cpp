// The chat relay reading a model's event stream in pieces, and what it writes for the app: every event a short
// line of JSON (the app reads each network read on its own).
#include "chat/relay.h"

#include "fuzz_check.h"

#include <cstdint>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::server;
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t cut = size == 0 ? 0 : static_cast<unsigned char>(bytes[0]) % (size + 1);
    UpstreamReader reader;
    EventWriter writer;
    auto events = reader.feed(bytes, cut);
    const auto rest = reader.feed(bytes + cut, size - cut);
    events.insert(events.end(), rest.begin(), rest.end());
    auto check = [](const std::vector<std::string>& written) {
        for (const std::string& event : written) {
            FUZZ_CHECK(event.size() < 1024);
            FUZZ_CHECK(event.rfind("data: ", 0) == 0 && event.size() >= 8);
            const std::string payload = event.substr(6, event.size() - 8);
            FUZZ_CHECK(payload == "[DONE]" || !nlohmann::json::parse(payload, nullptr, false).is_discarded());
        }
    };
    for (const UpstreamReader::Event& event : events) {
        switch (event.kind) {
        case UpstreamReader::Event::Content:
            check(writer.content(event.text));
            break;
        case UpstreamReader::Event::Reasoning:
            check(writer.reasoning(event.text));
            break;
        case UpstreamReader::Event::Finish:
        case UpstreamReader::Event::Done:
            check(writer.finish(event.kind == UpstreamReader::Event::Finish ? event.text : "stop"));
            break;
        case UpstreamReader::Event::Error:
            FUZZ_CHECK(writer.error(event.text).rfind("event: error\n", 0) == 0);
            break;
        }
    }
    return 0;
}
