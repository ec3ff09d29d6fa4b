#pragma once

// The web, notes and reminder tools this library gives the tool registry;
// the application's wiring calls this once at start-up.

class ToolRegistry;

void RegisterWebTools(ToolRegistry& registry);
