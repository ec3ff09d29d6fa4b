/*
 * Turns a finished Python run into card text: it picks an icon and title from the files the run
 * produced, and swaps the body for an install suggestion when the run failed on a missing module.
 * Both title entry points share one chooser, steered by a flag. Both notice builders first check
 * that the run really failed, then search stderr and stdout for a module name, derive a package
 * name and support flag, and rewrite the card with the matching text. The card is left untouched
 * when any of these steps finds nothing. No state is kept between calls beyond constant lookup
 * tables.
 */
#include "agent/python_result_notices.h"

#include <cctype>

#include "app/glyphs.h"
#include "tools/core/command_policy.h"

namespace {

// Groups files that share a title. Other is also where image types land that the caller's form
// does not count as images.
enum class Category { Word, Spreadsheet, Pdf, Markdown, Text, Image, Other };

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension is tested along with the language, and the first match wins: a .txt file whose
// language is markdown becomes Markdown because that test comes before Text.
Category CategoryOf(const PresentedFile& file, bool moreImages) {
    const std::string ext = ArtifactFileExtension(file);
    const std::string lang = Lower(file.language);
    if (ext == "docx") return Category::Word;
    if (ext == "xlsx" || ext == "csv") return Category::Spreadsheet;
    if (ext == "pdf") return Category::Pdf;
    if (ext == "md" || ext == "markdown" || lang == "markdown" || lang == "md") return Category::Markdown;
    if (ext == "txt" || lang == "text") return Category::Text;
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp") return Category::Image;
    if (moreImages && (ext == "gif" || ext == "bmp" || ext == "svg")) return Category::Image;
    return Category::Other;
}

std::pair<std::string, std::string> OneFileTitle(Category category) {
    switch (category) {
        case Category::Word:
            return {GLYPH_PAGE, "Create Word Document"};
        case Category::Spreadsheet:
            return {GLYPH_BAR_CHART, "Create Spreadsheet"};
        case Category::Pdf:
            return {GLYPH_PAGE, "Create PDF"};
        case Category::Markdown:
            return {GLYPH_MEMO, "Create Markdown Document"};
        case Category::Text:
            return {GLYPH_PAGE, "Create Text Document"};
        case Category::Image:
            return {GLYPH_PICTURE, "Create Image"};
        case Category::Other:
            break;
    }
    // Other leaves the switch and gets this generic title.
    return {GLYPH_PAPERCLIP, "Create File"};
}

// The flag goes to CategoryOf as well as to the plural titles, so it can change whether files
// count as alike. A .png with a .gif gives "Create Images" when it is true; when false the .gif is
// Other, the two differ and the title is "Create Files".
std::pair<std::string, std::string> TitleFor(const std::vector<PresentedFile>& files, bool forResults) {
    if (files.empty()) return {};
    const Category first = CategoryOf(files.front(), forResults);
    if (files.size() == 1) return OneFileTitle(first);
    for (const PresentedFile& file : files)
        if (CategoryOf(file, forResults) != first) return {GLYPH_PACKAGE, "Create Files"};
    switch (first) {
        case Category::Word:
            return {GLYPH_PAGE, "Create Word Documents"};
        case Category::Spreadsheet:
            return {GLYPH_BAR_CHART, "Create Spreadsheets"};
        case Category::Pdf:
            return {GLYPH_PAGE, "Create PDFs"};
        case Category::Markdown:
            return {GLYPH_MEMO, "Create Markdown Documents"};
        case Category::Text:
            if (forResults) return {GLYPH_PAGE, "Create Text Documents"};
            break;
        case Category::Image:
            if (forResults) return {GLYPH_PICTURE, "Create Images"};
            break;
        case Category::Other:
            break;
    }
    // Reached by files of one kind that has no plural title in this form, for example two .png
    // files with forResults false.
    return {GLYPH_PACKAGE, "Create Files"};
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// The module a failure names, untrimmed of nothing but the token's edges.
std::string SearchModule(const std::string& output, const std::string& error) {
    // stderr goes first because each marker search stops at its first hit, so for the same marker
    // a name in stderr wins over one in stdout.
    const std::string combined = error + "\n" + output;
    const std::string lowered = Lower(combined);
    std::string module;
    // The first two markers read from the original text to keep the module's case, such as PIL;
    // the pip markers read from the lower-cased copy and yield lower-case names. The longer pip
    // marker must come before the shorter one, which would otherwise match the same line and
    // return "--disable-pip-version-check" as the name, since hyphens are name characters.
    if (ReadNameAfterMarker(combined, "No module named", module) ||
        ReadNameAfterMarker(combined, "no module named", module) ||
        ReadNameAfterMarker(lowered, "pip install --user --disable-pip-version-check", module) ||
        ReadNameAfterMarker(lowered, "pip install --user", module))
        return TrimModuleToken(module);
    // Messages that state a missing dependency without a name in a readable position. Markers must
    // be lower-case because they are looked up in the lower-cased text.
    static const std::pair<const char*, const char*> kFixed[] = {
        {"openpyxl python package is required", "openpyxl"},
        {"missing pdf form dependency", "pymupdf"},
        {"install pymupdf", "pymupdf"},
        {"missing pdf text extraction dependency", "pypdf"},
        {"install pypdf", "pypdf"},
    };
    for (const auto& [marker, name] : kFixed)
        if (lowered.find(marker) != std::string::npos) return name;
    return std::string();
}

// Gives the spelling the alias table and the package check expect: "Foo_Bar" becomes "foo-bar".
std::string HyphenatedLower(const std::string& module) {
    std::string name = Lower(TrimModuleToken(module));
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

std::string SupportedText(const std::string& package) {
    return "Python needs the package `" + package + "` before this step can continue.\n\n" +
           "Suggested next step for Corvantis: use `python_install_package " + package +
           "`, then retry the failed step once.\n\n" +
           "No package was installed yet. The user will see an approval card with the exact package name "
           "before pip runs.";
}

std::string UnsupportedText(const std::string& module, const std::string& package) {
    return "Python tried to import `" + module + "`, but the inferred package name `" + package +
           "` is not a simple PyPI name Corvantis can install through python_install_package.\n\n" +
           "The script may need to be rewritten using the standard library, or the user can install the "
           "dependency manually.";
}

std::string RemoteText(const std::string& name) {
    return "The failed run reports `" + name +
           "` missing " GLYPH_EM_DASH
           " but the traceback comes from a REMOTE machine whose output was relayed through this script, not "
           "from this computer's Python.\n\n"
           "Do NOT use `python_install_package` " GLYPH_EM_DASH
           " it installs locally and cannot fix the remote host. Install the package on the remote machine "
           "through the same channel that ran this command (for example `python -m pip install " +
           name + "` via the remote helper), then retry the failed step once.";
}

// The old body is appended to the text before it is overwritten, so the run's own output stays
// readable below the suggestion. An empty body adds no heading.
void ApplyNotice(ToolRunResult& card, const std::string& title, std::string text) {
    card.icon = GLYPH_PACKAGE;
    card.title = title;
    if (!card.body.empty()) text += "\n\nOriginal stdout:\n" + card.body;
    card.body = std::move(text);
    card.detail = "markdown";
}

// A cancelled or timed-out run is excluded even with a nonzero exit code, so its card keeps its
// own message.
bool NoticeApplies(const PythonRunResult& record) {
    return record.exitCode != 0 && !record.cancelled && !record.timedOut;
}

}  // namespace

std::string ArtifactFileExtension(const PresentedFile& file) {
    std::string name = file.displayName.empty() ? file.diskPath : file.displayName;
    // Backslashes become slashes first so that one search finds the last folder separator of
    // either style.
    for (char& c : name)
        if (c == '\\') c = '/';
    const size_t slash = name.rfind('/');
    // Cutting the folders off keeps a dot in a folder name from counting: "v1.2/readme" has no
    // extension, while "out\Plot.PNG" gives "png".
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) return std::string();
    return Lower(name.substr(dot + 1));
}

std::pair<std::string, std::string> ArtifactCardTitle(const std::vector<PresentedFile>& files) {
    return TitleFor(files, false);
}

std::pair<std::string, std::string> ArtifactCardTitleForResults(const std::vector<PresentedFile>& files) {
    return TitleFor(files, true);
}

// Strips quotes, brackets, punctuation and blanks from both ends but keeps inner dots, so
// "'google.cloud'." becomes "google.cloud". A token made up of such characters gives an empty
// string.
std::string TrimModuleToken(const std::string& token) {
    static const std::string kEdge = " \t\r\n\"'`.,:;()[]{}";
    const size_t first = token.find_first_not_of(kEdge);
    if (first == std::string::npos) return std::string();
    const size_t last = token.find_last_not_of(kEdge);
    return token.substr(first, last - first + 1);
}

// Looks at the first occurrence of the marker, case-sensitively. For "No module named 'foo'" it
// skips the blank and the opening quote, then reads up to the closing quote and returns "foo".
// Line breaks are skipped too, so a name on the next line is found. The result is false when
// nothing but blanks or quotes follows, or when the next character cannot be part of a name.
bool ReadNameAfterMarker(const std::string& text, const std::string& marker, std::string& name) {
    if (text.size() < marker.size()) return false;
    const size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    size_t pos = at + marker.size();
    while (pos < text.size() && std::string(" \t\r\n'\"`").find(text[pos]) != std::string::npos) ++pos;
    if (pos >= text.size()) return false;
    size_t end = pos;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    name = text.substr(pos, end - pos);
    return !name.empty();
}

// Maps import names that differ from their package names, so "PIL" gives "pillow"; a name without
// an alias is returned hyphenated and lower-cased.
std::string PipPackageForModule(const std::string& module) {
    const std::string name = HyphenatedLower(module);
    static const std::pair<const char*, const char*> kAliases[] = {
        {"docx", "python-docx"}, {"fitz", "pymupdf"},       {"pil", "pillow"},
        {"pptx", "python-pptx"}, {"bs4", "beautifulsoup4"},
    };
    for (const auto& [alias, package] : kAliases)
        if (name == alias) return package;
    return name;
}

bool DetectMissingPythonPackage(const std::string& output, const std::string& error, std::string& module,
                                std::string& package, bool& supported) {
    // Cleared up front so that a false return leaves no values from an earlier call.
    module.clear();
    package.clear();
    supported = false;
    const std::string found = SearchModule(output, error);
    if (found.empty()) return false;
    module = found;
    std::string normalized;
    std::string refusal;
    // The check gets the module name as found and fills in the normalized name. When it refuses,
    // the package is derived here instead, so the unsupported text still has a name to show; the
    // refusal reason is not passed on.
    supported = NormalizePipPackageName(module, normalized, refusal);
    package = supported ? normalized : HyphenatedLower(module);
    return true;
}

bool FindMissingPythonModule(const std::string& output, const std::string& error, std::string& module,
                             std::string& package, bool& supported) {
    module.clear();
    package.clear();
    supported = false;
    const std::string found = SearchModule(output, error);
    if (found.empty()) return false;
    module = found;
    package = PipPackageForModule(module);
    // The name must start with a lower-case letter or digit, so "_foo", which becomes "-foo", is
    // refused and could not be mistaken for a pip option.
    supported = !package.empty() && (std::islower(static_cast<unsigned char>(package[0])) ||
                                     std::isdigit(static_cast<unsigned char>(package[0])));
    for (char c : package)
        if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) &&
            c != '-' && c != '.')
            supported = false;
    return true;
}

