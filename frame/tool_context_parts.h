#pragma once

// The project manager's reference lookups in the form the tools' path repair
// takes them (the tool libraries and the session sit below projects).

#include "tools/core/tool_context.h"

ToolReferenceResolvers ProjectReferenceLookups();
