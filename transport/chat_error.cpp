/*
 * Turns a server's error text into a ChatErrorKind and carries the result through a
 * wxCommandEvent's integer. The classifier tries the JSON error object first and plain words
 * second. StampChatError and ChatErrorOf are inverse and share kStatusSpan, so their packing must
 * change together.
 */
#include "transport/chat_error.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <wx/event.h>

namespace {

// The integer holds kind * kStatusSpan + status.
constexpr int kStatusSpan = 1000;
// Must name the enum's last value: a kind added after it would be read back as Other.
constexpr int kLastKind = static_cast<int>(ChatErrorKind::StreamDecode);

// A missing, null or numeric field gives an empty string instead of an exception, so the other
// field can still decide.
std::string StringField(const Poco::JSON::Object::Ptr& object, const char* key) {
    const Poco::Dynamic::Var value = object->get(key);
    return value.isString() ? value.extract<std::string>() : std::string();
}

// The codes OpenAI-style servers and llama-server put in an error object.
bool ErrorObjectSays(const std::string& text, ChatErrorKind& kind) {
    if (text.empty() || text.front() != '{') return false;
    try {
        Poco::JSON::Parser parser;
        const Poco::JSON::Object::Ptr root = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
        const Poco::JSON::Object::Ptr error = root ? root->getObject("error") : nullptr;
        if (!error) return false;
        const std::string code = StringField(error, "code");
        const std::string type = StringField(error, "type");
        if (code == "model_not_found") {
            kind = ChatErrorKind::ModelNotFound;
            return true;
        }
        if (code == "context_length_exceeded" || type == "exceed_context_size_error") {
            kind = ChatErrorKind::ContextOverflow;
            return true;
        }
    } catch (...) {
        // Not JSON, or not this shape: the words alone decide.
    }
    return false;
}

}  // namespace

// Replaces only the kind, so the caller's httpStatus survives. The word search is case-sensitive
// and also runs on JSON whose codes were not recognised.
ChatError ClassifyServerError(const std::string& serverText, ChatError fallback) {
    ChatErrorKind kind = ChatErrorKind::Other;
    if (ErrorObjectSays(serverText, kind)) {
        fallback.kind = kind;
        return fallback;
    }
    // Servers without such codes (Ollama, llama-swap) say it in words.
    if (serverText.find("model") != std::string::npos && serverText.find("not found") != std::string::npos)
        fallback.kind = ChatErrorKind::ModelNotFound;
    return fallback;
}

// A status outside 0 to 999 is stored as 0, or it would spill into the kind. ModelNotFound (6)
// with 404 becomes 6404.
void StampChatError(wxCommandEvent& event, const ChatError& error) {
    const int status = error.httpStatus >= 0 && error.httpStatus < kStatusSpan ? error.httpStatus : 0;
    event.SetInt(static_cast<int>(error.kind) * kStatusSpan + status);
}

// 6404 splits into 6404 / 1000 = 6 and 6404 % 1000 = 404. Negative values and those from 10000 up
// give the default error.
ChatError ChatErrorOf(const wxCommandEvent& event) {
    const int value = event.GetInt();
    ChatError error;
    if (value < 0 || value / kStatusSpan > kLastKind) return error;
    error.kind = static_cast<ChatErrorKind>(value / kStatusSpan);
    error.httpStatus = value % kStatusSpan;
    return error;
}
