// The Responses event handler over one event per line. The events are parsed
// by POCO's JSON, which is not instrumented, so coverage sees the handler
// only; the indexes and counts at the edges of their ranges are covered by
// the handler's table tests and the checked-count tests.
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include "fuzz/fuzz_support.h"
#include "transport/responses_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ResponsesStreamState state;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        Poco::JSON::Object::Ptr event;
        try {
            Poco::JSON::Parser parser;
            event = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
        } catch (...) {
            continue;
        }
        if (!event) continue;
        try {
            const ResponsesEventResult result = HandleResponsesEvent(state, event);
            fuzz::Check(result.inputTokens >= -1 && result.outputTokens >= -1 && result.cachedTokens >= -1 &&
                            result.reasoningTokens >= -1,
                        "a token count is a count or absent");
            if (result.m_done) break;
        } catch (const Poco::RangeException&) {
            break;  // an index that does not fit, refused by the library's conversion
        } catch (const Poco::Exception& e) {
            fuzz::Broken("only the handler's own sentences and index ranges end a stream", e.displayText());
        } catch (const std::runtime_error&) {
            break;
        }
        fuzz::Check(state.totalBytes <= kResponsesMaxTotalBytes, "the total byte limit holds");
        fuzz::Check(state.parts.size() <= kResponsesMaxParts, "the part limit holds");
        fuzz::Check(state.m_calls.size() <= kResponsesMaxCalls, "the call limit holds");
    }
    return 0;
}
