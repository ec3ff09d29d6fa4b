/*
 * Takes a dropped file through its checks, copies it into the working folder unless it already
 * lies there, and passes its full and relative paths to the item's handler. ImportDroppedFile runs
 * the sequence: busy, file and extension, size, working folder, copy, handler. Source and folder
 * are normalised first, because the question whether one lies inside the other is settled on the
 * path text alone. Choosing a free name and creating the file are separate steps, so the copy
 * itself must refuse to replace.
 */
#include "tools/files/drop_importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDot = "  " GLYPH_MIDDLE_DOT "  ";

// Only the last extension counts and only ASCII letters are lowered: "Report.PDF" gives "pdf",
// "a.tar.gz" gives "gz", and a name without an extension gives an empty string.
std::string LowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Absolute and lexically normal, with a leading "~" taken as the home folder
// and no trailing separator.
std::string NormalisePath(const std::string& raw) {
    if (raw.empty()) return std::string();
    std::string text = raw;
    // With HOME set to "/home/u", "~/a.pdf" becomes "/home/u/a.pdf". A form like "~bob/a.pdf" is
    // not expanded, and without HOME the "~" stays an ordinary character.
    if (text == "~" || text.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home) text = std::string(home) + text.substr(1);
    }
    std::error_code ec;
    // A relative path is taken from the process's current directory, not from the conversation's
    // working folder.
    fs::path path = fs::absolute(fs::path(text), ec);
    if (ec) return std::string();
    // ".." is folded in the text without looking at links on disk. Trailing slashes have to go as
    // well, since filename() of a path ending in "/" is empty.
    std::string out = path.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Copies without ever replacing: the copy is written beside the
// destination and put in place only when whole, and never over a file that
// appeared meanwhile.
bool CopyNoReplace(const std::string& source, const std::string& destination) {
    const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    struct stat st {};
    // Checked on the open descriptor, so the file tested is the very one that gets copied, even if
    // the path is replaced meanwhile.
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    platform::DurableWriteOptions options;
    options.mode = 0666;
    options.replace = false;
    platform::DurableFileWriter out(destination, options);
    if (!out.WriteFrom(in.Get())) return false;
    // When Commit reports failure, Committed is asked as well, so a copy that is already in place
    // still counts as a success.
    return out.Commit() || out.Committed();
}

}  // namespace

std::string FormatDropSize(uint64_t bytes) {
    return FormatSizeOneDecimal(bytes);
}

bool MakeToolRelativePath(const std::string& file, const std::string& base, std::string& out) {
    if (file.empty() || base.empty()) return false;
    // Purely textual, so both paths should be normalised the same way. With base "/work",
    // "/work/sub/a.pdf" gives "sub/a.pdf", "/other/a.pdf" gives "../other/a.pdf" and is refused,
    // and the base itself gives "." and is refused.
    const fs::path relative = fs::path(file).lexically_relative(fs::path(base));
    const std::string text = relative.string();
    if (text.empty() || text == "." || text == ".." || text.rfind("../", 0) == 0) return false;
    if (text.find(':') != std::string::npos) return false;
    // Set only on success; after a false return the caller's string is unchanged.
    out = text;
    return true;
}

std::string MakeUniqueImportName(const std::string& folder, const std::string& source) {
    const fs::path src(source);
    const fs::path first = fs::path(folder) / src.filename();
    // The test only picks a name. If another file takes it before the copy is finished,
    // CopyNoReplace fails rather than overwriting.
    if (!platform::PathExists(first.string())) return first.string();
    const std::string stem = src.stem().string();
    const std::string ext = src.extension().string();  // with its dot, or empty
    for (int i = 1; i <= 9999; ++i) {
        // The number goes before the last extension: "report.pdf" becomes "report (1).pdf" and
        // "a.tar.gz" becomes "a.tar (1).gz".
        const fs::path candidate = fs::path(folder) / (stem + " (" + std::to_string(i) + ")" + ext);
        if (!platform::PathExists(candidate.string())) return candidate.string();
    }
    return (fs::path(folder) / (stem + " - imported" + ext)).string();
}

