// Pending pictures leaving the composer: stored beside the conversation, or
// put into the request body of the current turn.

#include <cerrno>
#include <unordered_set>

#include <Poco/Logger.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "conversation/base64_text.h"
#include "conversation/file_kinds.h"
#include "conversation/json_text.h"
#include "conversation/pending_attachments.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// Puts the number before the last dot, so the extension survives: "3_cat.png" with 2 gives
// "3_cat_2.png", and "3_cat" gives "3_cat_2".
std::string WithSuffix(const std::string& base, int k) {
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) return base + "_" + std::to_string(k);
    return base.substr(0, dot) + "_" + std::to_string(k) + base.substr(dot);
}

// Taken is the only outcome that makes the caller try another name; the others end its search.
enum class NewFile { Saved, Taken, NotCreated, NotWritten };

// Puts `bytes` (null: the picture could not be decoded) at `path` durably,
// unless something else got there first.
NewFile SaveNewFile(const std::string& path, const std::string* bytes) {
    platform::DurableWriteOptions options;
    // With replacing off, a file that appears after the caller's existence check makes the final
    // rename fail instead of being overwritten. That failure is recognised below as EEXIST and
    // returned as Taken.
    options.replace = false;
    platform::DurableFileWriter file(path, options);
    if (!file.Ok()) return NewFile::NotCreated;
    // Tested after the writer is opened, so a folder that refuses new files is reported ahead of a
    // picture that could not be decoded.
    if (!bytes) return NewFile::NotWritten;
    // A Commit that reports failure still counts as saved when Committed() says the file is in
    // place; otherwise the message would lose a picture that exists.
    if (file.Write(bytes->data(), bytes->size()) && (file.Commit() || file.Committed()))
        return NewFile::Saved;
    if (file.FailedStep() == platform::DurableStep::Rename && file.ErrorCode() == EEXIST)
        return NewFile::Taken;
    return NewFile::NotWritten;
}

}  // namespace

// Saves each pending picture and records its path in the entry of `infos` at the same index. One
// failure does not stop the rest: the result is then false, but pictures already saved keep their
// paths. Entries of other kinds are left untouched.
bool PendingAttachments::SaveImagesToDisk(const std::string& attachmentsDir, const std::string& storagePrefix,
                                          unsigned messageIndex, std::vector<AttachmentInfo>& infos) const {
    // Paths are written by index below, so a different length could credit a picture to the wrong
    // entry or write past the end.
    if (infos.size() != m_items.size()) {
        LogError("SaveImagesToDisk: AttachmentInfo vector is not index-parallel with pending attachments");
        return false;
    }
    if (!platform::IsDirectory(attachmentsDir) && !MakeUserDirs(attachmentsDir)) {
        LogError("Cannot create attachment directory: " + attachmentsDir);
        return false;
    }
    bool result = true;
    std::unordered_set<std::string> used;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const PendingAttachment& item = m_items[i];
        if (item.kind != PendingAttachmentKind::Image) continue;
        // The message index in front keeps equal file names of different messages apart: "cat.png"
        // in message 3 becomes "3_cat.png".
        const std::string base =
            std::to_string(messageIndex) + "_" + MakeSafeFileName(item.filename, "image");
        // A stored picture is never overwritten: a name used in this call or
        // already on disk, or taken while the picture was written, gives way
        // to the next free suffix.
        std::string name = base;
        std::string path = attachmentsDir + "/" + name;
        try {
            std::string bytes;
            // A failed decode is not reported here; it reaches SaveNewFile as a null pointer and
            // comes back as NotWritten or NotCreated.
            const bool decoded = DecodeBase64(item.content, bytes);
            NewFile outcome = NewFile::NotCreated;
            // Each pass tries the current name, then prepares the next. If "3_cat.png" exists, the
            // pass with k = 2 prepares "3_cat_2.png" and the pass with k = 3 tries it. The upper
            // bound keeps the search finite.
            for (int k = 2; k < 100000; ++k) {
                if (!used.count(name) && !platform::PathExists(path)) {
                    outcome = SaveNewFile(path, decoded ? &bytes : nullptr);
                    if (outcome != NewFile::Taken) break;
                }
                // Built from `base`, not from the last name, so the third try is "3_cat_3.png" and
                // not "3_cat_2_3.png".
                name = WithSuffix(base, k);
                path = attachmentsDir + "/" + name;
            }
            // Recorded even when saving failed, so a later picture in this call does not take the
            // same name.
            used.insert(name);
            if (outcome != NewFile::Saved) {
                LogError((outcome == NewFile::NotWritten ? "Write failed while persisting image: "
                                                         : "Cannot open for writing: ") +
                         path);
                result = false;
                continue;
            }
            // Set only after a save succeeded, so a failed picture never gets a path to a file
            // that was not written.
            infos[i].storagePath = storagePrefix + "/" + name;
            Log("Image persisted: " + path + " (" + std::to_string(item.byteSize) + " bytes)");
        } catch (const std::exception& e) {
            LogError(std::string("Failed to persist image: ") + e.what());
            result = false;
        }
    }
    return result;
}

