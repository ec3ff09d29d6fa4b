#pragma once

// Reading one generated image entry of a reply: a data URL with Base64
// content (decoded, with the file extension its type asks for) or a remote
// URL, which is only named.

#include <string>

enum class GeneratedImageEntry { Remote, Skipped, Undecodable, Decoded };

// `extension` and `bytes` are filled for Decoded.
GeneratedImageEntry ReadGeneratedImage(const std::string& entry, std::string& extension, std::string& bytes);

// "generated_" + stamp + "_" + number + "." + extension.
std::string GeneratedImageFileName(const std::string& stamp, int number, const std::string& extension);
