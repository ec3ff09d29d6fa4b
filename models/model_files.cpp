/*
 * Lists the models on disk and pairs a model with its projector or draft file. The default folder
 * may hold bundles, subfolders with one model and its companions; with an override folder only the
 * files directly in it are listed. ListFolder reads a folder, the name tests sort its files into
 * models, projectors and drafts, and FindModelCompanions picks the bundle search or the token
 * search by where the model lies. No listing is kept between calls, so a changed folder or setting
 * shows at the next call.
 */
#include "models/model_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <Poco/Logger.h>

#include "app/app_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "app/startup_tables.h"

namespace fs = std::filesystem;

namespace {

// The size test keeps the subtraction from wrapping for names shorter than the extension.
// "Model.GGUF" passes.
bool EndsWithGgufNoCase(const std::string& name) {
    static const std::string kExt = ".gguf";
    if (name.size() < kExt.size()) return false;
    return ToLowerCopy(name.substr(name.size() - kExt.size())) == kExt;
}

// A leading dot marks a hidden file, so partly copied or system files with such names are taken
// neither as models nor as companions.
bool IsHidden(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// A model file: "*.gguf", not a projector; inside a bundle not a draft either.
bool IsModelFileName(const std::string& name, bool inBundle) {
    if (IsHidden(name) || !EndsWithGgufNoCase(name)) return false;
    const std::string lower = ToLowerCopy(name);
    if (lower.find("mmproj") != std::string::npos) return false;
    // Drafts are told apart only in a bundle. Directly in the models folder a file with "draft" in
    // its name is listed as a model of its own.
    if (inBundle && lower.find("draft") != std::string::npos) return false;
    return true;
}

struct FolderEntry {
    std::string name;
    bool isDirectory = false;
    bool isFile = false;
};

// Direct entries of a folder, hidden ones left out; empty when it cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& folder, bool* ok) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // Tells only whether the folder could be opened. An error later in the listing ends it, and
    // the entries read so far are returned with ok still true.
    if (ok) *ok = !ec;
    if (ec) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        FolderEntry entry;
        entry.name = it->path().filename().string();
        if (IsHidden(entry.name)) continue;
        std::error_code statError;
        // Both tests follow symbolic links, so a linked model or bundle counts like a real one. A
        // dangling link is neither file nor directory and drops out in the callers.
        entry.isDirectory = it->is_directory(statError);
        entry.isFile = !entry.isDirectory && it->is_regular_file(statError);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Cuts at the last dot only: "model.Q4.gguf" becomes "model.Q4". A name without a dot stays whole.
std::string StemOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool IsProjectorFileName(const std::string& name) {
    return !IsHidden(name) && EndsWithGgufNoCase(name) &&
           ToLowerCopy(name).find("mmproj") != std::string::npos;
}

// A name with both "draft" and "mmproj" is a projector, never a draft, so no file can fill both
// roles.
bool IsDraftFileName(const std::string& name) {
    if (IsHidden(name) || !EndsWithGgufNoCase(name)) return false;
    const std::string lower = ToLowerCopy(name);
    return lower.find("draft") != std::string::npos && lower.find("mmproj") == std::string::npos;
}

// Without regard to case; names that differ only in case (two files on this
// file system) keep a fixed order by their bytes.
bool LessNoCase(const std::string& a, const std::string& b) {
    const std::string la = ToLowerCopy(a);
    const std::string lb = ToLowerCopy(b);
    return la != lb ? la < lb : a < b;
}

// NoCase is the order of projector listings, Bytes that of drafts.
enum class NameOrder { NoCase, Bytes };

// Names of the files directly in `folder` that `accept` takes, sorted.
template <typename Accept>
std::vector<std::string> FileNames(const std::string& folder, Accept accept, NameOrder order, bool* ok) {
    std::vector<std::string> names;
    for (const FolderEntry& entry : ListFolder(folder, ok))
        if (entry.isFile && accept(entry.name)) names.push_back(entry.name);
    if (order == NameOrder::NoCase)
        std::sort(names.begin(), names.end(), LessNoCase);
    else
        std::sort(names.begin(), names.end());
    return names;
}

// Makes the ends of a path visible in log lines, also when it contains blanks.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The logger is optional; with a null pointer the pairing works the same and stays silent.
void LogInfo(Poco::Logger* logger, const std::string& line) {
    if (logger) logger->information(line);
}

void LogWarning(Poco::Logger* logger, const std::string& line) {
    if (logger) logger->warning(line);
}

// The one companion of a bundle, or none when it has none or several.
std::string FindBundledCompanion(const std::string& folder, const std::vector<std::string>& names,
                                 const std::string& prefix, const std::string& multipleTail,
                                 Poco::Logger* logger) {
    // Expects at least one name, as both callers return earlier for none; an empty list would be
    // logged as several. Several candidates are listed in the log and none is chosen, because a
    // wrong companion is worse than a missing one.
    if (names.size() == 1) {
        const std::string path = JoinPath(folder, names.front());
        LogInfo(logger, prefix + "bundled pair " + Quoted(path));
        return path;
    }
    LogWarning(logger, prefix + "multiple " + multipleTail);
    for (const std::string& name : names)
        LogWarning(logger, prefix + "  candidate " + Quoted(JoinPath(folder, name)));
    return std::string();
}

}  // namespace

// A non-empty override wins over the default. The result may be empty, and the functions below
// check for that.
std::string GetModelsFolder() {
    std::string override = ReadModelsFolderOverride();
    return override.empty() ? GetDefaultModelsDir() : override;
}

// True for a direct child of the models folder only: with "/m" as the models folder, "/m/a"
// passes, while "/m" itself and "/m/a/b" do not. Paths are compared by their normalized keys, so
// both sides must go through NormalizePathKey.
bool IsInModelsSubfolder(const std::string& folder) {
    if (folder.empty()) return false;
    const std::string models = GetModelsFolder();
    if (models.empty()) return false;
    const std::string modelsKey = NormalizePathKey(models);
    const std::string folderKey = NormalizePathKey(folder);
    if (modelsKey.empty() || folderKey.empty() || folderKey == modelsKey) return false;
    return NormalizePathKey(ParentDirectory(folderKey)) == modelsKey;
}

// Returns full paths ordered by display name: the folder name for a bundle, the stem for a single
// file. An unset or unreadable models folder gives an empty list. Subfolders are entered only
// without an override.
std::vector<std::string> ListModelFiles() {
    const bool hasOverride = !ReadModelsFolderOverride().empty();
    const std::string models = GetModelsFolder();
    std::vector<std::pair<std::string, std::string>> named;  // (display name, full path)
    bool ok = false;
    const std::vector<FolderEntry> top =
        models.empty() ? std::vector<FolderEntry>() : ListFolder(models, &ok);
    if (!ok) return {};

    for (const FolderEntry& entry : top) {
        if (entry.isDirectory && !hasOverride) {
            const std::string bundle = JoinPath(models, entry.name);
            std::string onlyModel;
            int count = 0;
            for (const FolderEntry& inner : ListFolder(bundle, nullptr)) {
                if (!inner.isFile || !IsModelFileName(inner.name, true)) continue;
                // Counts on past the first model so that a second one is noticed; onlyModel is
                // meaningful only when the count ends at 1.
                if (++count == 1) onlyModel = inner.name;
            }
            // A bundle holds exactly one model; anything else is ambiguous.
            if (count == 1) named.emplace_back(entry.name, JoinPath(bundle, onlyModel));
        } else if (entry.isFile && IsModelFileName(entry.name, false)) {
            named.emplace_back(StemOf(entry.name), JoinPath(models, entry.name));
        }
    }
    // Plain std::string comparison is the byte order ("Zeta" before "alpha").
    std::sort(named.begin(), named.end());
    std::vector<std::string> paths;
    paths.reserve(named.size());
    for (auto& item : named) paths.push_back(std::move(item.second));
    return paths;
}

std::string FindBundledProjector(const std::string& bundleFolder, Poco::Logger* logger) {
    const std::vector<std::string> names =
        FileNames(bundleFolder, IsProjectorFileName, NameOrder::NoCase, nullptr);
    if (names.empty()) {
        LogInfo(logger, "mmproj: no projector in bundle " + Quoted(bundleFolder) +
                            " " GLYPH_EM_DASH " launching text-only");
        return std::string();
    }
    return FindBundledCompanion(bundleFolder, names, "mmproj: ",
                                "projector files found in bundle " + Quoted(bundleFolder) +
                                    "; skipping projector pairing until only one remains",
                                logger);
}

// No draft is the usual case and is passed over without a log line, unlike a missing projector.
std::string FindBundledDraft(const std::string& bundleFolder, Poco::Logger* logger) {
    const std::vector<std::string> names =
        FileNames(bundleFolder, IsDraftFileName, NameOrder::Bytes, nullptr);
    if (names.empty()) return std::string();
    return FindBundledCompanion(bundleFolder, names, "draft: ",
                                "draft files found in bundle " + Quoted(bundleFolder) +
                                    "; skipping speculative pairing until only one remains",
                                logger);
}

// Scores each projector in the models folder by the identity tokens it shares with the model. If
// no token is noise, "alpha-7b.gguf" scores 2 with "mmproj-alpha-7b.gguf" and 1 with
// "mmproj-alpha.gguf", so the first is taken. A sole projector is judged more leniently than one
// among several.
std::string FindMatchingProjector(const std::string& modelPath, Poco::Logger* logger) {
    const std::string models = GetModelsFolder();
    if (models.empty()) return std::string();
    bool ok = false;
    // Directory order is the file system's own here, so the listing is
    // sorted to keep pairing and its log lines the same on every disk.
    const std::vector<std::string> names = FileNames(models, IsProjectorFileName, NameOrder::NoCase, &ok);
    if (!ok || names.empty()) return std::string();

    const std::set<std::string> modelTokens = ModelIdentityTokens(modelPath);
    struct Candidate {
        std::string path;
        size_t score = 0;
        size_t tokenCount = 0;
    };
    std::vector<Candidate> candidates;
    size_t best = 0;
    bool haveBest = false;
    for (const std::string& name : names) {
        Candidate candidate;
        candidate.path = JoinPath(models, name);
        const std::set<std::string> tokens = ModelIdentityTokens(name);
        candidate.tokenCount = tokens.size();
        // Both sides are sets, so a token counts once however often a name repeats it.
        for (const std::string& token : tokens) candidate.score += modelTokens.count(token);
        const size_t index = candidates.size();
        candidates.push_back(std::move(candidate));
        const Candidate& c = candidates.back();
        if (c.score == 0) continue;
        if (!haveBest || c.score > candidates[best].score) {
            // The best is kept as an index, not a pointer, because push_back may move the
            // candidates. A score of 0 never becomes best.
            best = index;
            haveBest = true;
        } else if (c.score == candidates[best].score &&
                   ToLowerCopy(c.path) < ToLowerCopy(candidates[best].path)) {
            best = index;
        }
    }
    const size_t bestScore = haveBest ? candidates[best].score : 0;
    // The second number is the count of the model's tokens, not the projector's: "score 2/3" means
    // two of the model's three tokens were found.
    const std::string scoreText =
        "(score " + std::to_string(bestScore) + "/" + std::to_string(modelTokens.size()) + ")";

    if (candidates.size() == 1) {
        const Candidate& only = candidates.front();
        // Tokens that all differ name another model, so the file is refused. A name that leaves no
        // tokens contradicts nothing and is accepted below.
        if (bestScore == 0 && only.tokenCount > 0) {
            LogInfo(logger,
                    "mmproj: sole projector " + Quoted(only.path) +
                        " has model-identity tokens but zero overlap with the selected model " GLYPH_EM_DASH
                        " skipping projector pairing");
            return std::string();
        }
        if (bestScore == 0) {
            LogInfo(logger, "mmproj: using generic sole projector " + Quoted(only.path) +
                                " (no model-identity tokens after noise stripping)");
            return only.path;
        }
        LogInfo(logger, "mmproj: matched " + Quoted(only.path) + " " + scoreText);
        return only.path;
    }

    // Among several, a projector without tokens cannot be chosen, since nothing singles it out.
    if (bestScore == 0) {
        LogInfo(logger, "mmproj: " + std::to_string(candidates.size()) +
                            " projector file(s) found but none matched model tokens " GLYPH_EM_DASH
                            " skipping");
        return std::string();
    }
    // Counts the others at the best score, so one tie is reported as 2 files. The choice stands
    // and is only flagged in the log.
    size_t tied = 0;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (i != best && candidates[i].score == bestScore) ++tied;
    std::string line = "mmproj: matched " + Quoted(candidates[best].path) + " " + scoreText;
    if (tied >= 1)
        line += " [AMBIGUOUS: " + std::to_string(tied + 1) + " files tied at score " +
                std::to_string(bestScore) +
                ", picked alphabetically " GLYPH_EM_DASH " consider renaming for clarity]";
    LogInfo(logger, line);
    for (size_t i = 0; i < candidates.size(); ++i)
        if (i != best)
            LogInfo(logger, "mmproj:   skipped " + Quoted(candidates[i].path) + " (score " +
                                std::to_string(candidates[i].score) + ")");
    return candidates[best].path;
}

// In a bundle a draft is sought only if no projector was chosen, which includes a bundle with
// several projectors. Outside a bundle only a projector is sought. An empty member of the result
// means no such companion.
ModelCompanions FindModelCompanions(const std::string& modelPath, Poco::Logger* logger) {
    ModelCompanions companions;
    if (modelPath.empty()) return companions;
    const std::string folder = ParentDirectory(modelPath);
    if (IsInModelsSubfolder(folder)) {
        companions.projector = FindBundledProjector(folder, logger);
        if (companions.projector.empty()) companions.draft = FindBundledDraft(folder, logger);
    } else {
        companions.projector = FindMatchingProjector(modelPath, logger);
    }
    return companions;
}

// Splits the lower-case stem at "-", "." and "_" and drops noise words. "/m/Foo-7B_v2.gguf" gives
// foo, 7b and v2, less those in the noise list. Folder names play no part, so a path and a bare
// file name give the same tokens.
std::set<std::string> ModelIdentityTokens(const std::string& fileNameOrPath) {
    std::string name = fileNameOrPath;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    name = ToLowerCopy(StemOf(name));

    const std::set<std::string>& noise = ModelNameNoiseTokens();
    std::set<std::string> tokens;
    std::string current;
    // Clears the buffer for noise words too, otherwise they would run into the next token.
    // Adjacent separators leave it empty and add nothing.
    auto flush = [&] {
        if (!current.empty() && noise.count(current) == 0) tokens.insert(current);
        current.clear();
    };
    for (char c : name) {
        if (c == '-' || c == '.' || c == '_')
            flush();
        else
            current += c;
    }
    // The last token has no separator behind it and would be lost without this call.
    flush();
    return tokens;
}
