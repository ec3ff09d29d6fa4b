#pragma once

// The seams the libraries leave to the application, filled here: what
// AppState takes from the libraries above the foundation, and every tool
// library's tools.

#include "app/app_state.h"

class ToolRegistry;

// The key and connection stores and the model-file listing.
AppStateParts MakeAppStateParts();

// Calls each tool library's registration function; their order is the
// order in which the model sees the tools. Once per process, before the
// first window and before any worker looks a tool up.
void RegisterAllTools(ToolRegistry& registry);
