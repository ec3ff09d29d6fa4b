/*
 * Turns one image entry of a reply into bytes and a file extension, and stores such bytes under a
 * file name that is still free. ReadGeneratedImage separates remote entries from inline ones and
 * yields the extension and bytes that SaveGeneratedImage takes. Saving walks upward through
 * numbered names and relies on the writer's refusal to replace a file, so an image that appears in
 * the meantime is stepped over and not overwritten.
 */
#include "session/generated_images.h"

#include <cctype>
#include <cerrno>

#include "conversation/base64_text.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"

namespace {

// The result becomes part of a file name, so an unlisted subtype passes only when it has at most
// eight characters, all alphanumeric; everything else becomes "png". For "image/jpeg;base64" the
// parameter is cut off and "jpeg" gives "jpg"; "image/svg+xml" fails on its plus sign and gives
// "png".
std::string ExtensionForHeader(const std::string& header) {
    if (header.compare(0, 6, "image/") != 0) return "png";
    std::string subtype = header.substr(6);
    const size_t semicolon = subtype.find(';');
    if (semicolon != std::string::npos) subtype.resize(semicolon);
    if (subtype == "jpeg" || subtype == "jpg") return "jpg";
    if (subtype == "webp" || subtype == "gif") return subtype;
    if (subtype == "png" || subtype.empty()) return "png";
    if (subtype.size() <= 8) {
        bool plain = true;
        for (unsigned char c : subtype) plain = plain && std::isalnum(c);
        if (plain) return subtype;
    }
    return "png";
}

}  // namespace

GeneratedImageEntry ReadGeneratedImage(const std::string& entry, std::string& extension, std::string& bytes) {
    if (entry.compare(0, 5, "data:") != 0) return GeneratedImageEntry::Remote;
    const size_t comma = entry.find(',');
    if (comma == std::string::npos) return GeneratedImageEntry::Skipped;
    const std::string header = entry.substr(5, comma - 5);
    if (header.find("base64") == std::string::npos) return GeneratedImageEntry::Skipped;
    extension = ExtensionForHeader(header);
    bytes.clear();
    // Output of a failed decode is dropped, so a bad payload and an empty one both end as
    // Undecodable.
    if (!DecodeBase64(std::string_view(entry).substr(comma + 1), bytes)) bytes.clear();
    return bytes.empty() ? GeneratedImageEntry::Undecodable : GeneratedImageEntry::Decoded;
}

std::string GeneratedImageFileName(const std::string& stamp, int number, const std::string& extension) {
    return "generated_" + stamp + "_" + std::to_string(number) + "." + extension;
}

GeneratedImageSave SaveGeneratedImage(const std::string& folder, const std::string& stamp, int number,
                                      const std::string& extension, const std::string& bytes,
                                      std::string& name) {
    name.clear();
    platform::DurableWriteOptions options;
    options.mode = 0666;  // an ordinary file of the user's, less the umask
    // The PathExists look below is only a shortcut; this option is what keeps a file created after
    // the look from being replaced.
    options.replace = false;
    for (int candidate = number; candidate < number + 1000; ++candidate) {
        const std::string attempt = GeneratedImageFileName(stamp, candidate, extension);
        if (platform::PathExists(folder + "/" + attempt)) continue;
        name = attempt;
        platform::DurableFileWriter file(folder + "/" + attempt, options);
        // A Commit that reports failure while Committed() holds still counts as saved; trying on
        // would store the image twice.
        if (file.Write(bytes.data(), bytes.size()) && (file.Commit() || file.Committed()))
            return GeneratedImageSave::Saved;
        // Taken since the look: the next name.
        if (file.FailedStep() == platform::DurableStep::Rename && file.ErrorCode() == EEXIST) continue;
        return GeneratedImageSave::Failed;
    }
    // An empty name means that the look found each of the 1000 candidates taken. Otherwise the
    // last attempt lost its name at the rename, which is reported as a failure.
    return name.empty() ? GeneratedImageSave::NoFreeName : GeneratedImageSave::Failed;
}
