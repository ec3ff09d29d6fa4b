#pragma once

// What some remote models refuse, by model id, for every library that
// builds, sends or offers their requests. One row per model in the source.

#include <string>

#include "app/chat_target.h"

// A model that refuses reasoning effort "none": Thinking Off is sent as
// "low", its lowest effort.
bool RefusesReasoningEffortNone(const std::string& modelId);
// Such a model as a remote text target on the OpenAI reasoning dialect,
// the one place "none" is ever sent.
bool TargetRefusesThinkingOff(const ChatTarget& target);
// "none" becomes "low" for such a model; every other effort is kept.
std::string ReasoningEffortForModel(const std::string& modelId, const std::string& effort);

// What the user reads about it wherever Off is refused or replaced.
extern const char* const kThinkingOffRefusedSentence;
