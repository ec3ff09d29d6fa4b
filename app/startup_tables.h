#pragma once

// Constant tables and process-wide registries that exist for the whole process.

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/colour.h>

struct InterpreterCandidate {
    std::string displayName;
    std::wstring prefix;  // command prefix; ends with a space so a script path can follow
};

struct DownloadableModel {
    std::string displayName;
    std::string badge;
    std::string description;
    std::string repoOwner;
    std::string repoName;
    std::string fileName;
    std::string sizeText;
    uint64_t sizeBytes = 0;
    std::string projectorFileName;
    std::string projectorSizeText;
    uint64_t projectorSizeBytes = 0;
    bool startHere = false;
};

extern const wxColour kHudStatusKind2Colour;
extern const wxColour kHudStatusKind3Colour;
extern const std::array<wxColour, 6> kFireworksPalette;

extern const char* const kTlsStatusNotInitialized;  // "TLS: not initialized"
extern const char* const kCheckPrefix;              // "✓ "
extern const char* const kCrossPrefix;              // "✗ "
extern const char* const kEditOldMarker;            // "<<<OLD>>>"
extern const char* const kEditNewMarker;            // "<<<NEW>>>"

extern const char* const kToolCallOpen;           // "<tool_call>"
extern const char* const kToolCallPipeOpen;       // "<|tool_call>call"
extern const char* const kToolCallPipeColonOpen;  // "<|tool_call>call:"
extern const char* const kToolCallPipeClose;      // "<tool_call|>"
extern const char* const kToolCallClose;          // "</tool_call>"
extern const char* const kNameOpen;
extern const char* const kNameClose;
extern const char* const kArgsOpen;
extern const char* const kArgsClose;
extern const char* const kThinkOpen;
extern const char* const kThinkClose;
extern const char* const kFunctionOpen;
extern const char* const kFunctionClose;
extern const char* const kParameterOpen;
extern const char* const kParameterClose;

// Interpreters tried in order by the persistent Python session.
const std::vector<InterpreterCandidate>& PythonInterpreterCandidates();

// The program each of those rows runs for one job: the PythonInterpreterPath
// setting (an absolute path) for every row when set; unset, "py -3" runs
// Debian's own interpreter, the one its python3-* packages serve, when it
// exists (else python3 from PATH), and "python" and "python3" come from PATH.
struct PythonProgram {
    std::string label;    // as in PythonInterpreterCandidates
    std::string program;  // a path, or a name looked up on PATH
};
inline constexpr const char* kPythonInterpreterPathSettingKey = "PythonInterpreterPath";
inline constexpr const char* kDebianPython3 = "/usr/bin/python3";
// A setting that is not an absolute path is ignored.
std::vector<PythonProgram> ChoosePythonPrograms(const std::string& settingPath,
                                                const std::string& debianPython = kDebianPython3);
// The setting from the configuration file; GUI thread, once per job.
std::string ReadPythonInterpreterSetting();
// Lower-case tokens dropped when matching model and projector file names.
const std::set<std::string>& ModelNameNoiseTokens();
// The downloadable model catalogue, in catalogue order.
const std::vector<DownloadableModel>& DownloadableModelCatalogue();
// The first-run downloader's order: start-here rows first, then the rest.
std::vector<DownloadableModel> FirstRunCatalogueOrder();
// Account that owns the catalogue's repositories, and the hub address.
std::string ModelHubUploader();
std::string ModelHubBaseUrl();
