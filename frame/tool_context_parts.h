#pragma once

// The parts of a tool context that come from above the tool libraries: the
// key and connection stores the tools must never read, and the project and
// Skill reference lookups of the path repair.

struct ToolContext;

void FillToolStoreGuardAndResolvers(ToolContext& context);
