#pragma once

// One icon and one title per tool for its cards, the same on a live card
// and on the card a reopened conversation rebuilds from its text. A warning
// or a failure draws the warning sign instead of the tool's icon; a success
// never does. No window is involved here.

#include <string>

#include "tools/core/tool_block.h"

struct ToolCardLook {
    std::string icon;
    std::string title;
};

// The tool's look; for a name the table does not hold, the hammer and
// wrench and the name with its first letter upper-cased ("Tool" for "").
ToolCardLook ToolCardLookFor(const std::string& toolName);

// The icon a card of `toolName` shows: the warning sign when the block
// reports a failure, else `icon` unless it is empty or the warning sign,
// else the tool's own.
std::string ToolCardIcon(const std::string& toolName, const std::string& icon, const ToolBlock& block);
