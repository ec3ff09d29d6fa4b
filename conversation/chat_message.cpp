/*
 * Builds and reads the JSON objects that stand for chat messages. The readers look a member up by
 * key and give an empty string or a null array when nothing usable is there, so callers need no
 * separate presence check. The builders leave out an empty model and images without a path, while
 * a role and content are set in each message built.
 */
#include "conversation/chat_message.h"

#include "conversation/json_text.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

Object::Ptr MakeMessageObject(const std::string& role, const std::string& content, const std::string& model) {
    Object::Ptr message = new Object();
    message->set("role", role);
    SetMessageString(*message, "content", content);
    if (!model.empty()) message->set("model", model);
    return message;
}

Array::Ptr MakeToolImagesArray(const std::vector<ToolImageRef>& images) {
    Array::Ptr array = new Array();
    for (const ToolImageRef& image : images) {
        // Skipped entries make the array shorter than the input, possibly empty, but the returned
        // pointer is never null.
        if (image.path.empty()) continue;
        Object::Ptr entry = new Object();
        entry->set("path", ValidUtf8(image.path));
        entry->set("mime_type",
                   image.mimeType.empty() ? std::string("image/png") : ValidUtf8(image.mimeType));
        array->add(entry);
    }
    return array;
}

std::string GetMessageModel(const Object::Ptr& message) {
    std::string text;
    if (const Poco::Dynamic::Var* v = FindJsonMember(*message, "model")) ReadJsonText(*v, text);
    return text;
}

std::string GetMessageTarget(const Object::Ptr& message) {
    std::string text;
    if (const Poco::Dynamic::Var* v = FindJsonMember(*message, "target")) ReadJsonText(*v, text);
    return text;
}

std::string MessageRole(const Object& message) {
    std::string text;
    if (const Poco::Dynamic::Var* v = FindJsonMember(message, "role")) ReadJsonText(*v, text);
    return text;
}

std::string MessageContent(const Object& message) {
    std::string text;
    if (const Poco::Dynamic::Var* v = FindJsonMember(message, "content")) ReadJsonText(*v, text);
    return text;
}

Array::Ptr MessageArray(const Object& message, const std::string& key) {
    const Poco::Dynamic::Var* v = FindJsonMember(message, key);
    return v ? AsJsonArray(*v) : Array::Ptr();
}

void SetMessageString(Object& message, const std::string& key, std::string text) {
    // Storing an empty string first makes sure the slot exists and holds a std::string, whatever
    // it held before; the extract below would throw on another type.
    message.set(key, std::string());
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (it->first == key) {
            const std::string& held = it->second.extract<std::string>();
            // Swapping moves the text's buffer into the stored value. The cast is needed because
            // extract gives only const access.
            const_cast<std::string&>(held).swap(text);
            return;
        }
    }
}
