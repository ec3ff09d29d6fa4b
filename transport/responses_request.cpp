#include "transport/responses_request.h"

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Parser.h>

#include "app/model_capabilities.h"
#include "app/path_helpers.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

const char kNotExecutedOutput[] =
    "This tool call was not executed: Corvantis selected only part of this batch. "
    "Request it again if still needed.";

[[noreturn]] void Fail(const std::string& message) {
    throw std::runtime_error(message);
}

Array::Ptr AsArray(const Var& value) {
    if (value.type() == typeid(Array::Ptr)) return value.extract<Array::Ptr>();
    return {};
}

bool HasNonNull(const Object::Ptr& object, const std::string& key) {
    return object->has(key) && !object->isNull(key);
}

Object::Ptr MakeFunctionCallOutput(const std::string& callId, const std::string& output) {
    Object::Ptr item = new Object;
    item->set("call_id", callId);
    item->set("output", output);
    item->set("type", "function_call_output");
    return item;
}

Var ConvertContentPart(const Var& value, const std::string& role) {
    Object::Ptr part = ResponsesObjectOf(value);
    const std::string type = RequireResponsesField(part, "type");
    Object::Ptr converted = new Object;
    if (type == "text") {
        converted->set("text", RequireResponsesField(part, "text"));
        converted->set("type", "input_text");
        return converted;
    }
    if (type == "image_url" && role == "user") {
        Object::Ptr image = part->getObject("image_url");
        converted->set("image_url", RequireResponsesField(image, "url"));
        if (image && image->has("detail")) converted->set("detail", RequireResponsesField(image, "detail"));
        converted->set("type", "input_image");
        return converted;
    }
    Fail("Unsupported attachment type on this Responses connection.");
}

void ConvertMessage(Array::Ptr input, const Var& value) {
    Object::Ptr message = ResponsesObjectOf(value);
    const std::string role = RequireResponsesField(message, "role");

    if (role == "tool") {
        const std::string callId = RequireResponsesField(message, "tool_call_id");
        if (!message->has("content") || !message->get("content").isString())
            Fail("Tool result message has no text content.");
        input->add(MakeFunctionCallOutput(callId, message->get("content").extract<std::string>()));
        return;
    }
    if (role != "system" && role != "developer" && role != "user" && role != "assistant")
        Fail("Unsupported message role for this Responses connection: " + role);

    if (message->has("function_call"))
        Fail("Legacy function_call history is not supported on this Responses connection.");
    if (message->has("tool_call_id")) Fail("Unexpected tool_call_id on a non-tool message.");

    if (role == "assistant" && HasNonNull(message, "tool_calls")) {
        std::string content;
        if (message->has("content") && message->get("content").isString())
            content = message->get("content").extract<std::string>();
        BuildResponsesInputItems(input, message, content);
        return;
    }

    if (!HasNonNull(message, "content")) Fail("Chat message has no content.");
    const Var content = message->get("content");
    Object::Ptr item = new Object;
    item->set("role", role);
    if (content.isString()) {
        item->set("content", content);
    } else {
        Array::Ptr parts = AsArray(content);
        if (!parts) Fail("Unsupported chat content.");
        Array::Ptr converted = new Array;
        for (size_t i = 0; i < parts->size(); ++i)
            converted->add(ConvertContentPart(parts->get(static_cast<unsigned>(i)), role));
        item->set("content", converted);
    }
    input->add(item);
}

}  // namespace

Object::Ptr ResponsesObjectOf(const Var& value) {
    if (value.type() == typeid(Object::Ptr)) return value.extract<Object::Ptr>();
    return {};
}

bool IsResponsesPath(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path == "/v1/responses" || path == "/responses";
}

