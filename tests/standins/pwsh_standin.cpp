// A stand-in for PowerShell 7 (`pwsh`) that tests name in PowerShellPath. It
// accepts only the argument vector the command runner passes (anything else
// exits 2), decodes the Base64 UTF-16LE script, checks that it starts with
// the prelude line ended by CR LF (exit 3 otherwise), prints the lint lines
// as PowerShell would, and then becomes `sh -c` of the command text, so
// tests run real shell commands under the runner. With
// CV_PWSH_STANDIN_DUMP=<path> it first writes its arguments (one a line) to
// <path> and the decoded script to <path>.script.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Works as a chain of gates that ends in a process replacement: check the argument vector, decode
// its last item from Base64 to bytes and on to UTF-8, peel off the prelude line and an optional
// lint line, then hand the remaining text to the shell. A failed gate returns through one helper
// that puts the reason on standard error and passes back the exit code. Output must be closed or
// flushed before the final exec, which runs no destructors and discards stdio buffers.
int Fail(int code, const std::string& why) {
    std::fprintf(stderr, "pwsh_standin: %s\n", why.c_str());
    return code;
}

bool DecodeBase64(const std::string& in, std::string& out) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Whole groups of four keep in[i + k] within bounds; empty input passes and decodes to
    // nothing.
    if (in.size() % 4 != 0) return false;
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            v[k] = c == '=' ? 0 : value(c);
            if (v[k] < 0) return false;
        }
        // Four 6-bit values make 24 bits, and each '=' in the last two places drops a byte: "JAA="
        // gives 9, 0, 0, 0, so n is 0x240000 and the bytes 0x24 0x00 come out.
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xFF);
        if (in[i + 2] != '=') out += static_cast<char>((n >> 8) & 0xFF);
        if (in[i + 3] != '=') out += static_cast<char>(n & 0xFF);
    }
    return true;
}

// Picks the shortest UTF-8 form by range and appends it: 0xE9 falls in the two-byte range and
// becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool Utf16LeToUtf8(const std::string& bytes, std::string& out) {
    if (bytes.size() % 2 != 0) return false;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        // The casts stop a byte of 0x80 or more from sign-extending where char is signed, which
        // would set the high bits of the unit.
        unsigned unit =
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const unsigned low =
                static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            // A surrogate pair carries ten bits in each half: 0xD83D 0xDE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600. The extra step of i below skips the second half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(out, unit);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> expected = {"-NoProfile", "-NonInteractive", "-OutputFormat", "Text",
                                               "-EncodedCommand"};
    if (argc != 7) return Fail(2, "expected the five options and one encoded command");
    for (size_t i = 0; i < expected.size(); ++i) {
        if (argv[i + 1] != expected[i]) return Fail(2, std::string("unexpected argument ") + argv[i + 1]);
    }
    std::string bytes;
    std::string script;
    if (!DecodeBase64(argv[6], bytes) || !Utf16LeToUtf8(bytes, script)) return Fail(2, "bad encoded command");

    // Dumped ahead of the prelude check, so a script rejected with 3 can still be inspected.
    if (const char* dump = std::getenv("CV_PWSH_STANDIN_DUMP")) {
        std::ofstream args(dump, std::ios::binary);
        for (int i = 0; i < argc; ++i) args << argv[i] << '\n';
        std::ofstream(std::string(dump) + ".script", std::ios::binary) << script;
    }

    const size_t lineEnd = script.find("\r\n");
    // A missing phrase yields npos, which is greater than lineEnd, so this also demands that the
    // phrase begin within the first line.
    if (script.rfind("$ProgressPreference = 'SilentlyContinue';", 0) != 0 || lineEnd == std::string::npos ||
        script.find("some PowerShell versions") > lineEnd)
        return Fail(3, "the script does not start with the prelude line and CR LF");
    std::string rest = script.substr(lineEnd + 2);

    // The lint statements, if any, form the next line.
    const std::string statement = "Write-Output '";
    if (rest.rfind(statement, 0) == 0) {
        const size_t end = rest.find("\r\n");
        if (end == std::string::npos) return Fail(3, "lint statements without CR LF");
        const std::string lints = rest.substr(0, end);
        size_t at = 0;
        // Statements sit back to back on the line: Write-Output 'it''s'; prints it's.
        while (at < lints.size()) {
            if (lints.compare(at, statement.size(), statement) != 0)
                return Fail(3, "malformed lint statement");
            at += statement.size();
            std::string text;
            while (at < lints.size()) {
                // The doubled quote must be tested before the single one, or an escaped quote
                // would end the text.
                if (lints[at] == '\'' && at + 1 < lints.size() && lints[at + 1] == '\'') {
                    text += '\'';
                    at += 2;
                } else if (lints[at] == '\'') {
                    break;
                } else {
                    text += lints[at++];
                }
            }
            // Text that never closes arrives here with at equal to the size, compares unequal and
            // fails.
            if (lints.compare(at, 2, "';") != 0) return Fail(3, "malformed lint statement");
            at += 2;
            std::printf("%s\n", text.c_str());
        }
        // Without this flush the exec would lose buffered lint lines; it also puts them ahead of
        // the command's output.
        std::fflush(stdout);
        rest = rest.substr(end + 2);
    }
    // On success this does not return, and the shell's exit status becomes that of this process.
    execl("/bin/sh", "sh", "-c", rest.c_str(), static_cast<char*>(nullptr));
    return Fail(127, "could not run sh");
}
