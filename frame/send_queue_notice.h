#pragma once

// The line a send gets when it cannot be queued for a model load: only a
// local load that really runs is worth waiting for; otherwise the user is
// told what is missing and where to pick a model.

#include <string>

struct SendQueueState {
    // The model service is starting a local server.
    bool localLoadInProgress = false;
    // The conversation's model: the switcher's selection, else the service's
    // model; empty when none is chosen.
    std::string chosenModelId;
};

std::string SendQueueNotice(const SendQueueState& state);
