#pragma once

// Reading one generated image entry of a reply: a data URL with Base64
// content (decoded, with the file extension its type asks for) or a remote
// URL, which is only named; and saving a decoded one as a new file.

#include <string>

enum class GeneratedImageEntry { Remote, Skipped, Undecodable, Decoded };

// `extension` and `bytes` are filled for Decoded.
GeneratedImageEntry ReadGeneratedImage(const std::string& entry, std::string& extension, std::string& bytes);

// "generated_" + stamp + "_" + number + "." + extension.
std::string GeneratedImageFileName(const std::string& stamp, int number, const std::string& extension);

enum class GeneratedImageSave { Saved, NoFreeName, Failed };

// Writes `bytes` whole under the first of the names GeneratedImageFileName
// gives for `number` up to `number` + 999 that no file in `folder` takes; an
// existing file is never replaced, and a failed write leaves no file behind.
// `name` receives the name written, or the one whose write failed.
GeneratedImageSave SaveGeneratedImage(const std::string& folder, const std::string& stamp, int number,
                                      const std::string& extension, const std::string& bytes,
                                      std::string& name);
