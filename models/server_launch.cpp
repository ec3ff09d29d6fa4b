/*
 * Prepares everything a llama-server launch needs. FindServerProgram tries a fixed list of places
 * and stops at the first executable file, while LookupLaunchCompanions gathers what belongs to the
 * model. BuildServerCommand turns the program, the options and those companions into an argument
 * vector, and RenderCommandLine makes such a vector readable as one line. The functions share no
 * state: results travel only in the returned structs, and the same ServerSearchPlaces feeds both
 * the search and the text shown when it fails.
 */
#include "models/server_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <Poco/Logger.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/path_helpers.h"
#include "models/gguf_metadata.h"
#include "models/model_files.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link counts by its target. The regular-file test is needed
// beside access because a directory can carry execute permission too.
bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// An empty folder yields the bare name, without a leading slash that would move it to the root. An
// existing trailing slash is reused, so "/opt" and "/opt/" both give "/opt/bin" for "bin".
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool EndsWithGguf(const std::string& lowerName) {
    return lowerName.size() > 5 && lowerName.compare(lowerName.size() - 5, 5, ".gguf") == 0;
}

// The first regular .gguf file of `folder` (sorted by name) that `accept` takes.
template <typename Accept>
std::string FirstGgufIn(const std::string& folder, Accept accept) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        const std::string lower = ToLowerCopy(name);
        if (name.empty() || name[0] == '.' || !EndsWithGguf(lower)) continue;
        if (accept(lower)) names.push_back(name);
    }
    if (names.empty()) return std::string();
    std::sort(names.begin(), names.end());
    return Join(folder, names.front());
}

// Only absolute PATH entries: an empty or relative entry would make the
// program depend on whatever folder the application was started in.
std::string SearchPathList(const std::string& name, const std::string& pathList) {
    size_t start = 0;
    // For "/usr/bin:/bin" (13 bytes) the entries span 0 to 8 and 9 to 13; start then becomes 14
    // and the loop ends. An empty list makes one pass with an empty entry, which is skipped.
    while (start <= pathList.size()) {
        size_t end = pathList.find(':', start);
        if (end == std::string::npos) end = pathList.size();
        const std::string dir = pathList.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = Join(dir, name);
            if (IsExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

}  // namespace

LaunchCompanions LookupLaunchCompanions(const std::string& modelPath, Poco::Logger* logger) {
    const ModelCompanions found = FindModelCompanions(modelPath, logger);
    LaunchCompanions companions;
    companions.projector = found.projector;
    companions.draft = found.draft;
    // Read from the model file itself, whether or not a projector or draft was found.
    companions.nextnLayers = ReadGgufNextnLayers(modelPath);
    return companions;
}

// Companions exclude one another here: a projector rules out the draft file, and a draft file
// rules out MTP. A projector and MTP may go together.
ServerCommand BuildServerCommand(const std::string& program, const std::string& modelPath,
                                 const LocalServerLaunchOptions& options, const LaunchCompanions& companions,
                                 bool jinjaOff, bool mtpOffForRetry, const std::string& slotsDir,
                                 Poco::Logger* logger) {
    ServerCommand command;
    std::vector<std::string>& a = command.argv;
    // The program is element 0, as exec-style calls expect. Each value is an element of its own,
    // so paths with blanks need no quoting.
    a = {program,
         "-m",
         modelPath,
         "--port",
         std::to_string(options.port),
         "-c",
         std::to_string(options.contextLength)};
    if (!jinjaOff) {
        a.push_back("--jinja");
        command.jinja = true;
    }
    // Zero adds no flag and leaves the layer count to the server; any other value, negative ones
    // included, is passed on.
    if (options.gpuLayers != 0) a.insert(a.end(), {"-ngl", std::to_string(options.gpuLayers)});
    if (options.flashAttention) a.insert(a.end(), {"--flash-attn", "on"});
    // kvCacheQ8 alone adds nothing, because llama.cpp needs flash attention to quantize the V half
    // of the cache.
    if (options.flashAttention && options.kvCacheQ8) a.insert(a.end(), {"-ctk", "q8_0", "-ctv", "q8_0"});
    if (options.threads > 0) a.insert(a.end(), {"-t", std::to_string(options.threads)});
    const bool projector = !companions.projector.empty();
    const bool draft = !projector && !companions.draft.empty();
    if (projector)
        a.insert(a.end(), {"--mmproj", companions.projector});
    else
        a.insert(a.end(), {"--cache-reuse", "256"});
    if (draft) a.insert(a.end(), {"-md", companions.draft, "-ngld", "99"});

    // With options.mtp set, nextnLayers 1, no draft and no retry flag, the command gains the
    // draft-mtp arguments and reports mtp = true. With mtpOffForRetry set, the same input gives a
    // command without them.
    const bool considerMtp = !draft && options.mtp && !mtpOffForRetry;
    if (considerMtp && companions.nextnLayers > 0) {
        if (projector) {
            a.push_back("--no-mmproj-offload");
            if (logger) logger->warning("mtp: enabling experimental MTP + vision; mmproj will remain on CPU");
        }
        a.insert(a.end(), {"--spec-type", "draft-mtp", "--spec-draft-n-max", "2"});
        if (logger)
            logger->information("mtp: " + std::to_string(companions.nextnLayers) +
                                " nextn layer(s) detected, enabling draft-mtp");
        command.mtp = true;
    } else if (!considerMtp && mtpOffForRetry && options.mtp && logger) {
        logger->information("mtp: disabled for this retry attempt after startup failure");
    }
    // With one slot the server has only slot 0, which is the slot the worker names in its
    // "/slots/0" requests. slotsDir is where the files named in those requests live.
    a.insert(a.end(), {"--parallel", "1", "--slots", "--slot-save-path", slotsDir});
    return command;
}

// The result is for reading, not for a shell: characters such as '$' or '*' do not cause quoting.
// An argument holding a blank, like my model.gguf, comes out in double quotes.
std::string RenderCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        bool plain = !arg.empty();
        // The unsigned type matters: UTF-8 bytes start at 0x80 and would be negative as signed
        // chars, so they would pass for control characters.
        for (unsigned char c : arg)
            if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\') plain = false;
        if (plain) {
            line += arg;
            continue;
        }
        line += '"';
        for (unsigned char c : arg) {
            if (c == '"' || c == '\\') {
                line += '\\';
                line += static_cast<char>(c);
            } else if (c < ' ' || c == 0x7f) {
                // A line break in a file name must not start a new log line.
                char escaped[8];
                // A line feed becomes the four characters \x0a, which fit the buffer together with
                // the terminating zero.
                std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                line += escaped;
            } else {
                line += static_cast<char>(c);
            }
        }
        line += '"';
    }
    return line;
}