// Rewrites the newest user message as a list of parts holding the pending pictures and its
// original text. Whenever that cannot be done, the request comes back unchanged, so the turn can
// still go out without its pictures.
std::string PendingAttachments::InjectImagesIntoRequest(const std::string& requestJson) const {
    if (!HasKind(PendingAttachmentKind::Image)) return requestJson;
    try {
        Var root;
        std::string error;
        if (!ParseJsonText(requestJson, root, &error)) throw std::runtime_error(error);
        Object::Ptr body = AsJsonObject(root);
        if (body.isNull()) throw std::runtime_error("The request body is not a JSON object.");
        Array::Ptr messages = body->getArray("messages");
        if (messages.isNull() || messages->size() == 0) return requestJson;
        Object::Ptr target;
        // Walks backwards to find the current turn's message rather than an earlier one. The test
        // happens before the decrement, so three messages give indexes 2, 1, 0 and the unsigned
        // counter never wraps inside the loop.
        for (size_t i = messages->size(); i-- > 0;) {
            Object::Ptr m = AsJsonObject(messages->get(static_cast<unsigned>(i)));
            if (m.isNull()) continue;
            const std::string* role = FindJsonString(*m, "role");
            if (role && *role == "user") {
                target = m;
                break;
            }
        }
        if (target.isNull()) return requestJson;
        const Var* content = FindJsonMember(*target, "content");
        if (!content || content->isEmpty()) {
            if (m_logger)
                m_logger->warning("InjectImagesIntoRequest: user message has no content; skipping injection");
            return requestJson;
        }
        // Only plain text can be wrapped as a text part; content that is already structured is
        // left alone instead of being nested.
        if (content->type() != typeid(std::string)) {
            if (m_logger)
                m_logger->debug(
                    "InjectImagesIntoRequest: content already structured (carrier projection); skipping");
            return requestJson;
        }
        Array::Ptr parts = new Array();
        for (const PendingAttachment& item : m_items) {
            if (item.kind != PendingAttachmentKind::Image) continue;
            Object::Ptr url = new Object();
            // The item's content is already base64 text, so it goes into the data URL as it is.
            // The media type is judged from the file name, not from the bytes.
            url->set("url", "data:" + MimeTypeForFileName(item.filename) + ";base64," + item.content);
            Object::Ptr part = new Object();
            part->set("type", std::string("image_url"));
            part->set("image_url", url);
            parts->add(part);
        }
        Object::Ptr text = new Object();
        text->set("type", std::string("text"));
        // The text is copied out before the member is replaced two lines below, because `content`
        // points at that very member.
        text->set("text", content->extract<std::string>());
        parts->add(text);
        // `target` is shared with the tree under `body`, so this change shows up when `body` is
        // serialized.
        target->set("content", parts);
        return JsonToCompactText(body);
    } catch (const std::exception& e) {
        LogError(std::string("Failed to inject images: ") + e.what());
        return requestJson;
    }
}
