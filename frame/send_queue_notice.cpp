/*
 * Maps the state of a failed send to one line of text, testing a running local load first, then a
 * missing model, then a remote model, and last a local model that is not loaded.
 */
#include "frame/send_queue_notice.h"

#include "app/glyphs.h"
#include "frame/send_texts.h"
#include "models/model_ids.h"

std::string SendQueueNotice(const SendQueueState& state) {
    // Tested before the id, so a running load gives the waiting text even when no model is chosen.
    if (state.localLoadInProgress) return kServerStillLoadingText;
    if (state.chosenModelId.empty())
        return "No model is chosen yet: pick one from the model pill, download one in "
               "Settings " GLYPH_RIGHT_ARROW
               " Download models, or connect to a provider in Settings " GLYPH_RIGHT_ARROW " Connections.";
    const std::string name = ModelDisplayName(state.chosenModelId);
    if (IsRemoteModelId(state.chosenModelId))
        return name +
               " is not active yet: choose it again from the model pill, or check its connection in "
               "Settings " GLYPH_RIGHT_ARROW " Connections.";
    return name + " is not loaded: choose a model from the model pill or Settings " GLYPH_RIGHT_ARROW
                  " Download models, then send again.";
}
