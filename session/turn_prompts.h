#pragma once

// The system prompts of a turn, built where the turn is built: the agent
// prompt for the turn's tool protocol, or the addendum of a plain chat.

#include <string>

struct TurnInputs;

// `skillDesign` is the Skill design's block; empty when none is open.
std::string ChatSystemPrompt(const std::string& skillDesign);
std::string AgentSystemPrompt(const TurnInputs& inputs, const std::string& skillDesign);
