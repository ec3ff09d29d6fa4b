#pragma once

// The stand-in llama-server as the program the manager launches: the
// LlamaServerPath setting points at it, and it reads its script from the
// file named by CV_LLAMA_STANDIN_SCRIPT (its argv is the manager's). Also the
// wait loop the launch tests pump the event queue with.

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "tests/support/temp_home.h"

namespace cvtest {

// The script: where the stand-in records, then one line per mode.
inline void WriteLlamaStandinScript(const TempDir& records, const std::vector<std::string>& lines) {
    std::string text = "record_dir=" + records.Path() + "\n";
    for (const std::string& line : lines) text += line + "\n";
    WriteFile(records.Sub("script.txt"), text);
}

// Launches from now on start the stand-in with an empty script in `records`.
inline bool UseLlamaStandin(const TempDir& records) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (!config) return false;
    config->Write("LlamaServerPath", CV_LLAMA_STANDIN_SERVER);
    config->Flush();
    ::setenv("CV_LLAMA_STANDIN_SCRIPT", records.Sub("script.txt").c_str(), 1);
    WriteLlamaStandinScript(records, {});
    return true;
}

inline void StopUsingLlamaStandin() {
    ::unsetenv("CV_LLAMA_STANDIN_SCRIPT");
}

}  // namespace cvtest
