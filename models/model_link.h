#pragma once

// Pasted model links: a link to one GGUF file (the hub's file page, its
// direct link, or a file on any other HTTPS server) checked and turned into
// a direct download link and a local file name, or into one sentence that
// says what is wrong. Everything here except CurrentModelHubHosts is pure
// and works on UTF-8 bytes.

#include <cstdint>
#include <string>

// The model hub's host names, lower-cased: the main host, its www form and
// its short host (empty when the hub has none). `baseUrl` is the hub's
// address without a trailing slash ("https://host[:port]"): catalogue links
// start with it.
struct ModelHubHosts {
    std::string baseUrl;
    std::string mainHost;
    std::string wwwHost;
    std::string shortHost;

    // `host` compared as given: callers lower-case it.
    bool Contains(const std::string& host) const;
};

// The hosts of the hub at `baseUrl`. The public hub's short host is known;
// any other hub has none. A base URL without a host gives empty names.
ModelHubHosts ModelHubHostsFor(const std::string& baseUrl);

// The hosts of the hub that the ModelHubBaseUrl setting names. Reads the
// settings: call it on the GUI thread. Workers use the value it read last.
ModelHubHosts CurrentModelHubHosts();
ModelHubHosts LastModelHubHosts();

// Direct link to a file of a hub repository on its main branch.
std::string ModelHubFileUrl(const ModelHubHosts& hub, const std::string& owner, const std::string& repo,
                            const std::string& file);

struct ParsedModelLink {
    bool ok = false;
    std::string url;       // starts with "https://"; empty unless ok
    std::string fileName;  // the link's last path segment, percent-decoded; empty unless ok
    std::string error;     // one sentence for the user; empty when ok
};

// Never throws. The one-argument form recognises the hub of the setting.
ParsedModelLink ParseModelLink(const std::string& text, const ModelHubHosts& hub);
ParsedModelLink ParseModelLink(const std::string& text);

// "%" and two hex digits become that byte; every other byte, a lone "%" and
// "+" stay as they are.
std::string PercentDecode(const std::string& text);

// `lowerName` (already lower-cased) names one part of a split model:
// "<stem>-NNNNN-of-NNNNN.gguf".
bool IsSplitGgufName(const std::string& lowerName);

// "0 B", "1.5 KB", "4.6 GB"; at most "TB".
std::string FormatDownloadSize(uint64_t bytes);
