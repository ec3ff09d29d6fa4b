/*
 * Judges whether a tool card failed, and carries an approval card from its answer into the
 * conversation file and back. AnsweredApprovalCard copies the pending card and closes it,
 * AnsweredCardToJson stores such a copy, and AnsweredCardFromJson rebuilds a card from the stored
 * object. Only the fields written there survive the trip, so error, detail and presentedFiles come
 * back empty. The functions share no state.
 */
#include "tools/core/tool_block.h"

#include <exception>

#include <Poco/JSON/Array.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"

bool ToolBlockShowsFailure(const ToolBlock& block) {
    if (!block.error.empty()) return true;
    for (const auto& chip : block.chips) {
        if (chip == "blocked" || chip == "cancelled" || chip == "timed out" || chip == "error") return true;
        // The prefix test picks out exit chips and the whole-string test spares success: "exit 0"
        // passes, while "exit 1" and "exit 10" count as failures.
        if (chip.rfind("exit ", 0) == 0 && chip != "exit 0") return true;
    }
    return false;
}

ToolBlock AnsweredApprovalCard(const ToolBlock& card, const std::string& outcome) {
    ToolBlock answered = card;
    answered.requiresApproval = false;
    answered.live = false;
    const bool folder = card.approvalKind == kFolderAccessApproval;
    const bool allowed = outcome == kApprovedOnce || outcome == kApprovedForChat || outcome == kFolderGranted;
    // A refusal outranks the kind of card: a denied folder request gets the cross, a granted one
    // the lock, an approved tool call the check.
    answered.icon = !allowed ? GLYPH_CROSS : folder ? GLYPH_LOCK : GLYPH_CHECK;
    answered.title = folder ? "Folder Access" : "Approval";
    bool replaced = false;
    for (std::string& chip : answered.chips)
        if (chip == "pending") {
            chip = outcome;
            replaced = true;
        }
    // A card without a "pending" chip still states its outcome, as the first chip.
    if (!replaced) answered.chips.insert(answered.chips.begin(), outcome);
    // The ways to answer are past.
    const size_t options = answered.body.find("\n\nApprove options:\n");
    if (options != std::string::npos) answered.body.resize(options);
    return answered;
}

Poco::JSON::Object::Ptr AnsweredCardToJson(const ToolBlock& answered) {
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
    object->set("icon", answered.icon);
    object->set("title", answered.title);
    Poco::JSON::Array::Ptr chips = new Poco::JSON::Array;
    for (const std::string& chip : answered.chips) chips->add(chip);
    object->set("chips", chips);
    object->set("command_echo", answered.commandEcho);
    // Empty texts and a false flag are left out; the reader turns a missing key into the same
    // empty or false value.
    if (!answered.notice.empty()) object->set("notice", answered.notice);
    if (!answered.body.empty()) object->set("body", answered.body);
    if (answered.destructive) object->set("destructive", true);
    object->set("approval_kind", answered.approvalKind);
    return object;
}

bool AnsweredCardFromJson(const Poco::JSON::Object& object, ToolBlock& answered) {
    try {
        auto text = [&object](const char* key) {
            // The file may have been edited by hand: what reaches a window
            // is valid UTF-8.
            return object.has(key) && object.get(key).isString()
                       ? RepairUtf8(object.get(key).extract<std::string>())
                       : std::string();
        };
        ToolBlock card;
        card.title = text("title");
        if (card.title.empty()) return false;
        card.icon = text("icon");
        card.commandEcho = text("command_echo");
        card.notice = text("notice");
        card.body = text("body");
        if (Poco::JSON::Array::Ptr chips = object.getArray("chips"))
            for (size_t i = 0; i < chips->size(); ++i)
                if (chips->get(static_cast<unsigned>(i)).isString())
                    card.chips.push_back(
                        RepairUtf8(chips->get(static_cast<unsigned>(i)).extract<std::string>()));
        card.destructive = object.has("destructive") && object.get("destructive").isBoolean() &&
                           object.get("destructive").extract<bool>();
        // convert throws when the number does not fit an int, and the catch below turns that into
        // false.
        card.approvalKind = object.has("approval_kind") && object.get("approval_kind").isInteger()
                                ? object.get("approval_kind").convert<int>()
                                : 0;
        // Moved out only when complete, so a false return leaves the caller's card as it was.
        answered = std::move(card);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
