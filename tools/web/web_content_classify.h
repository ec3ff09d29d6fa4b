#pragma once

// What a fetched response is: binary content (saved untouched, never shown
// to the model), an HTML page, or other text, and the extension and label
// of the saved file. Decided from the Content-Type value and the first
// bytes of the body; every media type is compared after MimeTypeOf.

#include <string>
#include <string_view>

// The text before the first ';', trimmed and lower-cased.
std::string MimeTypeOf(std::string_view contentType);
bool IsTextLikeMime(std::string_view contentType);
// A media type that is not text-like, or a 0 byte in the first 4096 bytes
// of a body without a UTF-16 byte-order mark.
bool LooksBinary(std::string_view contentType, std::string_view body);

// The extension (with its dot) of binary content, by media type, else by
// the body's magic bytes; ".bin" when neither tells.
std::string ClassifyWebContent(std::string_view contentType, std::string_view body);
std::string BinaryKindLabel(std::string_view extension);

bool LooksLikeHtml(std::string_view body);
bool IsHtmlResponse(std::string_view contentType, std::string_view body);

// The extension (with its dot) of non-HTML text.
std::string TextResponseExtension(std::string_view contentType, std::string_view body);
std::string TextKindLabel(std::string_view extension);
