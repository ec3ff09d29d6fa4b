#pragma once

// The connection wizard's texts that need no window: the status line's
// shortening, the connection id suggested by a display name, the model
// summary, the worded outcome of a connection test, the checks of a key and
// of stored headers before anything is sent, and the authentication header.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "connections/connection_test.h"

// The status line shows at most this many characters; a longer text is cut
// to kStatusCutChars followed by "..." and "Details..." shows it whole.
inline constexpr size_t kStatusShownChars = 180;
inline constexpr size_t kStatusCutChars = 177;

struct StatusLabel {
    wxString label;
    bool needsDetails = false;
};
StatusLabel MakeStatusLabel(const wxString& text);

// "My Provider (EU)" -> "my_provider_eu": ASCII letters and digits lower-cased,
// every other run between them one "_", nothing leading or trailing.
std::string SuggestConnectionId(const wxString& displayName);

// "3 models configured" or "3 of 40 checked", with "  (N shown)" while a
// search is active.
std::string ModelSummaryText(size_t checkedCount, size_t fetchedCount, size_t shownRows, bool searching);

// The status line after a connection test whose result is still current.
std::string TestResultText(const TestConnectionResult& result);

// The reasoning level sent for a Test reasoning selection (0 Auto ... 4 High).
std::string ReasoningLevelOfChoice(int selection);

// True when the text holds CR, LF or NUL: as a header it would end the
// header early or smuggle another one in.
bool HasLineBreakOrNul(const std::string& text);

// The refusal to show when the key or a stored extra header cannot be sent
// as a header; empty when all may go. Names no value.
std::string CredentialTextProblem(const std::string& key,
                                  const std::vector<std::pair<std::string, std::string>>& extraHeaders);

// The authentication header for `key`: none without a key, "x-api-key" when
// chosen, else "Authorization: Bearer <key>".
std::pair<std::string, std::string> AuthHeaderFor(const std::string& key, bool xApiKey);

// The question asked before a key goes to a plain http:// host that is not
// loopback: names the host and says the key would travel unencrypted.
std::string PlainHttpKeyQuestion(const std::string& host);
// Beside a base URL ending in /v1.
inline constexpr const char* kDoubledVersionNote =
    "This Base URL ends in /v1, and Corvantis adds /v1 itself: requests would go to .../v1/v1/..., "
    "which most servers refuse.";

inline constexpr const char* kPlainHttpKeyCaption = "Send key without encryption?";
