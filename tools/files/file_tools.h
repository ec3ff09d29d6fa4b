#pragma once

// The file tools this library gives the tool registry; the application's
// wiring calls this once at start-up.

class ToolRegistry;

void RegisterFileTools(ToolRegistry& registry);