const Var* FindResponsesValue(const Object::Ptr& object, const std::string& key) {
    if (!object) return nullptr;
    // Object::get copies the value; event texts can be megabytes long.
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

std::string RequireResponsesField(const Object::Ptr& object, const std::string& key) {
    const Var* value = FindResponsesValue(object, key);
    if (!value || value->isEmpty() || !value->isString()) Fail("Invalid Responses field: " + key);
    return value->extract<std::string>();
}

Array::Ptr ConvertToolsForResponses(const Array::Ptr& tools) {
    Array::Ptr converted = new Array;
    if (!tools) return converted;
    for (size_t i = 0; i < tools->size(); ++i) {
        Object::Ptr entry = ResponsesObjectOf(tools->get(static_cast<unsigned>(i)));
        if (!entry) Fail("Invalid tool catalog entry.");
        if (RequireResponsesField(entry, "type") != "function")
            Fail("Only function tools are supported on this Responses connection.");
        Object::Ptr function = entry->getObject("function");
        if (!function) Fail("Tool catalog entry has no function object.");
        Object::Ptr tool = new Object;
        tool->set("type", "function");
        tool->set("name", RequireResponsesField(function, "name"));
        if (HasNonNull(function, "description"))
            tool->set("description", RequireResponsesField(function, "description"));
        if (HasNonNull(function, "parameters")) tool->set("parameters", function->get("parameters"));
        tool->set("strict", false);
        converted->add(tool);
    }
    return converted;
}

void BuildResponsesInputItems(Array::Ptr items, const Object::Ptr& message, const std::string& content) {
    Array::Ptr calls = message ? message->getArray("tool_calls") : Array::Ptr();
    if (!calls) Fail("Assistant tool_calls is not an array.");

    std::map<std::string, Object::Ptr> executed;
    std::vector<std::string> executedOrder;
    for (size_t i = 0; i < calls->size(); ++i) {
        Object::Ptr entry = ResponsesObjectOf(calls->get(static_cast<unsigned>(i)));
        if (!entry) Fail("Invalid tool_calls entry.");
        const std::string id = RequireResponsesField(entry, "id");
        Object::Ptr function = entry->getObject("function");
        if (!function) Fail("tool_calls entry has no function object.");
        if (id.empty() || executed.count(id))
            Fail("Assistant tool_calls contains an empty or duplicate call id.");
        executed[id] = function;
        executedOrder.push_back(id);
    }

    // Arguments as they would be sent for a call without saved output.
    auto executedArguments = [](const Object::Ptr& function) {
        return HasNonNull(function, "arguments") ? RequireResponsesField(function, "arguments")
                                                 : std::string("{}");
    };

    Array::Ptr saved = message->getArray("cv_responses_output");
    if (saved && !message->isNull("cv_responses_output")) {
        std::set<std::string> seen;
        std::vector<std::string> unexecuted;
        for (size_t i = 0; i < saved->size(); ++i) {
            Object::Ptr item = ResponsesObjectOf(saved->get(static_cast<unsigned>(i)));
            const std::string type = RequireResponsesField(item, "type");
            if (type == "function_call") {
                const std::string callId = RequireResponsesField(item, "call_id");
                if (callId.empty() || seen.count(callId))
                    Fail("Saved Responses output contains an empty or duplicate call id.");
                seen.insert(callId);
                auto found = executed.find(callId);
                if (found == executed.end()) {
                    unexecuted.push_back(callId);
                    continue;
                }
                const std::string name = RequireResponsesField(item, "name");
                const std::string arguments = RequireResponsesField(item, "arguments");
                if (name != RequireResponsesField(found->second, "name") ||
                    arguments != executedArguments(found->second))
                    Fail("Saved Responses output does not match the executed tool call.");
            } else if (type != "reasoning" && type != "message") {
                Fail("Saved Responses output contains an unsupported item.");
            }
        }
        for (const std::string& id : executedOrder) {
            if (!seen.count(id)) Fail("Saved Responses output is missing an executed tool call.");
        }
        // The saved message item already carries the reply's text.
        for (size_t i = 0; i < saved->size(); ++i) items->add(saved->get(static_cast<unsigned>(i)));
        for (const std::string& id : unexecuted) items->add(MakeFunctionCallOutput(id, kNotExecutedOutput));
        return;
    }

    if (!content.empty()) {
        Object::Ptr text = new Object;
        text->set("content", content);
        text->set("role", "assistant");
        items->add(text);
    }
    for (const std::string& id : executedOrder) {
        const Object::Ptr& function = executed[id];
        Object::Ptr call = new Object;
        call->set("arguments", executedArguments(function));
        call->set("call_id", id);
        call->set("name", RequireResponsesField(function, "name"));
        call->set("type", "function_call");
        items->add(call);
    }
}

std::string BuildResponsesRequest(const std::string& body) {
    Poco::JSON::Parser parser;
    Object::Ptr root = parser.parse(body).extract<Object::Ptr>();
    if (!root) Fail("Invalid chat request.");
    if (root->has("modalities") || root->has("functions"))
        Fail("This Responses connection supports text chat and function tools only.");

    Object::Ptr request = new Object;
    const std::string model = RequireResponsesField(root, "model");
    request->set("model", model);
    bool stream = true;
    if (HasNonNull(root, "stream")) {
        try {
            stream = root->get("stream").convert<bool>();
        } catch (const Poco::Exception&) {
            stream = true;
        }
    }
    request->set("stream", stream);
    request->set("store", false);

    if (root->has("prompt_cache_key") && root->get("prompt_cache_key").isString())
        request->set("prompt_cache_key", root->get("prompt_cache_key"));

    if (HasNonNull(root, "reasoning_effort")) {
        const std::string effort = RequireResponsesField(root, "reasoning_effort");
        Object::Ptr reasoning = new Object;
        reasoning->set("effort", ReasoningEffortForModel(model, effort));
        request->set("reasoning", reasoning);
    }

    if (root->has("max_completion_tokens"))
        request->set("max_output_tokens", root->get("max_completion_tokens"));
    else if (root->has("max_tokens"))
        request->set("max_output_tokens", root->get("max_tokens"));

    Array::Ptr tools = root->getArray("tools");
    if (tools && tools->size() > 0) {
        request->set("tools", ConvertToolsForResponses(tools));
        if (HasNonNull(root, "parallel_tool_calls"))
            request->set("parallel_tool_calls", root->get("parallel_tool_calls"));
        Array::Ptr include = new Array;
        include->add(std::string("reasoning.encrypted_content"));
        request->set("include", include);
    }

    Array::Ptr messages = root->getArray("messages");
    if (!messages) Fail("Chat request has no messages array.");
    Array::Ptr input = new Array;
    for (size_t i = 0; i < messages->size(); ++i)
        ConvertMessage(input, messages->get(static_cast<unsigned>(i)));
    request->set("input", input);
    return StringifyJsonCompact(request);
}
