/*
 * Turns the paths of one call into image attachments and a matching text report. The arguments are
 * split into paths, each is resolved and sent down the file or the folder route, and folder
 * entries end in the same per-file checks as directly named files. A file that passes is added to
 * the queue, the attachment list and the numbered listing together; one that fails leaves a reason
 * instead. Finish must come after the last path, because it turns the collected state into either
 * a body with chips or an error.
 */
#include "tools/files/view_image_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/path_helpers.h"
#include "platform/unique_fd.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_format.h"
#include "tools/files/store_guard.h"
#include "tools/files/viewed_image_copy.h"

namespace {

// The longest signature tested is WebP's, with "RIFF" at bytes 0 to 3 and "WEBP" at bytes 8 to 11,
// hence 12 bytes.
constexpr size_t kHeadBytes = 12;

// The length is tested first because `substr` throws when `at` lies past the end of a short text.
bool StartsWith(std::string_view text, std::string_view prefix, size_t at = 0) {
    return text.size() >= at + prefix.size() && text.substr(at, prefix.size()) == prefix;
}

// Opened for reading without waiting on a FIFO and without becoming a
// controlling terminal; the caller checks what it got.
platform::UniqueFd OpenForReading(const std::string& path) {
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// `pread` leaves the descriptor's position alone, so the same descriptor can be copied from
// afterwards. A read may return fewer bytes than asked, hence the loop; end of file or an error
// ends it with what has arrived, and a file of 5 bytes gives a head of 5.
std::string ReadHead(int fd) {
    std::string head(kHeadBytes, '\0');
    size_t got = 0;
    while (got < kHeadBytes) {
        const ssize_t n = ::pread(fd, head.data() + got, kHeadBytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
    return head;
}

// The working state of one call.
class ImageQueue {
public:
    ImageQueue(const ToolContext& context, ToolRunResult& result)
        : m_context(context), m_guard(context), m_result(result) {}

    // The examination follows links, so a link to a folder is listed like the folder itself. A
    // path that fails here is recorded and does not stop the ones after it.
    void AddPath(const std::string& written) {
        bool inLane = false;
        const std::string resolved =
            ResolveToolPath(written, m_context.workingDir, m_context.projectRoot, &inLane);
        if (resolved.empty()) {
            Skip(written, "could not resolve path");
            return;
        }
        struct stat st {};
        if (::stat(resolved.c_str(), &st) != 0) {
            Skip(resolved, "file not found");
            return;
        }
        if (S_ISDIR(st.st_mode))
            AddFolder(resolved);
        else
            AddFile(resolved, false);
    }

    // The text stays empty when nothing was queued, held back by the limit or skipped; Finish uses
    // that to choose its error wording.
    std::string Report() const {
        std::string text;
        const size_t n = m_queued.size();
        if (n >= 1) {
            text += "Queued " + std::to_string(n) + " image" + (n == 1 ? "" : "s") +
                    " for visual inspection. The pixels are attached to the conversation immediately after "
                    "this tool result, in this order:\n";
            for (const std::string& line : m_listing) text += line + "\n";
            text +=
                "Look at the attached images and answer from what you actually see. If no image content is "
                "visible to you, the active model has no vision support -- say so plainly instead of "
                "guessing "
                "from filenames.\n";
        }
        if (m_notAttached >= 1) {
            text += "\n" + std::to_string(m_notAttached) + " more image" +
                    (m_notAttached == 1 ? " was" : "s were") + " not attached (limit " +
                    std::to_string(kViewImageMaxImages) +
                    " per call). Call view_image again with the remaining files after describing these.\n";
        }
        if (!m_skipped.empty()) {
            text += "\nSkipped:\n";
            for (const std::string& entry : m_skipped) text += "  - " + entry + "\n";
        }
        return text;
    }

    // One attached image is enough for success, and the skipped files then show only in the body
    // and a chip. With none, the report moves into the error and the body is cleared, so the same
    // text is not given twice.
    void Finish() {
        const std::string report = Report();
        m_result.toolImages = m_images;
        const size_t n = m_queued.size();
        if (n == 0) {
            m_result.error = report.empty() ? "view_image found no image files to attach."
                                            : "view_image attached nothing.\n" + report;
            m_result.chips = {"failed"};
            m_result.body.clear();
            return;
        }
        m_result.body = report;
        m_result.chips = {std::to_string(n) + (n == 1 ? " image" : " images"), FormatByteSize(m_totalBytes)};
        if (m_notAttached >= 1) m_result.chips.push_back("capped");
        if (!m_skipped.empty()) m_result.chips.push_back(std::to_string(m_skipped.size()) + " skipped");
    }

private:
    void Skip(const std::string& path, const std::string& reason) {
        m_skipped.push_back(path + " -- " + reason);
    }

    void SkipProtected(const std::string& path) {
        Skip(path,
             "refused: it belongs to Corvantis's own key and connection stores, which tools never read");
    }

    // Direct entries only; links count by what they point to.
    void AddFolder(const std::string& folder) {
        // Tested before listing, so a protected folder gives one refusal and the names inside it
        // stay out of the report.
        if (m_guard.Protects(folder)) {
            SkipProtected(folder);
            return;
        }
        std::vector<std::string> taken;
        std::error_code ec;
        std::filesystem::directory_iterator it(std::filesystem::path(folder), ec);
        const std::filesystem::directory_iterator end;
        // The error code stops the loop whether opening or advancing failed. Names gathered before
        // a failure are then dropped, so a folder is taken as a whole listing or not at all.
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code statError;
            // `status` follows links, so a link to a picture counts, while a dangling link or a
            // subfolder is passed over without a skip entry.
            if (!std::filesystem::is_regular_file(it->status(statError)) || statError) continue;
            const std::string path = JoinPath(folder, it->path().filename().string());
            if (IsSupportedImageExtension(path)) taken.push_back(path);
        }
        if (ec) {
            Skip(folder, "could not list directory");
            return;
        }
        if (taken.empty()) {
            Skip(folder,
                 "directory contains no image files (it is not searched recursively; pass a subfolder)");
            return;
        }
        // The system's listing order is arbitrary, and with a limit on images the order decides
        // which ones are attached. Sorting on a lower-cased copy puts "A.jpg" before "b.png" and
        // keeps the real spelling for opening the file.
        std::vector<std::pair<std::string, std::string>> keyed;
        keyed.reserve(taken.size());
        // `std::move` is only a cast here; the path is emptied when the pair is built, after
        // ToLowerCopy has read it, so the argument order does not matter.
        for (std::string& path : taken) keyed.emplace_back(ToLowerCopy(path), std::move(path));
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& entry : keyed) AddFile(entry.second, true);
    }

    void AddFile(const std::string& path, bool fromFolder) {
        // Once the queue is full, later paths are counted without being examined. A first path
        // naming a folder of 11 valid pictures queues 8 and counts 3.
        if (m_queued.size() >= kViewImageMaxImages) {
            ++m_notAttached;
            return;
        }
        // Before the type test, so the stores are named as refused whatever
        // their names say.
        if (m_guard.Protects(path)) {
            SkipProtected(path);
            return;
        }
        if (!IsSupportedImageExtension(path)) {
            if (!fromFolder) Skip(path, "not a supported image type (png, jpg/jpeg, gif, bmp, webp)");
            return;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            Skip(path, "could not read file size");
            return;
        }
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size == 0) {
            Skip(path, "file is empty");
            return;
        }
        // The limit itself passes: 20971520 bytes are accepted and 20971521 are not.
        if (size > kViewImageMaxBytes) {
            Skip(path,
                 FormatByteSize(size) + " exceeds the " + FormatByteSize(kViewImageMaxBytes) +
                     " per-image limit; downscale it first (for example with Pillow in py) and view the "
                     "smaller copy");
            return;
        }
        // The bytes are judged, and copied, through one descriptor: what the
        // guard passed is what is read.
        platform::UniqueFd fd = OpenForReading(path);
        struct stat opened {};
        // The path may lead to another file by now than when it was tested above, so the identity
        // of the opened file is tested again.
        if (fd && ::fstat(fd.Get(), &opened) == 0 && m_guard.Protects(opened.st_dev, opened.st_ino)) {
            SkipProtected(path);
            return;
        }
        // The non-blocking open also succeeds on a FIFO with no writer, so the file type is tested
        // before any byte is read. A failed open ends in the same skip entry as wrong contents.
        const bool readable = fd && S_ISREG(opened.st_mode);
        const std::string mime = readable ? ImageMimeTypeOfHead(ReadHead(fd.Get())) : std::string();
        if (mime.empty()) {
            Skip(path, "extension says image but the file contents are not a PNG/JPEG/GIF/BMP/WEBP image");
            return;
        }
        // A picture named directly and again through its folder is attached once, without a skip
        // entry. The test stands before the copy step, so a repeat does not cause another copy.
        if (std::find(m_queued.begin(), m_queued.end(), path) != m_queued.end()) return;

        // `sent` is the path the attachment uses and may become that of a copy; the listing and
        // the presented file keep the original `path`.
        std::string sent = path;
        if (!IsInsideRequestImageRoots(path, m_context)) {
            std::string error;
            if (!CopyImageForModel(fd.Get(), PathLeafName(path), m_context, kViewImageMaxBytes, sent,
                                   error)) {
                Skip(path,
                     "not attached: it lies outside this chat's folders and could not be copied into the "
                     "conversation (" +
                         error + ")");
                return;
            }
        }

        // These lists grow together and only after the last possible failure, so the report's
        // numbering matches the order of the attachments. The number is the size after the push
        // and so starts at 1.
        m_queued.push_back(path);
        m_images.emplace_back(sent, mime);
        m_totalBytes += size;
        const std::string leaf = PathLeafName(path);
        m_listing.push_back("  " + std::to_string(m_queued.size()) + ". " + leaf + "  (" + mime + ", " +
                            FormatByteSize(size) + ")  " + path);
        PresentedFile file;
        file.displayName = leaf;
        file.language = "image";
        file.diskPath = path;
        file.sizeBytes = size;
        file.lineCount = 0;
        m_result.presentedFiles.push_back(std::move(file));
    }

    // The context and result are held by reference and must outlive the queue.
    const ToolContext& m_context;
    const StoreGuard m_guard;
    ToolRunResult& m_result;
    std::vector<std::string> m_queued;
    std::vector<std::pair<std::string, std::string>> m_images;
    std::vector<std::string> m_listing;
    std::vector<std::string> m_skipped;
    uint64_t m_notAttached = 0;
    uint64_t m_totalBytes = 0;
};

}  // namespace

