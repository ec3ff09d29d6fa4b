/*
 * String helpers that share no state: the caller passes in the time as well as the text, and gets
 * a new string back.
 */
#include "session/user_message_text.h"

#include <clocale>
#include <locale.h>

std::string LeftTrimMessageText(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size() &&
           (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r' || text[begin] == '\n'))
        ++begin;
    // Text of nothing but white space leaves begin at the size, which substr accepts and answers
    // with an empty string.
    return text.substr(begin);
}

std::string SessionContextLine(std::time_t now) {
    std::string formatted;
    std::tm local{};
    if (localtime_r(&now, &local)) {
        char buffer[128];
        // Day and month names in English: the model is told the date format.
        locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        size_t n = c ? strftime_l(buffer, sizeof buffer, "%A, %B %d, %Y, %I:%M %p", &local, c)
                     : std::strftime(buffer, sizeof buffer, "%A, %B %d, %Y, %I:%M %p", &local);
        if (c) freelocale(c);
        formatted.assign(buffer, n);
    }
    // Reached when the time cannot be converted, or when strftime returns 0 because the text does
    // not fit the buffer.
    if (formatted.empty()) formatted = "(unavailable)";
    return "[Session context: current local date/time is " + formatted +
           ". Dates are m/d/yyyy. Trust this over any internal assumption about today's date.]";
}

std::string WithSessionContext(const std::string& text, std::time_t now) {
    return SessionContextLine(now) + "\n\n" + text;
}

// Only a set of images alone is asked about as images; a mix counts as files. Counts of 0 and 1
// both take the singular.
std::string DefaultAttachmentPrompt(size_t attachmentCount, bool anyImage, bool anyTextFile) {
    const bool plural = attachmentCount > 1;
    if (anyImage && !anyTextFile) return plural ? "What is in these images?" : "What is in this image?";
    return plural ? "Please review these files." : "Please review this file.";
}

std::string RequestBodyForLog(const std::string& body) {
    // A body of exactly 2000 bytes comes back unmarked.
    if (body.size() <= 2000) return body;
    static const std::string kMark = "...(truncated)";
    std::string cut;
    cut.reserve(2000 + kMark.size());
    cut.append(body.data(), 2000);
    cut += kMark;
    return cut;
}