bool DropImporter::ImportDroppedFile(const std::string& path, const DropImportItem& item) {
    const std::string head = item.icon + " " + item.label;
    auto post = [this](const std::string& text) {
        if (m_callbacks.postStatus) m_callbacks.postStatus(text);
    };
    // Asked before the file system is touched, so a refused drop leaves nothing behind and can
    // simply be repeated.
    if (m_callbacks.isBusy && m_callbacks.isBusy(path, item)) {
        post(head + " Drop\nCorvantis is busy right now. Drop the " + item.label +
             " again after the current task finishes.");
        return false;
    }
    if (path.empty() || !platform::IsRegularFile(path)) return false;
    if (!item.extension.empty() && LowerExtension(fs::path(path)) != item.extension) return false;

    const std::string source = NormalisePath(path);
    if (source.empty()) return false;
    const std::string sourceName = fs::path(source).filename().string();
    std::error_code ec;
    const uintmax_t rawSize = fs::file_size(source, ec);
    // An unreadable size does not end the import; the status line then says "unknown size".
    const bool sizeKnown = !ec;
    const uint64_t size = sizeKnown ? static_cast<uint64_t>(rawSize) : 0;
    // A file of exactly maxBytes is still accepted.
    if (sizeKnown && size > item.maxBytes) {
        post(head + " Import" + kDot + "blocked\n> " + sourceName + "\n\nThat " + item.label +
             " is too large for drag-and-drop import.\nLimit: " + FormatDropSize(item.maxBytes) +
             "\nFile size: " + FormatDropSize(size));
        return false;
    }

    const std::string folderText = m_callbacks.workingFolder ? m_callbacks.workingFolder() : std::string();
    const std::string folder = NormalisePath(folderText);
    if (folder.empty() || !platform::IsDirectory(folder)) {
        post(head +
             " Drop\nThe current Corvantis working directory was not found.\n\nCurrent working directory:\n" +
             (folder.empty() ? folderText : folder));
        return false;
    }

    std::string handOver;
    std::string relative;
    // A file already below the folder, at whatever depth, is used where it lies and not copied.
    if (MakeToolRelativePath(source, folder, relative)) {
        post(head + " Ready" + kDot + "already in working directory\n> " + sourceName);
        handOver = source;
    } else {
        const std::string destination = MakeUniqueImportName(folder, source);
        if (!CopyNoReplace(source, destination)) {
            post(head + " Import" + kDot + "failed\n> " + sourceName + "\n\nCorvantis could not copy the " +
                 item.label + " into the current working directory.\n\nCurrent working directory:\n" +
                 folder);
            return false;
        }
        // Runs as soon as the copy exists, even if the handler later declines the file;
        // afterImport runs only after the handler has accepted it.
        if (m_callbacks.afterCopy) m_callbacks.afterCopy();
        // Worked out from the destination, whose name may differ from the source's, as in "report
        // (1).pdf".
        if (!MakeToolRelativePath(destination, folder, relative)) {
            post(head + " Import" + kDot + "failed\nThe " + item.label +
                 " was copied, but Corvantis could not prepare a safe relative path for the tool.");
            return false;
        }
        post(head + " Imported" + kDot + "copied" + kDot +
             (sizeKnown ? FormatDropSize(size) : "unknown size") + "\n> " +
             fs::path(destination).filename().string() + "\n\nSaved to working directory:\n" + destination);
        handOver = destination;
    }

    // A copy made above stays in the folder when there is no handler or when it returns false.
    if (!item.onImported) return false;
    const bool accepted = item.onImported(handOver, relative);
    if (accepted && m_callbacks.afterImport) m_callbacks.afterImport();
    return accepted;
}
