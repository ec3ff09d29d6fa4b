#pragma once

// The process-wide services a window and its chat session use, handed over
// explicitly. The window builds this record once from the application
// object; headless tests build it from their own objects.

#include "tools/core/tool_context.h"

class AppState;
class ModelService;
class UiServices;
class WindowRegistry;

struct SessionServices {
    AppState* app = nullptr;
    ModelService* models = nullptr;
    WindowRegistry* windows = nullptr;
    // Message boxes and launching; null means the toolkit's own.
    UiServices* ui = nullptr;
    // The project and Skill lookups of the tools' path repair; the window
    // fills them from the project manager, which sits above the session.
    ToolReferenceResolvers toolReferences;
};
