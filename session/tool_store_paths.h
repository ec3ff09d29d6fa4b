#pragma once

// The application's own key and connection stores, named in every tool
// context so that no tool reads them (the tools cannot see the stores
// themselves: they sit below transport).

struct ToolContext;

void FillProtectedStorePaths(ToolContext& context);
