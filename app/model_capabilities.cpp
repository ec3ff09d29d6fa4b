/*
 * Keeps the list of models that reject reasoning effort "none" and answers questions from it. The
 * target check and the effort replacement both go through the same lookup, so a new id in the
 * table reaches both.
 */
#include "app/model_capabilities.h"

#include <algorithm>
#include <iterator>

namespace {

// Models whose API answers reasoning effort "none" with an error.
const char* const kRefuseEffortNone[] = {"gpt-6-astra"};

}  // namespace

const char* const kThinkingOffRefusedSentence = "This model requires reasoning: Low is its lowest effort.";

bool RefusesReasoningEffortNone(const std::string& modelId) {
    // The whole id must match, including case; a longer id that merely starts with a listed one is
    // not found.
    return std::any_of(std::begin(kRefuseEffortNone), std::end(kRefuseEffortNone),
                       [&](const char* id) { return modelId == id; });
}

bool TargetRefusesThinkingOff(const ChatTarget& target) {
    return !target.isLocal && !target.imageOutput && target.reasoningDialect == kReasoningOpenAi &&
           RefusesReasoningEffortNone(target.modelId);
}

std::string ReasoningEffortForModel(const std::string& modelId, const std::string& effort) {
    // With a listed model "none" gives "low", but "high" stays "high".
    if (effort == "none" && RefusesReasoningEffortNone(modelId)) return "low";
    return effort;
}
