#pragma once

// What the window tells the user about a message it cannot send yet: an
// approval that waits, a model that is still loading or busy in another
// window, and the questions before a switch would interrupt that window.

#include <string>

#include "app/glyphs.h"

inline constexpr const char* kApprovalStillPendingText =
    "Approval is still pending. Use the buttons above, or type approve / allow once / deny. Your draft is "
    "kept in the input box.";
inline constexpr const char* kModelReadyFinishingSetupText =
    "Model is ready " GLYPH_EM_DASH " finishing setup, your message will send in a moment.";
inline constexpr const char* kModelBusyElsewhereText =
    "Model busy in another window " GLYPH_EM_DASH " this reply will start when that response finishes.";
inline constexpr const char* kModelStillLoadingText =
    "Model is still loading " GLYPH_EM_DASH " your message will send when it's ready.";
inline constexpr const char* kSavedModelMissingText =
    "The saved model for this conversation was not found. Choose a model from Settings or the model pill, "
    "then send again.";
inline constexpr const char* kServerStillLoadingText = "Server is still loading the model. Please wait...";
inline constexpr const char* kQueuedSendOvertakenText =
    "Another operation started before the model finished loading. Your message is still in the input box.";

// The questions before this window's model would interrupt another window
// that generates on the local model, under kModelSwitchCaption.
inline constexpr const char* kModelSwitchCaption = "Model Switch";
inline constexpr const char* kInterruptForRemoteQuestion =
    "Another window is generating on the local model. Activating this conversation's remote model will "
    "interrupt it.\n\nSwitch anyway?";
inline constexpr const char* kInterruptForLocalQuestion =
    "Another window is generating on the local model. Loading this conversation's model will interrupt "
    "it.\n\nLoad anyway?";

// The Send button's label while a message waits for its model, and after.
inline constexpr const char* kQueuedButtonLabel = "Queued";
inline constexpr const char* kSendButtonLabel = "Send";

inline std::string LoadingModelText(const std::string& modelName) {
    return "Loading " + modelName + GLYPH_ELLIPSIS " your message will send when it's ready.";
}

// What a queued message gets when the model load ends otherwise.
inline constexpr const char* kOtherModelLoadedForQueuedText =
    "A different model finished loading than the one your message was queued for. Your message is still "
    "in "
    "the input box " GLYPH_EM_DASH " press Send to use this model.";
inline constexpr const char* kQueuedSendModelFailedText =
    "Your queued message was not sent because the model failed to load. It is still in the input box.";

inline std::string ServerErrorText(const std::string& message) {
    return "Server error: " + message;
}

// The composer's tooltip.
inline constexpr const char* kComposerTooltip =
    "Enter to send; Shift+Enter for a new line.\nLarge pastes become text attachments.\nCtrl+Shift+V "
    "pastes "
    "directly into the message instead.";
