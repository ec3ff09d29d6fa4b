/*
 * Messages without a variable part are inline constexpr pointers; those with a name, folder or
 * reason are inline functions that build a new std::string. Both forms can be included from
 * several source files without clashing definitions. The caller supplies the variable part, and it
 * goes in exactly as given, so an empty argument leaves a gap in the sentence.
 */
#pragma once

// What the model switcher says: a selection that cannot be used, the
// question before a switch interrupts another window, the first-run and
// no-model notices, loading lines and deleted models.

#include <string>

#include "app/glyphs.h"

inline constexpr const char* kStreamingSwitchRefusal =
    "Can't switch models while a response is streaming. Stop the response first.";
inline constexpr const char* kStreamingModelSettingsRefusal =
    "Can't open model settings while a response is streaming. Stop the response first.";

inline constexpr const char* kInvalidRemoteSelectionText = "Invalid remote model selection.";
inline constexpr const char* kConnectionStorageUnavailableText = "Connection storage is unavailable.";
inline constexpr const char* kRemoteEndpointsUnavailableText = "Remote endpoints are unavailable.";

// The request error of a remote selection whose connection cannot be used.
inline std::string ConnectionUnavailableText(const std::string& reason) {
    // `reason` stands between two sentences, so it needs to be a whole sentence with its own full
    // stop: kInvalidRemoteSelectionText gives "... is unavailable. Invalid remote model selection.
    // Restore that connection ...".
    return "Selected AI connection is unavailable. " + reason +
           " Restore that connection or explicitly select another provider/model. No request was sent.";
}
// The text tells the user that nothing was sent, so it only fits a path that refuses the request.
inline std::string UnmatchedSavedModelText(const std::string& savedModelId) {
    return "This conversation was saved with \"" + savedModelId +
           "\", which can't be matched to a single AI connection. Choose a model from the model menu before "
           "sending. No request was sent.";
}

// Asked under kModelSwitchCaption.
inline constexpr const char* kInterruptForSwitchQuestion =
    "Another window is generating on the local model. Switching models will "
    "interrupt it.\n\nSwitch anyway?";

inline std::string NoModelInstalledText(const std::string& folder) {
    // The arrow macro has to expand to a string literal, because it is joined to its neighbours at
    // compile time, before any + runs. The folder comes last, so no punctuation runs into the
    // path.
    return "No model installed yet.\n\nCorvantis needs a local AI model before you can start "
           "chatting.\nYou can return to the model downloader any time by clicking\nthe model name "
           "at the top of the window, or by opening\nSettings " GLYPH_RIGHT_ARROW
           " Download Models.\n\nModels are saved to:\n" +
           folder;
}
inline std::string DownloadedModelNotFoundText(const std::string& folder) {
    return "Download finished, but Corvantis could not find the model when rescanning the models "
           "folder.\n\nOpen Settings " GLYPH_RIGHT_ARROW " Download Models, or drop a .gguf file into: " +
           folder;
}
inline std::string NoModelsFoundText(const std::string& folder) {
    // The closing sentence says the folder was created, so the caller has to create it before
    // showing this.
    return "No models found.\n\nTo get started:\n1. Download a model through Settings " GLYPH_RIGHT_ARROW
           " Download Models\n2. Or drop a .gguf file into: " +
           folder + "\n3. Open Settings to select it\n\nThe models folder has been created for you.";
}
// The pill with nothing selected.
inline constexpr const char* kNoModelPillText = "No model";
inline std::string NoModelsInFolderText(const std::string& folder) {
    return "No models found in " + folder + "\nDownload one through Settings, or drop a .gguf file there.";
}

// "Loading <name>..."; a chat with messages is told that its next ones use it.
inline std::string LoadingModelLine(const std::string& modelName, bool emptyChat) {
    // The parentheses keep ?: from taking the whole concatenation as its condition. With "a.gguf",
    // an empty chat gives "Loading a.gguf..." and any other "Loading a.gguf... new messages in
    // this chat will use it."
    return "Loading " + modelName + (emptyChat ? "..." : "... new messages in this chat will use it.");
}

inline std::string DeletedModelReplacedText(const std::string& replacementName) {
    return "The selected model was deleted. Switched the model pill to " + replacementName + ".";
}
inline constexpr const char* kDeletedModelNoneLeftText =
    "The selected model was deleted. Add or download a model before sending.";
inline constexpr const char* kDeferredModelDeletedText =
    "The deferred model for this chat was deleted. Pick another model from the model pill before "
    "sending.";
