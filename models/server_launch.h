#pragma once

// What one llama-server launch is made of: the program, found in a fixed
// order; the companion files of the model; the argument vector built from
// the launch options; and the text a user sees when no program is found.
// No process is started here.

#include <string>
#include <vector>

#include "models/local_server_manager.h"

namespace Poco {
class Logger;
}

// The companion files and the multi-token-prediction heads of one model.
struct LaunchCompanions {
    std::string projector;  // --mmproj; empty when none
    std::string draft;      // -md; only for a bundle without a projector
    int nextnLayers = 0;    // > 0: the model can run draft-mtp
};

// The lookups a launch makes for `modelPath`: the projector or draft of its
// bundle (or the matching loose projector), logged when `logger` is set,
// and the nextn layers of its metadata.
LaunchCompanions LookupLaunchCompanions(const std::string& modelPath, Poco::Logger* logger);

// The argument vector of one launch and what it enabled.
struct ServerCommand {
    std::vector<std::string> argv;
    bool jinja = false;
    bool mtp = false;
};

// Builds the arguments in their fixed order. `jinjaOff` and `mtpOffForRetry`
// are the retry flags of the request. Logs the multi-token-prediction
// choices when `logger` is set.
ServerCommand BuildServerCommand(const std::string& program, const std::string& modelPath,
                                 const LocalServerLaunchOptions& options, const LaunchCompanions& companions,
                                 bool jinjaOff, bool mtpOffForRetry, const std::string& slotsDir,
                                 Poco::Logger* logger);

// The argument vector as one line for the log: arguments that hold spaces,
// quotes, backslashes, control characters or nothing at all go in double
// quotes, with '"' and '\' escaped and control characters as \xNN, so every
// argument can be read back as it was passed and none breaks the line.
std::string RenderCommandLine(const std::vector<std::string>& argv);

constexpr const char* kServerProgramName = "llama-server";
constexpr const char* kServerPathSettingKey = "LlamaServerPath";

// Where a launch looks for the program, in this order: where the setting
// points; beside the executable in bin/cuda12/, bin/cpu/ and bin/ (the
// preferred backend's folder first); the folders on PATH. Never in parent
// folders.
struct ServerSearchPlaces {
    std::string settingPath;  // LlamaServerPath; empty when unset
    std::string exeDir;       // the folder of the running executable
    std::string pathList;     // the PATH value
};

struct ServerProgram {
    std::string path;                   // empty: not found
    std::string label;                  // "CUDA12", "CPU", "LlamaServerPath" or "PATH"
    std::vector<std::string> warnings;  // lines worth a warning in the log
};

ServerProgram FindServerProgram(const ServerSearchPlaces& places, bool preferCuda);
// exeDir/bin/<backendFolder>/llama-server, then exeDir/bin/llama-server.
std::string FindServerExeInDir(const std::string& folder, const std::string& backendFolder);
// The places of a real launch: the setting, this executable's folder, PATH.
ServerSearchPlaces DefaultServerSearchPlaces();

// The error text when no program was found: names llama-server, the three
// places and that users install llama.cpp's server themselves.
std::string ServerNotFoundText(const ServerSearchPlaces& places, const std::string& modelsFolder);