// The program directly in bin answers for either backend folder, so whichever backend is asked for
// first gets it.
std::string FindServerExeInDir(const std::string& folder, const std::string& backendFolder) {
    if (folder.empty()) return std::string();
    const std::string bin = Join(folder, "bin");
    const std::string inBackend = Join(Join(bin, backendFolder), kServerProgramName);
    if (IsExecutableFile(inBackend)) return inBackend;
    const std::string inBin = Join(bin, kServerProgramName);
    return IsExecutableFile(inBin) ? inBin : std::string();
}

// A rejected setting does not end the search; its warning stays in the result even when a later
// place succeeds.
ServerProgram FindServerProgram(const ServerSearchPlaces& places, bool preferCuda) {
    ServerProgram found;
    if (!places.settingPath.empty()) {
        // A relative path is refused even if it would resolve, since its meaning changes with the
        // working directory.
        if (places.settingPath[0] == '/' && IsExecutableFile(places.settingPath)) {
            found.path = places.settingPath;
            found.label = kServerPathSettingKey;
            return found;
        }
        std::string warning = kServerPathSettingKey;
        warning += " does not name an executable file by its full path, so it is not used: ";
        warning += places.settingPath;
        found.warnings.push_back(std::move(warning));
    }
    const char* preferredFolder = preferCuda ? "cuda12" : "cpu";
    const char* otherFolder = preferCuda ? "cpu" : "cuda12";
    found.path = FindServerExeInDir(places.exeDir, preferredFolder);
    if (!found.path.empty()) {
        found.label = preferCuda ? "CUDA12" : "CPU";
        return found;
    }
    // The first call has already ruled out the program directly in bin, so what can turn up here
    // is the other backend's own subfolder.
    found.path = FindServerExeInDir(places.exeDir, otherFolder);
    if (!found.path.empty()) {
        found.label = preferCuda ? "CPU" : "CUDA12";
        found.warnings.push_back("Preferred backend not found, falling back to " + found.label);
        return found;
    }
    // When this fails too, path and label both stay empty, and the empty path tells the caller
    // that nothing was found.
    found.path = SearchPathList(kServerProgramName, places.pathList);
    if (!found.path.empty()) found.label = "PATH";
    return found;
}

// Each of the three places may come back empty, and FindServerProgram passes over an empty one.
ServerSearchPlaces DefaultServerSearchPlaces() {
    ServerSearchPlaces places;
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    wxString value;
    if (config && config->Read(kServerPathSettingKey, &value)) places.settingPath = value.utf8_string();
    places.exeDir = platform::ExecutableDir();
    const char* path = std::getenv("PATH");
    // getenv returns null for an unset variable, and a std::string must not be assigned from null.
    places.pathList = path ? path : "";
    return places;
}

// Lists cuda12 before cpu whichever backend the launch preferred. An unknown executable folder is
// replaced by words, so the second entry still reads as a place.
std::string ServerNotFoundText(const ServerSearchPlaces& places, const std::string& modelsFolder) {
    const std::string exeDir = places.exeDir.empty() ? std::string("the Corvantis folder") : places.exeDir;
    std::string text = "llama-server not found.\n\nCorvantis looked in these places, in this order:\n";
    text += "1. where the " + std::string(kServerPathSettingKey) + " setting points (" +
            (places.settingPath.empty() ? std::string("not set") : places.settingPath) + ")\n";
    text += "2. beside Corvantis: " + Join(exeDir, "bin/cuda12/") + ", " + Join(exeDir, "bin/cpu/") +
            " and " + Join(exeDir, "bin/") + "\n";
    text += "3. the folders on PATH\n\n";
    text +=
        "Corvantis does not include llama-server: install llama.cpp's server yourself (from your "
        "distribution's "
        "packages, or from the release downloads at https://github.com/ggml-org/llama.cpp/releases), then "
        "put "
        "llama-server in one of these places or set " +
        std::string(kServerPathSettingKey) + " to its full path.\n\nModels go in:\n" + modelsFolder;
    return text;
}
