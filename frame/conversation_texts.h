/*
 * Holds the wording for chat file actions as fixed strings, plus small functions that build a
 * sentence from counts, flags or a model name. The functions only format: they check no argument
 * and show nothing, so the caller decides when a text applies. Where a count picks between
 * singular and plural, the test is for exactly 1, so 0 takes the plural form. The constants are
 * inline, so several source files can include this header and share one definition.
 */
#pragma once

// What the conversation controller says: saving, opening, renaming,
// deleting, pinning and archiving chats.

#include <cstddef>
#include <string>

inline constexpr const char* kConversationControllerNeedsRegistryText =
    "The conversation controller needs the window registry.";

inline constexpr const char* kResponseInProgressCaption = "Response in Progress";
inline constexpr const char* kOpenConversationCaption = "Open Conversation";
inline constexpr const char* kSaveConversationCaption = "Save Conversation";
// wxWidgets reads a filter as description and pattern pairs split by '|', so this offers two
// choices. A '|' inside a description would break the pairing.
inline constexpr const char* kConversationFilesFilter = "JSON files (*.json)|*.json|All files (*)|*";
// Offers JSON alone, unlike the filter above, which also lists all files.
inline constexpr const char* kConversationSaveFilter = "JSON files (*.json)|*.json";
inline constexpr const char* kConversationSavedText = "Conversation saved.";
inline constexpr const char* kConversationInUseCaption = "Conversation In Use";
inline constexpr const char* kSaveAsNameInUseText =
    "That conversation is open in another window.\nClose it there first, or choose a "
    "different name.";
inline constexpr const char* kErrorCaption = "Error";
inline constexpr const char* kConversationSaveFailedText = "Failed to save conversation";
inline constexpr const char* kConversationLoadFailedText =
    "Failed to load conversation file. The current conversation is still open.";
inline constexpr const char* kLoadFailedCaption = "Load Failed";

// The name is inserted exactly as given, without quotes, so it should be one the user can
// recognise.
inline std::string SavedModelUnmatchedText(const std::string& savedModel) {
    return "This chat was saved with " + savedModel +
           ", which doesn't match a single AI connection. Pick a model from the model "
           "menu before sending.";
}

inline constexpr const char* kStopBeforeRenameText =
    "Stop the current response before renaming a conversation.";
inline constexpr const char* kRenameInOtherWindowText =
    "That conversation is open in another Corvantis window. Rename it from that "
    "window instead.";
inline constexpr const char* kRenameConversationCaption = "Rename Conversation";
inline constexpr const char* kRenameUnreadableText = "The conversation could not be opened for renaming.";
inline constexpr const char* kRenamePromptText = "Enter a new conversation title:";
inline constexpr const char* kOkLabel = "OK";
inline constexpr const char* kEmptyTitleText = "The conversation title cannot be empty.";
inline constexpr const char* kTitleNotSavedText = "The new title could not be saved.";

inline constexpr const char* kStopBeforeDeleteText =
    "Stop the current response before deleting conversations.";
// Noun, verb and pronoun all change with the count: 1 gives "1 conversation was skipped because it
// is open", 3 gives "3 conversations were skipped because they are open".
inline std::string DeleteSkippedOpenText(size_t held) {
    return held == 1 ? std::string(
                           "1 conversation was skipped because it is open in "
                           "another window.")
                     : std::to_string(held) +
                           " conversations were skipped because they are open in "
                           "another window.";
}
// Meant for a count of at least 1, as 0 would still produce a question. The singular form says
// "this conversation" without a number. Keep the warning about chat folders in both branches,
// since each spells it out separately.
inline std::string DeleteConversationsQuestion(size_t count) {
    return count == 1
               ? std::string(
                     "Delete this conversation? This cannot be undone.\n\nAny files in this "
                     "conversation's "
                     "chat folder will also be deleted.")
               : "Delete " + std::to_string(count) +
                     " conversations? This cannot be undone.\n\nAny files in those conversations' chat "
                     "folders "
                     "will "
                     "also be deleted.";
}
inline constexpr const char* kDeleteConversationCaption = "Delete Conversation";
// For chats opened between the question and the deletion, whereas DeleteSkippedOpenText speaks of
// chats that are already open.
inline std::string DeleteOpenedMeanwhileText(size_t opened) {
    return opened == 1 ? std::string(
                             "1 conversation was not deleted because it was opened in another window "
                             "while the "
                             "confirmation was showing.")
                       : std::to_string(opened) +
                             " conversations were not deleted because they were opened in another window "
                             "while the "
                             "confirmation was showing.";
}
// The order of the arguments matters, as both have the same type: (2, 5) gives "Failed to delete 2
// of 5 files."
inline std::string DeleteFailedText(size_t failed, size_t total) {
    return "Failed to delete " + std::to_string(failed) + " of " + std::to_string(total) + " files.";
}

// Here `pinned` names the flag being changed, not its state: true for pinning or unpinning, false
// for archiving. The result points to a string literal, so it stays valid and must not be freed.
inline const char* StopBeforeFlagText(bool pinned) {
    return pinned ? "Stop the current response before changing pinned conversations."
                  : "Stop the current response before archiving conversations.";
}
// `pinned` picks the flag and `value` its new state: (true, false) gives "Unpin Conversations",
// (false, false) gives "Restore Conversations".
inline const char* FlagCaption(bool pinned, bool value) {
    return pinned ? (value ? "Pin Conversations" : "Unpin Conversations")
                  : (value ? "Archive Conversations" : "Restore Conversations");
}
// How many chats a pin or archive changed, and how many it had to skip.
inline std::string FlagSkippedText(size_t updated, size_t skipped) {
    // Each variant ends in a space because the skip sentence is joined straight on.
    std::string text = updated == 0
                           ? std::string("No conversations were changed. ")
                           : std::to_string(updated) + (updated == 1 ? " conversation was updated. "
                                                                     : " conversations were updated. ");
    // Added whatever the count, so the text suits only a result with at least one skip. With
    // updated 0 and skipped 2 the whole reads "No conversations were changed. 2 conversations were
    // skipped because they are open elsewhere or unreadable."
    text += std::to_string(skipped) +
            (skipped == 1 ? " conversation was skipped because it is open elsewhere or unreadable."
                          : " conversations were skipped because they are open elsewhere or "
                            "unreadable.");
    return text;
}