std::vector<std::string> SplitViewImageArgs(const std::string& args) {
    std::string text = args;
    // ";" separates only when there is no line break at all: "a.png;b.png" gives two paths, while
    // "a;b.png\nc.png" keeps the first name whole.
    if (text.find_first_of("\r\n") == std::string::npos) std::replace(text.begin(), text.end(), ';', '\n');
    std::vector<std::string> paths;
    size_t start = 0;
    // `<=` lets the last piece through even when it is empty. For "a.png;" the second piece starts
    // at the text's end, is empty and gets dropped, and the next start lies past the end.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = TrimAsciiBlanks(text.substr(start, end - start));
        // The size test keeps a lone quote character from counting as its own partner. Blanks
        // inside the quotes are trimmed as well.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
            line = TrimAsciiBlanks(line.substr(1, line.size() - 2));
        if (!line.empty()) paths.push_back(std::move(line));
        start = end + 1;
    }
    return paths;
}

bool IsSupportedImageExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (path.empty() || dot == std::string::npos) return false;
    const size_t sep = path.rfind('/');
    // In "photos.png/readme" the last dot is at 6 and the slash at 10, so the dot belongs to the
    // folder and the file has no extension.
    if (sep != std::string::npos && dot < sep) return false;
    const std::string extension = ToLowerCopy(path.substr(dot));
    for (const char* accepted : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"})
        if (extension == accepted) return true;
    return false;
}

