#pragma once

// The seams the libraries leave to the application, filled here: what
// AppState takes from the libraries above the foundation, and the tool
// catalogue.

#include "app/app_state.h"

// The key and connection stores and the model-file listing.
AppStateParts MakeAppStateParts();

// Installs the tool catalogue as what the tool registry is built from.
// Once per process, before the first window and before any worker looks a
// tool up; the registry is built on its first use after that.
void RegisterAllTools();

// Gives the settings dialog its "Manage models" and "Download models"
// openers, which run the model dialogs over their parent.
void RegisterModelDialogs();
