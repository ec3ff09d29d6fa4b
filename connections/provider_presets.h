#pragma once

// The preset connections the connection wizard offers, and the base URLs by
// which the model list fetch recognises OpenAI and OpenRouter.

#include <string>

#include "transport/endpoint_store.h"

enum ProviderPreset : int { kPresetOpenAi = 0, kPresetOpenRouter = 1, kPresetCustom = 2 };

// Preset `kind` as a connection; any other kind gives the plain defaults.
EndpointStore::Endpoint MakeProviderPreset(int kind);

// A custom connection added beside one already stored gets an id, name and
// key entry of its own ("custom_2", "Custom provider 2", ...): the first
// free number from 2. Unchanged while "custom" is free.
void NameNewCustomConnection(EndpointStore::Endpoint& preset, const EndpointStore& store);

// The presets' base URLs, compared byte for byte: the OpenAI API's origin
// (the host ChooseChatPath tests for) and kOpenRouterBaseUrl.
std::string OpenAiPresetBaseUrl();
std::string OpenRouterPresetBaseUrl();

// Sets the addresses the two presets use in place of the built-in ones;
// empty texts restore the built-in addresses. Safe from any thread.
void SetPresetBaseUrls(const std::string& openAi, const std::string& openRouter);

// "" becomes "/v1/chat/completions"; a path not starting with "/" gets one
// in front; anything else stays as it is.
std::string NormalizeChatPath(std::string path);