std::string ImageMimeTypeOfHead(std::string_view head) {
    head = head.substr(0, kHeadBytes);
    if (StartsWith(head, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (StartsWith(head, "\xff\xd8\xff")) return "image/jpeg";
    if (StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a")) return "image/gif";
    // Bytes 4 to 7 hold the RIFF size and are not compared. "RIFF" alone is not enough, since WAV
    // files start with it too.
    if (head.size() >= 12 && StartsWith(head, "RIFF") && StartsWith(head, "WEBP", 8)) return "image/webp";
    if (StartsWith(head, "BM")) return "image/bmp";
    return std::string();
}

std::string ImageMimeType(const std::string& path) {
    platform::UniqueFd fd = OpenForReading(path);
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    return ImageMimeTypeOfHead(ReadHead(fd.Get()));
}

// The queue writes straight into the outcome's result, so Finish has to run before the return. The
// echo shows the paths as split, joined by "; ", not the raw argument text.
DispatchOutcome ExecuteViewImageTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "view_image", "View Image");
    ToolRunResult& result = outcome.result;
    result.detail.clear();
    const std::vector<std::string> paths = SplitViewImageArgs(call.args);
    std::string joined;
    for (size_t i = 0; i < paths.size(); ++i) joined += (i ? "; " : "") + paths[i];
    result.commandEcho = FormatCommandEcho(call, joined);
    ImageQueue queue(context, result);
    for (const std::string& path : paths) queue.AddPath(path);
    queue.Finish();
    return outcome;
}

// Uses the same splitting as the execution, so both count alike. The bound is on entries, not
// images: a folder counts as one however many pictures it holds, and the disk is not touched.
bool ValidateViewImageArgs(const std::string& args, std::string& error) {
    const size_t count = SplitViewImageArgs(args).size();
    if (count == 0) {
        error =
            "view_image requires at least one image file or folder path (native: {\"paths\": "
            "[\"Extracted/photos/a.jpg\"]})";
        return false;
    }
    if (count > kViewImageMaxPathEntries) {
        error =
            "view_image accepts at most 32 path entries per call (and attaches at most 8 images); split the "
            "request";
        return false;
    }
    return true;
}
