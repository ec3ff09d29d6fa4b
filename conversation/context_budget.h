#pragma once

// The context budget of a request: the one rule every request, the tools'
// output budget and the context meter follow.

// A remote model is given the largest window we know; a local one gets the
// length its server was started with.
constexpr int kRemoteContextTokens = 262144;
constexpr int kDefaultContextTokens = 8192;

// `contextLength` is the ContextLength setting; below 1 means unset.
constexpr int ContextBudgetTokens(bool remoteModel, int contextLength) {
    if (remoteModel) return kRemoteContextTokens;
    return contextLength > 0 ? contextLength : kDefaultContextTokens;
}
