#pragma once

// A fetched HTML page as readable Markdown-like text: headings, lists,
// table rows, fenced pre blocks and links with absolute addresses. Each pass
// is one forward scan without a document tree, and all of them together stay
// linear in the input, whatever the markup (unclosed tags, empty or nested
// links, long runs of entities). Only ASCII is interpreted; other bytes pass
// through untouched. Text is UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/web/web_url.h"

// ConvertHtmlMarkup, then DecodeHtmlEntities, then CleanUpConvertedText.
// Never begins with whitespace; ends with exactly one line feed.
std::string HtmlToText(std::string_view html, const std::string& pageUrl);

// Comments and non-content elements (script, style, noscript, svg, nav,
// footer, template, textarea, select, iframe) each become one space.
std::string StripNonContentHtml(std::string_view html);

// The title element's text, entity-decoded, blanks collapsed; or empty.
std::string ExtractHtmlTitle(std::string_view html);

// The markup pass; entities are still encoded in its result, and so is
// each "&" of a link address it wrote.
std::string ConvertHtmlMarkup(std::string_view html, const std::string& pageUrl);

// One pass: decoded text is never decoded again.
std::string DecodeHtmlEntities(std::string_view text);

// Blanks collapsed and lines trimmed outside fences, at most one blank line
// in a row, fences kept as they are.
std::string CleanUpConvertedText(std::string_view text);

// The absolute address a link shows, or empty when the link is dropped
// (javascript:, data:, mailto:, tel:, other schemes, unusable addresses).
std::string NormalizeLinkUrl(const std::string& pageUrl, const std::string& href);

// The raw href value of a tag's inner text (between "<" and ">"), or empty.
std::string ExtractHrefAttribute(std::string_view inner);

// The ">" that ends the tag whose "<" is at `open`, quotes respected; npos when none.
size_t FindTagEnd(std::string_view text, size_t open);

// The first ASCII case-insensitive occurrence of `needle` at or after
// `start`; npos when none. An empty needle is found at `start`.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t start);
