// The PowerShell command classifier that runs before every command card:
// it never throws, gives the same verdict twice, gives exactly one of its
// three verdicts (read-only with no reason, needs approval with one,
// malformed with the error), and blanks around the command change nothing.
// The lint hints never throw and name each variable once.
#include <set>

#include "fuzz/fuzz_support.h"
#include "tools/core/command_policy.h"

namespace {

bool Same(const PowerShellClassification& a, const PowerShellClassification& b) {
    return a.autoRun == b.autoRun && a.requiresApproval == b.requiresApproval && a.reason == b.reason;
}

std::string Describe(const PowerShellClassification& c) {
    return std::string(c.autoRun            ? "read-only"
                       : c.requiresApproval ? "approval"
                                            : "malformed") +
           ": " + c.reason;
}

PowerShellClassification Classify(const std::string& command) {
    try {
        return ClassifyPowerShellCommand(command);
    } catch (...) {
        fuzz::Broken("the classifier never throws", command);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 262144) return 0;
    const std::string command(reinterpret_cast<const char*>(data), size);
    const PowerShellClassification verdict = Classify(command);
    fuzz::Check(!(verdict.autoRun && verdict.requiresApproval), "one verdict at a time", Describe(verdict));
    if (verdict.autoRun)
        fuzz::Check(verdict.reason.empty(), "a read-only command carries no reason", Describe(verdict));
    else
        fuzz::Check(!verdict.reason.empty(), "a command that is not read-only says why", Describe(verdict));
    fuzz::Check(Same(Classify(command), verdict), "the verdict is deterministic");

    for (const char* blanks : {" ", "\t", " \t\n", "\r\n"}) {
        const PowerShellClassification padded = Classify(blanks + command + blanks);
        fuzz::Check(Same(padded, verdict), "blanks around the command change nothing",
                    Describe(verdict) + " / " + Describe(padded));
    }

    std::vector<std::string> hints;
    try {
        hints = PowerShellLintHints(command);
    } catch (...) {
        fuzz::Broken("the lint hints never throw", command);
    }
    std::set<std::string> distinct(hints.begin(), hints.end());
    fuzz::Check(distinct.size() == hints.size(), "each hint is given once");
    return 0;
}
