/*
 * Holds the colours, marker strings, interpreter rows and model rows that the rest of the program
 * looks up, and works out the ones that depend on configuration. The larger tables are
 * function-local statics, built on the first call and returned by const reference, so those
 * references stay valid while the program runs. Hub settings pass through one reader that falls
 * back to a built-in value. The catalogue takes its owner from there once, while the hub functions
 * read the configuration anew on each call.
 */
#include "app/startup_tables.h"

#include <unistd.h>

#include <memory>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"

const wxColour kHudStatusKind2Colour(224, 175, 104);
const wxColour kHudStatusKind3Colour(224, 108, 117);

namespace {
const wxColour kFireworksCyan(0, 210, 220);
const wxColour kFireworksGreen(50, 210, 50);
const wxColour kFireworksViolet(210, 70, 250);
const wxColour kFireworksYellow(255, 220, 50);
const wxColour kFireworksRed(255, 75, 60);
const wxColour kFireworksBlue(60, 150, 255);
}  // namespace

// Copies the six colours above during start-up. Objects in one file are initialized from top to
// bottom, so the colours must stay defined before this array.
const std::array<wxColour, 6> kFireworksPalette = {kFireworksCyan,   kFireworksGreen, kFireworksViolet,
                                                   kFireworksYellow, kFireworksRed,   kFireworksBlue};

const char* const kTlsStatusNotInitialized = "TLS: not initialized";
// The glyph macros have to expand to string literals, because the blank is joined on by literal
// concatenation. The blank belongs to the prefix, so text can follow directly.
const char* const kCheckPrefix = GLYPH_CHECK " ";
const char* const kCrossPrefix = GLYPH_CROSS " ";
const char* const kEditOldMarker = "<<<OLD>>>";
const char* const kEditNewMarker = "<<<NEW>>>";

const char* const kToolCallOpen = "<tool_call>";
// This is a prefix of the colon form below, so a search for it also hits that form. Code that
// tells the two apart has to test the longer one first.
const char* const kToolCallPipeOpen = "<|tool_call>call";
const char* const kToolCallPipeColonOpen = "<|tool_call>call:";
const char* const kToolCallPipeClose = "<tool_call|>";
const char* const kToolCallClose = "</tool_call>";
const char* const kNameOpen = "<name>";
const char* const kNameClose = "</name>";
const char* const kArgsOpen = "<args>";
const char* const kArgsClose = "</args>";
const char* const kThinkOpen = "<think>";
const char* const kThinkClose = "</think>";
// Has no closing bracket, so it matches whatever follows the word inside the tag.
const char* const kFunctionOpen = "<function";
const char* const kFunctionClose = "</function>";
const char* const kParameterOpen = "<parameter=";
const char* const kParameterClose = "</parameter>";

namespace {

// Our own choice of account and hub; both can be changed in the config store.
const char* const kDefaultModelHubUploader = "bartowski";
const char* const kDefaultModelHubBaseUrl = "https://huggingface.co";

// Gives the trimmed value of a key, or the fallback when the configuration can't be opened, the
// key is absent or the value is blank. A stored " abc " comes back as "abc", and a stored "  "
// gives the fallback. The fallback must not be null, since it is turned into a std::string.
std::string ReadConfigText(const char* key, const char* fallback) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (config) {
        wxString value;
        if (config->Read(key, &value)) {
            std::string text = TrimCopy(WxToUtf8(value));
            if (!text.empty()) return text;
        }
    }
    return fallback;
}

}  // namespace

// Row order is the order of trial. Python's -X utf8 forces UTF-8 mode, -B writes no bytecode files
// and -u leaves output unbuffered, so a reader on a pipe gets it at once.
const std::vector<InterpreterCandidate>& PythonInterpreterCandidates() {
    // No "py" launcher exists on Linux: every row runs a real interpreter
    // found on PATH, keeping the names the session reports.
    static const std::vector<InterpreterCandidate> candidates = {
        {"py -3", L"python3 -X utf8 -B -u "},
        {"python", L"python -X utf8 -B -u "},
        {"python3", L"python3 -X utf8 -B -u "},
    };
    return candidates;
}

// Returns one entry per candidate row, in the same order. With the setting "/opt/py/bin/python3"
// all three rows run that path; with an empty setting they run debianPython (or "python3"),
// "python" and "python3".
std::vector<PythonProgram> ChoosePythonPrograms(const std::string& settingPath,
                                                const std::string& debianPython) {
    std::vector<PythonProgram> programs;
    const bool useSetting = !settingPath.empty() && settingPath[0] == '/';
    for (const InterpreterCandidate& row : PythonInterpreterCandidates()) {
        // The label doubles as the program name, which suits "python" and "python3". "py -3" is no
        // program on Linux, so the branch below replaces it.
        PythonProgram program{row.displayName, row.displayName};
        if (useSetting)
            program.program = settingPath;
        else if (row.displayName == "py -3")
            program.program = ::access(debianPython.c_str(), X_OK) == 0 ? debianPython : "python3";
        programs.push_back(std::move(program));
    }
    return programs;
}

// Returns the value untrimmed, and an empty string when it can't be read, which
// ChoosePythonPrograms takes as unset.
std::string ReadPythonInterpreterSetting() {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    wxString value;
    if (config && config->Read(kPythonInterpreterPathSettingKey, &value)) return value.utf8_string();
    return {};
}

// Look-ups are exact, so a name must be lower-cased and split first. "gemma-4-E2B-it-Q4_K_M" split
// at "-" and "_" then keeps gemma, 4 and e2b.
const std::set<std::string>& ModelNameNoiseTokens() {
    static const std::set<std::string> tokens = {
        "gguf", "mmproj", "q2",   "q3",   "q4",   "q5",  "q6",       "q8",   "k",    "m",  "s",
        "l",    "i1",     "iq1",  "iq2",  "iq3",  "iq4", "xxs",      "xs",   "nl",   "ud", "xl",
        "f16",  "f32",    "bf16", "fp16", "fp32", "it",  "instruct", "chat", "base",
    };
    return tokens;
}

