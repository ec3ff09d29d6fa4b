#include "tools/core/command_policy.h"

#include <cctype>
#include <vector>

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Cmdlets and aliases that only read.
const char* const kReadOnlyCommands[] = {
    "get-childitem",
    "gci",
    "dir",
    "ls",
    "get-content",
    "gc",
    "cat",
    "type",
    "get-location",
    "pwd",
    "gl",
    "get-item",
    "gi",
    "test-path",
    "select-string",
    "sls",
    "measure-object",
    "measure",
    "select-object",
    "select",
    "sort-object",
    "sort",
    "where-object",
    "where",
    "format-table",
    "ft",
    "format-list",
    "fl",
    "get-date",
    "whoami",
    "get-command",
    "gcm",
    "get-help",
    "resolve-path",
    "split-path",
    "join-path",
    "get-filehash",
    "get-process",
    "gps",
    "ps",
    "get-itemproperty",
    "gp",
    "out-string",
    "get-unique",
    "group-object",
    "group",
    "write-output",
    "echo",
};

bool IsReadOnlyCommand(const std::string& word) {
    const std::string lower = Lower(word);
    for (const char* name : kReadOnlyCommands)
        if (lower == name) return true;
    return false;
}

}  // namespace

PowerShellClassification ClassifyPowerShellCommand(const std::string& command) {
    PowerShellClassification result;
    // Splits into pipeline and statement stages outside quotes.
    std::vector<std::string> stages(1);
    char quote = 0;
    bool risky = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (quote == '"' && c == '$' && i + 1 < command.size() && command[i + 1] == '(')
                risky = true;
            stages.back() += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '|' || c == ';' || c == '\n' || c == '\r') {
            stages.emplace_back();
            continue;
        } else if (c == '>' || c == '&' || c == '`' || c == '(' || c == '{' || c == '@' || c == '$') {
            risky = true;  // redirection, call operator, sub-expressions, variables
        }
        stages.back() += c;
    }
    if (quote) {
        result.reason = "malformed command";
        return result;
    }
    bool any = false;
    bool readOnly = !risky;
    for (const std::string& stage : stages) {
        size_t begin = stage.find_first_not_of(" \t");
        if (begin == std::string::npos) continue;
        any = true;
        const size_t end = stage.find_first_of(" \t", begin);
        if (!IsReadOnlyCommand(
                stage.substr(begin, end == std::string::npos ? std::string::npos : end - begin)))
            readOnly = false;
    }
    if (!any) {
        result.reason = "empty command";
        return result;
    }
    result.auto_run = readOnly;
    result.requires_approval = !readOnly;
    if (!readOnly)
        result.reason = risky ? "uses redirection, variables, sub-expressions or the call operator"
                              : "runs a command outside the read-only inspection list";
    return result;
}

bool NormalizePipPackageName(const std::string& argument, std::string& name, std::string& error) {
    name.clear();
    error.clear();
    size_t begin = 0, end = argument.size();
    auto strip = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
    };
    while (begin < end && strip(argument[begin])) ++begin;
    while (end > begin && strip(argument[end - 1])) --end;
    std::string text = Lower(argument.substr(begin, end - begin));
    for (char& c : text)
        if (c == '_') c = '-';
    if (text.empty()) {
        error = "python_install_package needs one package name.";
        return false;
    }
    for (char c : text)
        if (!IsAsciiAlnum(c) && c != '.' && c != '-') {
            error =
                "python_install_package takes one plain PyPI package name (letters, digits, '.', '-'); "
                "versions, extras, URLs, paths, requirement files and pip flags are refused.";
            return false;
        }
    if (!IsAsciiAlnum(text.front()) || !IsAsciiAlnum(text.back())) {
        error =
            "python_install_package takes one plain PyPI package name that starts and ends with a letter "
            "or digit.";
        return false;
    }
    static const std::pair<const char*, const char*> kAliases[] = {{"docx", "python-docx"},
                                                                   {"fitz", "pymupdf"},
                                                                   {"pil", "pillow"},
                                                                   {"pptx", "python-pptx"},
                                                                   {"bs4", "beautifulsoup4"}};
    for (const auto& [alias, real] : kAliases)
        if (text == alias) text = real;
    name = text;
    return true;
}
