#pragma once

// Judging a file by its name, and reading an image as Base64.

#include <string>

bool IsImageFileName(const std::string& path);
bool IsXlsxFileName(const std::string& path);
bool IsCsvFileName(const std::string& path);
bool IsZipFileName(const std::string& path);
bool IsTextLikeFileName(const std::string& path);

// Lower-cased extension of the last path component, without the dot; a dot
// that begins the name starts no extension.
std::string FileNameExtension(const std::string& path);
// The last path component.
std::string FileNameOfPath(const std::string& path);

std::string MimeTypeForFileName(const std::string& name);
// "" when the file cannot be read or is empty.
std::string ReadFileAsBase64(const std::string& path);