const std::vector<DownloadableModel>& DownloadableModelCatalogue() {
    static const std::vector<DownloadableModel> catalogue = [] {
        // Read once, when the table is first built. A later change of the account shows in
        // ModelHubUploader() but not in these rows until a restart.
        const std::string owner = ModelHubUploader();
        // Rows are filled by position, so they must follow the field order of DownloadableModel.
        // Size texts use powers of 1000: 3460000000 is "3.5 GB" here, where FormatSizeOneDecimal
        // would print "3.2 GB". Models without a projector file carry empty texts and 0.
        std::vector<DownloadableModel> rows = {
            {"Gemma 3 1B", "Ultra-light", "Tiny chat model. Runs on integrated GPUs and 8 GB laptops.", owner,
             "google_gemma-3-1b-it-GGUF", "google_gemma-3-1b-it-Q4_K_M.gguf", "0.8 GB", 800000000ULL, "", "",
             0, false},
            {"Llama 3.2 3B", "Lightweight", "Meta's smallest chat model. Runs on CPU or minimal VRAM.", owner,
             "Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q4_K_M.gguf", "2.0 GB", 2000000000ULL, "",
             "", 0, true},
            {"Gemma 4 E2B", "Fast",
             "Google's compact multimodal model. Vision and audio input. Low-spec friendly.", owner,
             "google_gemma-4-E2B-it-GGUF", "google_gemma-4-E2B-it-Q4_K_M.gguf", "3.5 GB", 3460000000ULL,
             "mmproj-google_gemma-4-E2B-it-f16.gguf", "1.0 GB", 986000000ULL, false},
            {"Gemma 4 E4B", "Recommended",
             "Multimodal " GLYPH_EM_DASH
             " vision and audio. Best balance of speed and quality for most users.",
             owner, "google_gemma-4-E4B-it-GGUF", "google_gemma-4-E4B-it-Q4_K_M.gguf", "5.4 GB",
             5410000000ULL, "mmproj-google_gemma-4-E4B-it-f16.gguf", "1.0 GB", 990000000ULL, false},
            {"Gemma 4 12B", "Step Up",
             "Dense 12B " GLYPH_EM_DASH " big quality jump over E4B. Vision-capable. Needs 10+ GB VRAM.",
             owner, "gemma-4-12B-it-GGUF", "gemma-4-12B-it-Q4_K_M.gguf", "7.7 GB", 7660000000ULL,
             "mmproj-gemma-4-12B-it-f16.gguf", "0.1 GB", 122000000ULL, false},
            {"gpt-oss 20B", "Reasoning",
             "OpenAI's open model. Strong reasoning, math, and code. Needs 13+ GB VRAM.", owner,
             "openai_gpt-oss-20b-GGUF", "openai_gpt-oss-20b-MXFP4.gguf", "12.1 GB", 12100000000ULL, "", "", 0,
             false},
            {"Gemma 4 26B A4B", "Fast & Powerful",
             "Mixture-of-Experts " GLYPH_EM_DASH
             " 26B knowledge at 4B speed. Vision-capable. Needs 18+ GB VRAM.",
             owner, "google_gemma-4-26B-A4B-it-GGUF", "google_gemma-4-26B-A4B-it-Q4_K_M.gguf", "17.0 GB",
             17000000000ULL, "mmproj-google_gemma-4-26B-A4B-it-f16.gguf", "1.2 GB", 1190000000ULL, false},
            {"Qwen 3.8 27B", "Top All-Rounder",
             "Alibaba's latest. Frontier quality, vision-capable. Needs 20+ GB VRAM.", owner,
             "Qwen3.8-27B-GGUF", "Qwen3.8-27B-Q4_K_M.gguf", "17.4 GB", 17400000000ULL,
             "mmproj-Qwen3.8-27B-f16.gguf", "0.9 GB", 928000000ULL, false},
            {"Gemma 4 31B", "Top Quality",
             "Frontier-level Gemma. Highest quality, vision-capable. Requires 20+ GB VRAM.", owner,
             "google_gemma-4-31B-it-GGUF", "google_gemma-4-31B-it-Q4_K_M.gguf", "19.6 GB", 19600000000ULL,
             "mmproj-google_gemma-4-31B-it-f16.gguf", "1.2 GB", 1200000000ULL, false},
        };
        return rows;
    }();
    return catalogue;
}

// Two passes over the catalogue keep its order within each group. Llama 3.2 3B, the one row marked
// startHere, moves ahead of Gemma 3 1B and the rest follow unchanged.
std::vector<DownloadableModel> FirstRunCatalogueOrder() {
    std::vector<DownloadableModel> ordered;
    const std::vector<DownloadableModel>& catalogue = DownloadableModelCatalogue();
    ordered.reserve(catalogue.size());
    for (const DownloadableModel& row : catalogue)
        if (row.startHere) ordered.push_back(row);
    for (const DownloadableModel& row : catalogue)
        if (!row.startHere) ordered.push_back(row);
    return ordered;
}

std::string ModelHubUploader() {
    return ReadConfigText("ModelHubUploader", kDefaultModelHubUploader);
}

// Strips trailing slashes so a path can be joined with one "/": "hub///" becomes "hub". A lone "/"
// is kept, so the result is not empty.
std::string ModelHubBaseUrl() {
    std::string url = ReadConfigText("ModelHubBaseUrl", kDefaultModelHubBaseUrl);
    while (url.size() > 1 && url.back() == '/') url.pop_back();
    return url;
}