// The quotes belong to the first marker, so it matches the key as written in JSON and not the bare
// word. The text is lower-cased, so both markers must be too.
bool IsRemoteRunOutput(const std::string& text) {
    const std::string lowered = Lower(text);
    return lowered.find("\"remote_exit_code\"") != std::string::npos ||
           lowered.find("remote command finished on ") != std::string::npos;
}

void BuildMissingPackageCard(ToolRunResult& card, const PythonRunResult& record) {
    if (!NoticeApplies(record)) return;
    std::string module, package;
    bool supported = false;
    if (!DetectMissingPythonPackage(record.stdoutText, record.stderrText, module, package, supported)) return;
    if (supported)
        ApplyNotice(card, "Missing Python Package", SupportedText(package));
    else
        ApplyNotice(card, "Unsupported Python Package", UnsupportedText(module, package));
}

void BuildMissingPackageNotice(ToolRunResult& card, const PythonRunResult& record) {
    if (!NoticeApplies(record)) return;
    std::string module, package;
    bool supported = false;
    if (!FindMissingPythonModule(record.stdoutText, record.stderrText, module, package, supported)) return;
    // Tested before the support flag because a local install cannot help a remote host, whatever
    // the package. The text names the package when it is supported, otherwise the module as
    // reported.
    if (IsRemoteRunOutput(record.stdoutText + "\n" + record.stderrText))
        ApplyNotice(card, "Missing Remote Python Package", RemoteText(supported ? package : module));
    else if (supported)
        ApplyNotice(card, "Missing Python Package", SupportedText(package));
    else
        ApplyNotice(card, "Unsupported Python Package", UnsupportedText(module, package));
}
