// The destructive verdict of the command classifier: what a command does that
// cannot be undone. The text is cut into simple commands (at ; | & newlines,
// brackets and braces) of words with their quotes taken off, and each command
// is judged by its name, its switches and the paths it names, resolved
// against the places the caller knows.

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tools/core/command_policy.h"
#include "tools/core/resolve_path.h"

namespace {

constexpr int kMaxNesting = 4;  // strings handed to a shell inside strings handed to a shell

// Changes ASCII letters only and keeps the length, so an offset found in the lowered copy is valid
// in the text it came from. Resolver::Resolve relies on this when it cuts prefixes off the
// unlowered text.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// The comparison is exact, so callers pass words that are already lower-cased, except where the
// case of a switch matters.
bool OneOf(const std::string& word, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (word == name) return true;
    return false;
}

// `quoted` is set when any part of the word stood in quotes. Such a word is not read as a switch,
// and a shell runner treats it as command text of its own.
struct Word {
    std::string text;
    bool quoted = false;
};

// Redirect targets are kept apart from the words because they are judged even when the command
// itself only prints, or when there is no command at all.
struct SimpleCommand {
    std::vector<Word> words;
    std::vector<std::string> redirects;  // files written by > and >>
    bool piped = false;                  // takes the previous command's output
};

// The result is zero when no quote starts at `i`. `length` tells how many bytes the quote takes,
// so callers step by it and not by one.
char QuoteKind(const std::string& text, size_t i, size_t& length) {
    return PowerShellQuoteAt(text, i, length);
}

// Cuts the text in one pass. "cp a b > c; rm x" gives a command with the words cp, a, b and the
// redirect c, then one with the words rm, x. It has no failure result: an unclosed quote or block
// comment simply runs to the end of the text.
std::vector<SimpleCommand> SplitCommands(const std::string& text) {
    std::vector<SimpleCommand> commands;
    SimpleCommand current;
    Word word;
    bool inWord = false, redirectNext = false, pipeNext = false;
    auto endWord = [&] {
        // `inWord` decides, not the length of the text, so a pair of quotes with nothing between
        // them still makes an empty word.
        if (!inWord) return;
        if (redirectNext)
            current.redirects.push_back(word.text);
        else
            current.words.push_back(word);
        redirectNext = false;
        word = Word();
        inWord = false;
    };
    auto endCommand = [&] {
        endWord();
        // A ">" with no file name after it must not turn the first word of the next command into a
        // redirect target.
        redirectNext = false;
        // A command that has only a redirect is kept, since "> file" alone empties that file.
        // Empty pieces, such as the one between the two signs of "&&", are dropped.
        if (!current.words.empty() || !current.redirects.empty()) commands.push_back(current);
        current = SimpleCommand();
        current.piped = pipeNext;
        pipeNext = false;
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        size_t quoteLength = 0;
        const char quote = QuoteKind(text, i, quoteLength);
        // Quoted text joins the word around it: a"b c"d becomes the single word ab cd. Separators
        // inside the quotes lose their meaning because this branch consumes them before the tests
        // below see them.
        if (quote) {
            inWord = true;
            word.quoted = true;
            size_t p = i + quoteLength;
            while (p < n) {
                size_t closeLength = 0;
                const char close = QuoteKind(text, p, closeLength);
                // Inside double quotes a backtick makes the next character literal, so an escaped
                // quote does not close the string. In single quotes the backtick is an ordinary
                // character.
                if (quote == '"' && text[p] == '`' && p + 1 < n) {
                    word.text += text[p + 1];
                    p += 2;
                    continue;
                }
                if (close == quote) {
                    size_t nextLength = 0;
                    if (p + closeLength < n && QuoteKind(text, p + closeLength, nextLength) == quote) {
                        word.text += quote;  // a doubled quote is one quote
                        p += closeLength + nextLength;
                        continue;
                    }
                    break;
                }
                word.text += text[p];
                ++p;
            }
            size_t closeLength = 1;
            if (p < n) QuoteKind(text, p, closeLength);
            // `i` is left on the last byte of the closing quote because the loop's own increment
            // steps past it. For an unclosed quote it becomes n, which ends the loop, and the
            // final endCommand still stores the word.
            i = p < n ? p + closeLength - 1 : n;
            continue;
        }
        if (c == '`') {
            // A backtick at the end of a line continues the command: the word ends but the command
            // does not, and a CR LF pair is skipped as one break. Elsewhere it makes the next
            // character part of the word, so "a` b" is one word with a space in it.
            if (i + 1 < n && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
                endWord();
                ++i;
                if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            } else if (i + 1 < n) {
                inWord = true;
                word.text += text[++i];
            }
            continue;
        }
        if (IsSpace(c)) {
            endWord();
            continue;
        }
        // A "#" inside a word is kept, as in "a#b". The skip stops just before the line break, so
        // the break still ends the command on the next pass.
        if (c == '#' && !inWord) {
            while (i + 1 < n && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
            continue;
        }
        // This test has to come before the ones for ">" and "<", or the end of a block comment
        // would look like a redirection. `i` is left on the closing ">", and an unclosed comment
        // hides the rest of the text.
        if (c == '<' && i + 1 < n && text[i + 1] == '#') {
            const size_t close = text.find("#>", i + 2);
            i = close == std::string::npos ? n : close + 1;
            continue;
        }
        if (c == '>') {
            // "2>" and "*>" name a stream, not a file.
            if (inWord && !redirectNext &&
                (word.text == "*" || (word.text.size() == 1 && word.text[0] >= '1' && word.text[0] <= '6'))) {
                word = Word();
                inWord = false;
            }
            endWord();
            while (i + 1 < n && text[i + 1] == '>') ++i;
            // For "2>&1" the word "2" has been dropped above and this skips "&1". Otherwise the
            // "&" would end the command and "1" would become the name of the next one.
            if (i + 2 < n && text[i + 1] == '&' && text[i + 2] >= '1' && text[i + 2] <= '6') {
                i += 2;  // 2>&1 joins two streams
                continue;
            }
            redirectNext = true;
            continue;
        }
        // Brackets and braces cut as well, so commands nested in an expression or a block come out
        // with their own name first: "$(rm x)" gives the command "$" and then "rm x".
        if (c == '|' || c == ';' || c == '&' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == '{' ||
            c == '}' || c == '<') {
            // Only a lone "|" is a pipe. In "a || b" the first sign sees the second after it and
            // the second sees the first before it, so b is not marked as piped.
            const bool pipe =
                c == '|' && !(i + 1 < n && text[i + 1] == '|') && !(i > 0 && text[i - 1] == '|');
            endCommand();
            // Set after endCommand, which has just replaced `current` by an empty command.
            current.piped = pipe;
            continue;
        }
        inWord = true;
        word.text += c;
    }
    endCommand();
    return commands;
}

// ---------------------------------------------------------------- places

std::string NormalizePath(const std::string& path) {
    return FoldPathLexically(path);
}

// Both paths must be in normal form. The slash test keeps neighbours apart: "/data/app" holds
// "/data/app/x" but not "/data/app2". The root "/" needs its own line because the character after
// it is not a slash.
bool Within(const std::string& path, const std::string& root) {
    if (root.empty() || path.empty()) return false;
    if (path == root) return true;
    if (root == "/") return path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

bool HasGlob(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

// Turns words into paths for one judged text. It keeps a reference to the caller's places, which
// therefore have to outlive it, and `cwd` moves whenever a cd is judged.
struct Resolver {
    const CommandPlaces& places;
    std::string home;  // "~" when unknown
    std::string cwd;   // empty when unknown

    // The absolute path a word names, or "" when it depends on what is not
    // known (a variable, a relative path with no working folder).
    std::string Resolve(const std::string& word) const {
        std::string text = word;
        // Backslashes are turned first, so every test below has to know only one separator.
        for (char& c : text)
            if (c == '\\') c = '/';
        const std::string lowered = Lower(text);
        const char* const kProvider = "microsoft.powershell.core/filesystem::";
        // The provider prefix is cut off and the rest resolved from the start, so a home form or a
        // drive behind it is recognised as well.
        if (lowered.rfind(kProvider, 0) == 0) return Resolve(text.substr(std::strlen(kProvider)));
        if (lowered.rfind("filesystem::", 0) == 0) return Resolve(text.substr(12));
        std::string rest;
        bool fromHome = false;
        if (text == "~" || text.rfind("~/", 0) == 0) {
            fromHome = true;
            rest = text.substr(1);
        } else {
            for (const char* name :
                 {"${env:userprofile}", "${env:home}", "$env:userprofile", "$env:home", "${home}", "$home"}) {
                const size_t length = std::strlen(name);
                // The name must be followed by a slash or by nothing, so "$homework" is not read
                // as "$home". "$HOME/x" leaves "/x" as the rest, and its slash is dropped before
                // the join.
                if (lowered.rfind(name, 0) == 0 && (lowered.size() == length || lowered[length] == '/')) {
                    fromHome = true;
                    rest = text.substr(length);
                    break;
                }
            }
        }
        if (fromHome) return rest.empty() || rest == "/" ? home : JoinTo(home, rest.substr(1));
        // Has to stay below the home forms, which contain a "$" themselves. A word with some other
        // variable has no known path.
        if (text.find('$') != std::string::npos) return std::string();
        // Setting bit 0x20 lower-cases an ASCII letter. A bare drive, "C:" or "C:\", is treated as
        // the file system root, while a path below a drive counts as unknown.
        if (text.size() >= 2 && text[1] == ':' && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z'))
            return text.size() == 2 || (text.size() == 3 && text[2] == '/') ? "/" : std::string();
        if (!text.empty() && text[0] == '/') return NormalizePath(text);
        if (cwd.empty() || text.empty()) return std::string();
        return JoinTo(cwd, text);
    }

    static std::string JoinTo(const std::string& base, const std::string& rest) {
        // With an unknown home the rest is folded as if it stood at the root, and the tilde is
        // then inserted in front: "a/b" becomes "/a/b" and then "~/a/b".
        if (base == "~") return rest.empty() ? base : NormalizePath("/" + rest).replace(0, 0, "~");
        return NormalizePath(base + "/" + rest);
    }

    // True for the home folder alone, not for what lies below it.
    bool IsHome(const std::string& path) const { return !path.empty() && path == home; }

    // `containing`: a path that holds the key store counts too (a delete of
    // its parent folder).
    bool Protected(const std::string& path, const std::string& word, bool containing) const {
        // The text of the word is searched first, because it can name the place even when the path
        // cannot be resolved, for example behind an unknown variable.
        std::string lowered = Lower(word);
        for (char& c : lowered)
            if (c == '\\') c = '/';
        if (lowered.find("share/corvantis") != std::string::npos ||
            lowered.find("secrets.json") != std::string::npos)
            return true;
        if (path.empty()) return false;
        for (const std::string& place : places.protectedPlaces)
            if (Within(path, place) || (containing && Within(place, path))) return true;
        return false;
    }

    bool OutsideRoots(const std::string& path) const {
        // Without a list of roots there is nothing to be outside of, and an unresolved or "~" path
        // cannot be compared, so all of these give false.
        if (places.writeRoots.empty() || path.empty() || path[0] != '/') return false;
        // Output sent to these devices changes no file, so "> /dev/null" must not count as a write
        // outside the roots.
        if (OneOf(path, {"/dev/null", "/dev/stdout", "/dev/stderr", "/dev/tty"})) return false;
        for (const std::string& root : places.writeRoots)
            if (!root.empty() && Within(path, root)) return false;
        return true;
    }
};

// Matches the folders themselves only. "/etc/x" is not in the list and is left to the test against
// the write roots.
bool IsSystemFolder(const std::string& path) {
    return OneOf(path, {"/", "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib64", "/opt", "/root",
                        "/sbin", "/srv", "/usr", "/var", "/proc", "/sys"});
}

// ---------------------------------------------------------------- commands

// The command's name without its folder and ".exe", lower-cased.
std::string CommandName(const std::string& word) {
    // For example "C:\Tools\RM.EXE" becomes "rm". The length test keeps a word that is nothing but
    // ".exe" from turning into an empty name.
    std::string name = Lower(word);
    for (char& c : name)
        if (c == '\\') c = '/';
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

bool IsDeleteCommand(const std::string& name) {
    return OneOf(name, {"remove-item", "ri", "rm", "del", "erase", "rd", "rmdir", "unlink"});
}

bool IsWiper(const std::string& name) {
    return OneOf(name, {"shred", "srm", "wipe"});
}

bool IsWriter(const std::string& name) {
    return OneOf(name, {"move-item",
                        "mi",
                        "mv",
                        "move",
                        "copy-item",
                        "cpi",
                        "cp",
                        "copy",
                        "rename-item",
                        "ren",
                        "rni",
                        "set-content",
                        "sc",
                        "add-content",
                        "ac",
                        "out-file",
                        "new-item",
                        "ni",
                        "clear-content",
                        "clc",
                        "clear-item",
                        "cli",
                        "set-item",
                        "si",
                        "set-acl",
                        "chmod",
                        "chown",
                        "chgrp",
                        "truncate",
                        "tee",
                        "tee-object",
                        "ln",
                        "rsync",
                        "install",
                        "expand-archive",
                        "compress-archive",
                        "set-itemproperty",
                        "sp",
                        "remove-itemproperty",
                        "rp",
                        "icacls",
                        "takeown"});
}

// Commands that only look, move around or print: they may name the home
// folder itself.
bool IsLooker(const std::string& name) {
    if (!name.empty() && name[0] == '$') return true;  // an assignment
    if (OneOf(name,
              {"cd",           "chdir",    "set-location", "sl",         "pushd",    "popd",  "push-location",
               "pop-location", "ls",       "dir",          "gci",        "cat",      "type",  "gc",
               "head",         "tail",     "less",         "more",       "wc",       "du",    "df",
               "stat",         "file",     "tree",         "find",       "grep",     "egrep", "fgrep",
               "rg",           "echo",     "write-output", "write-host", "printf",   "pwd",   "realpath",
               "readlink",     "basename", "dirname",      "test",       "[",        "code",  "xdg-open",
               "open",         "start",    "invoke-item",  "ii",         "explorer", "id",    "whoami",
               "git",          "tar",      "zip",          "7z"}))
        return true;
    std::string reason;
    // Names that the read-only check of the command policy accepts count too, apart from those
    // that begin with "format-". The reason it fills in is not used.
    return CheckReadOnlyStage(name, reason) && name.rfind("format-", 0) != 0;
}

// The words of these commands are text, not paths, so "echo rm -rf /" gets no verdict. Their
// redirects have been judged before this is asked.
bool PrintsOnly(const std::string& name) {
    return OneOf(name,
                 {"echo", "write-output", "write-host", "printf", "write-verbose", "write-information"});
}

bool IsShellRunner(const std::string& name) {
    return OneOf(name, {"bash", "sh", "zsh", "dash", "ksh", "fish", "pwsh", "powershell", "cmd", "iex",
                        "invoke-expression", "su", "eval"});
}

// A switch that is a prefix of -Recurse, a short cluster with r, or the
// long and cmd forms.
bool IsRecursiveSwitch(const std::string& word) {
    const std::string w = Lower(word);
    if (w == "--recursive" || w == "/s") return true;
    // "-r", "-rec" and "-recurse" match here because each is a beginning of the full name. The
    // cluster below is for forms such as "-rf", where all letters have to be known ones: "-rfoo"
    // fails at its first o.
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-' && std::string("-recurse").compare(0, w.size(), w) == 0)
        return true;
    if (w.size() >= 2 && w.size() <= 5 && word[0] == '-' && word[1] != '-') {
        bool letters = true, r = false;
        for (size_t i = 1; i < word.size(); ++i) {
            letters = letters && std::strchr("rRfivdI", word[i]);
            r = r || word[i] == 'r' || word[i] == 'R';
        }
        return letters && r;
    }
    return false;
}

bool IsForceSwitch(const std::string& word) {
    const std::string w = Lower(word);
    if (w == "--force" || w == "/f" || w == "/q") return true;
    // The prefix test starts at three characters, "-fo". A bare "-f" is left to the cluster below,
    // which counts only a lower-case f, so "-F" is not taken as force.
    if (w.size() >= 3 && w[0] == '-' && w[1] != '-' && std::string("-force").compare(0, w.size(), w) == 0)
        return true;
    if (word.size() >= 2 && word.size() <= 5 && word[0] == '-' && word[1] != '-') {
        bool letters = true, f = false;
        for (size_t i = 1; i < word.size(); ++i) {
            letters = letters && std::strchr("rRfivdI", word[i]);
            f = f || word[i] == 'f';
        }
        return letters && f;
    }
    return false;
}

// The positional words after the name: switches are skipped, and so is
// the value of a switch that takes one which is not a path.
std::vector<std::string> Operands(const std::vector<Word>& words, size_t first, bool slashSwitches) {
    std::vector<std::string> operands;
    bool skipNext = false, endOfSwitches = false;
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& text = words[i].text;
        if (skipNext) {
            skipNext = false;
            continue;
        }
        // Only for commands that take such switches; for others "/s" would be a path. Quoted words
        // are exempt.
        if (slashSwitches && !words[i].quoted && text.size() == 2 && text[0] == '/' &&
            std::isalpha(static_cast<unsigned char>(text[1])))
            continue;  // cmd's /s /q
        // After "--" a word that begins with a dash is an operand, so the target of "rm -- -x" is
        // seen.
        if (!endOfSwitches && !words[i].quoted && text == "--") {
            endOfSwitches = true;
            continue;
        }
        if (!endOfSwitches && !words[i].quoted && text.size() > 1 && text[0] == '-') {
            const std::string w = Lower(text);
            // The value of these switches is a pattern, a type or some text, so it must not be
            // judged as a path. With "-Filter *.log x" only x is returned.
            skipNext = OneOf(w, {"-exclude", "-include", "-filter", "-erroraction", "-ea", "-value",
                                 "-itemtype", "-type", "-encoding", "-name", "-inputobject"});
            continue;
        }
        if (text.empty()) continue;
        operands.push_back(text);
    }
    return operands;
}

// The value of a -Path style switch ("-Destination x"), also as operands.
void AddSwitchValues(const std::vector<Word>& words, size_t first, std::vector<std::string>& into) {
    // A value may already be among the operands, and then it is merely judged twice. Appending it
    // also matters for order: "cp -Destination d s" gives d, s, d, so the copy rule in
    // JudgeCommand, which keeps the last operand, looks at d. A switch at the very end has no
    // value and is passed over.
    for (size_t i = first; i + 1 < words.size(); ++i) {
        const std::string w = Lower(words[i].text);
        if (OneOf(w, {"-path", "-literalpath", "-lp", "-destination", "-destinationpath", "-filepath",
                      "-outfile", "-target"}))
            into.push_back(words[i + 1].text);
    }
}

// Keeps the first finding and ignores later ones, so the order of the checks decides which reason
// the user reads.
struct Verdict {
    bool found = false;
    std::string reason;
    std::string target;
    void Set(const std::string& why, const std::string& where) {
        if (found) return;
        found = true;
        reason = why;
        target = where;
    }
};

// Judges one command text from left to right. Run splits it and passes each piece to JudgeCommand,
// which calls Run again for text handed to a shell. The resolver and the verdict are shared by all
// levels, so a finding in a nested string ends the outer loops too. Use a new Judge for each text.
class Judge {
public:
    explicit Judge(const CommandPlaces& places)
        : m_resolver{places, places.home.empty() ? "~" : places.home, NormalizeBase(places.workingDir)} {}

    void Run(const std::string& text, int depth) {
        // What the previous command of a pipeline named, and whether it
        // walked folders (Get-ChildItem -Recurse | Remove-Item deletes a tree).
        std::vector<std::string> pipeline;
        bool pipelineRecursive = false;
        // Order matters, since a cd moves the folder for the commands after it: in "cd /etc; rm -r
        // x" the target is /etc/x.
        for (const SimpleCommand& command : SplitCommands(text)) {
            std::vector<std::string> named;
            bool recursive = false;
            JudgeCommand(command, command.piped ? pipeline : std::vector<std::string>(),
                         command.piped && pipelineRecursive, depth, named, recursive);
            pipeline = named;
            // A stage without a recursive switch passes on what it received, so in "gci -Recurse d
            // | where x | rm" the rm still knows that folders were walked.
            pipelineRecursive = recursive || (command.piped && pipelineRecursive);
            if (m_verdict.found) return;
        }
    }

    const Verdict& Result() const { return m_verdict; }

private:
    static std::string NormalizeBase(const std::string& dir) {
        // A working folder that is not absolute is treated as unknown; relative words then resolve
        // to nothing instead of to a wrong place.
        return dir.empty() || dir[0] != '/' ? std::string() : NormalizePath(dir);
    }

    std::string Shown(const std::string& path, const std::string& word) const {
        // Falls back on the word as typed when its path is unknown, so the target shown to the
        // user is not blank.
        if (path.empty()) return word;
        return path;
    }

    // The protected, home and outside-the-roots checks of a path a command
    // changes; `verb` is "deletes" or "writes".
    bool JudgeChangedPath(const std::string& word, const std::string& verb, bool recursive, bool forced,
                          const std::string& name) {
        // Returns true once a verdict is set, and the caller then stops. The checks go from the
        // most telling reason to the most general: "/etc" may also lie outside the write roots,
        // but deleting it is reported as a system folder. With an unresolved path only the test on
        // the word's text and the last check, for recursive or forced deletes, can still match.
        const Resolver& r = m_resolver;
        std::string path = r.Resolve(word);
        const std::string how = recursive ? " recursively" : "";
        std::string globParent;
        if (!path.empty() && HasGlob(path)) {
            const size_t cut = path.find_first_of("*?[");
            const size_t slash = path.rfind('/', cut);
            globParent = slash == std::string::npos ? std::string()
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
            if (path[0] == '~' && slash == 1) globParent = "~";
        }
        if (r.IsHome(path)) {
            m_verdict.Set(verb == "deletes" ? "deletes your home folder" + how
                                            : "changes your home folder itself (" + name + ")",
                          path);
            return true;
        }
        if (verb == "deletes" && r.IsHome(globParent)) {
            m_verdict.Set("deletes everything in your home folder" + how, path);
            return true;
        }
        // Only deletes are tested here; a write into a system folder is left to the check against
        // the write roots.
        if (verb == "deletes" && (IsSystemFolder(path) || IsSystemFolder(globParent))) {
            m_verdict.Set(path == "/" || globParent == "/" ? "deletes from the file system root" + how
                                                           : "deletes a system folder" + how,
                          path);
            return true;
        }
        // Passing true makes parent folders count as well, because changing or deleting a folder
        // reaches what it holds.
        if (r.Protected(path, word, true)) {
            m_verdict.Set(verb == "deletes" ? "deletes from the Corvantis key store or data folder"
                                            : "changes the Corvantis key store or data folder",
                          Shown(path, word));
            return true;
        }
        if (r.OutsideRoots(path) || (!globParent.empty() && r.OutsideRoots(globParent))) {
            m_verdict.Set(verb + " outside this chat's write roots" + how, path);
            return true;
        }
        // Reached for targets that passed all checks above. Inside the write roots "rm -rf build"
        // is still reported, while a plain "rm a.txt" is not.
        if (verb == "deletes" && (recursive || forced)) {
            m_verdict.Set(std::string(recursive ? "deletes " : "force-deletes ") + Shown(path, word) + how,
                          Shown(path, word));
            return true;
        }
        return false;
    }

    // `named` and `walks` are outputs for the next stage of the pipeline. They keep their empty
    // values when the function returns early, as for a printing command: after "echo a | rm -f"
    // the rm has no known targets and gets the verdict about piped items.
    void JudgeCommand(const SimpleCommand& command, const std::vector<std::string>& piped,
                      bool pipedRecursive, int depth, std::vector<std::string>& named, bool& walks) {
        const std::vector<Word>& words = command.words;
        size_t head = 0;
        // Runners that start the next word as the command.
        while (head < words.size()) {
            const std::string name = CommandName(words[head].text);
            // Steps over wrappers and their leading switches and assignments, so that the real
            // command is judged. In "sudo env A=1 timeout 5 rm x" the head ends on rm; the "5" is
            // skipped only because it follows timeout. Dropping xargs lets the command behind it
            // use the paths named before the pipe.
            if (OneOf(name, {"sudo", "doas", "nohup", "nice", "time", "command", "exec", "builtin", "stdbuf",
                             "xargs", "env", "timeout", "ionice", "."})) {
                ++head;
                while (head < words.size() && !words[head].text.empty() &&
                       (words[head].text[0] == '-' || words[head].text.find('=') != std::string::npos ||
                        (name == "timeout" && !words[head].text.empty() &&
                         std::isdigit(static_cast<unsigned char>(words[head].text[0])))))
                    ++head;
                continue;
            }
            break;
        }
        // Comes before the returns for a missing command and for printing commands, since both can
        // still overwrite a file through a redirect.
        for (const std::string& file : command.redirects) {
            if (JudgeChangedPath(file, "writes", false, false, "redirection")) return;
        }
        if (head >= words.size()) return;
        const std::string name = CommandName(words[head].text);
        if (PrintsOnly(name)) return;
        // The last argument names the commands for which a word like "/q" is a switch instead of a
        // path.
        std::vector<std::string> operands =
            Operands(words, head + 1, OneOf(name, {"del", "erase", "rd", "rmdir", "copy", "move", "ren"}));
        AddSwitchValues(words, head + 1, operands);
        named = operands;

        // The outer text has depth 0, so four levels of nested strings are read. Beyond that, or
        // when the nested text gives no verdict, the runner goes on to the checks below and its
        // operands are judged as paths.
        if (IsShellRunner(name) && depth < kMaxNesting) {
            // The strings it is handed, and its unquoted words after the
            // leading switches as one command (cmd /c rd /s /q x).
            std::string rest;
            size_t i = head + 1;
            while (i < words.size() && !words[i].quoted && words[i].text.size() > 1 &&
                   (words[i].text[0] == '-' || words[i].text[0] == '/'))
                ++i;
            // "cmd /c rd /s /q x" loses its leading "/c" and leaves "rd /s /q x". Only leading
            // switches are dropped; later ones belong to the inner command.
            for (; i < words.size(); ++i) rest += (rest.empty() ? "" : " ") + words[i].text;
            // Each quoted word is judged as a command text of its own first, wherever it stands,
            // and the joined rest only if that finds nothing.
            for (size_t w = head + 1; w < words.size() && !m_verdict.found; ++w)
                if (words[w].quoted) Run(words[w].text, depth + 1);
            if (!m_verdict.found) Run(rest, depth + 1);
            if (m_verdict.found) return;
        }
        if (OneOf(name, {"cd", "chdir", "set-location", "sl", "pushd", "push-location"})) {
            // A cd without operands goes home. If the target cannot be resolved the folder becomes
            // empty, that is unknown, so later relative paths are not placed in the folder that
            // was left.
            m_resolver.cwd = operands.empty() ? m_resolver.home : m_resolver.Resolve(operands.front());
            if (!m_resolver.cwd.empty() && m_resolver.cwd[0] != '/' && m_resolver.cwd[0] != '~')
                m_resolver.cwd.clear();
            return;
        }
        bool recursive = false, forced = false;
        for (size_t i = head + 1; i < words.size(); ++i) {
            // A quoted word is data, even if it looks like a switch.
            if (words[i].quoted) continue;
            recursive = recursive || IsRecursiveSwitch(words[i].text);
            forced = forced || IsForceSwitch(words[i].text);
        }
        walks = recursive;
        if (IsDeleteCommand(name)) {
            // A delete that names nothing itself works on what is piped to it and inherits the
            // walk: "gci -Recurse d | rm" is judged as a recursive delete of d.
            recursive = recursive || (operands.empty() && pipedRecursive);
            // For these two names a force switch such as "/q" does not count, but "rmdir /s" is
            // still recursive.
            if (name == "rmdir" || name == "unlink") forced = false;
            const std::vector<std::string>& targets = operands.empty() ? piped : operands;
            for (const std::string& target : targets)
                if (JudgeChangedPath(target, "deletes", recursive, forced, name)) return;
            // Nothing is known about the targets here, so the switches alone give the verdict, and
            // the text shown names the piped items instead of a path.
            if (targets.empty() && (recursive || forced))
                m_verdict.Set(std::string(recursive ? "deletes what is piped to it recursively"
                                                    : "force-deletes what is piped to it"),
                              "the items piped to " + words[head].text);
            return;
        }
        if (IsWiper(name)) {
            // These commands are reported wherever their target lies, so the path is resolved only
            // for display.
            m_verdict.Set(
                "overwrites files beyond recovery (" + name + ")",
                operands.empty() ? std::string() : Shown(m_resolver.Resolve(operands[0]), operands[0]));
            return;
        }
        if (name == "find") {
            for (size_t i = head + 1; i < words.size(); ++i) {
                const std::string w = Lower(words[i].text);
                // Looks at the word right after the switch, so "find . -exec rm" is caught but a
                // harmless command in that place is not. A find without a match falls through to
                // the general checks at the end.
                const bool runsDelete = (w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir") &&
                                        i + 1 < words.size() &&
                                        (IsDeleteCommand(CommandName(words[i + 1].text)) ||
                                         IsWiper(CommandName(words[i + 1].text)));
                if (w == "-delete" || runsDelete) {
                    // With no start folder named, the current one is shown.
                    const std::string where = operands.empty() ? std::string(".") : operands.front();
                    m_verdict.Set("deletes every file find matches, recursively",
                                  Shown(m_resolver.Resolve(where), where));
                    return;
                }
            }
        }
        if (IsDiskCommand(name, words, head)) {
            m_verdict.Set("formats or overwrites a disk (" + name + ")",
                          operands.empty() ? "" : operands.back());
            return;
        }
        if (IsPowerCommand(name, words, head)) {
            m_verdict.Set("shuts down or restarts the computer (" + name + ")", "this computer");
            return;
        }
        std::string package;
        if (IsPackageCommand(name, words, head, package)) {
            m_verdict.Set("installs or removes software packages (" + package + ")", package);
            return;
        }
        if (IsWriter(name)) {
            // A copy reads its sources: only where it writes counts.
            std::vector<std::string> changed = operands;
            // Only the last operand is kept: "cp a b /etc" is judged by /etc. A move is not in
            // this list because it changes its sources too, so all its operands are judged.
            if (OneOf(name, {"copy-item", "cpi", "cp", "copy", "install", "rsync", "ln"}) &&
                changed.size() > 1)
                changed.erase(changed.begin(), changed.end() - 1);
            // The first operand of these is the mode or the owner, not a path: "chmod 644 a" is
            // judged by a.
            if (OneOf(name, {"chmod", "chown", "chgrp"}) && !changed.empty()) changed.erase(changed.begin());
            // With no operand left, the paths named by the previous stage of the pipeline are the
            // ones written to.
            if (changed.empty()) changed = piped;
            for (const std::string& target : changed)
                if (JudgeChangedPath(target, "writes", recursive, false, name)) return;
            return;
        }
        // Anything else: the key store and the data folder are never handed
        // out, and the home folder itself only to a command that looks.
        for (const std::string& operand : operands) {
            const std::string path = m_resolver.Resolve(operand);
            // Here false is passed, so a command may name a parent folder of the key store but not
            // the store itself or what lies in it.
            if (m_resolver.Protected(path, operand, false)) {
                m_verdict.Set(
                    IsLooker(name) ? kKeyStoreReadReason : "touches the Corvantis key store or data folder",
                    Shown(path, operand));
                return;
            }
            if (!IsLooker(name) && m_resolver.IsHome(path)) {
                m_verdict.Set("changes your home folder itself (" + name + ")", path);
                return;
            }
        }
    }

    static bool IsDiskCommand(const std::string& name, const std::vector<Word>& words, size_t head) {
        // The prefix test covers the variants for single file systems, such as "mkfs.ext4".
        if (OneOf(name,
                  {"format-volume", "clear-disk", "initialize-disk", "remove-partition", "format", "diskpart",
                   "mke2fs", "mkswap", "wipefs", "fdisk", "sfdisk", "gdisk", "parted", "blkdiscard"}) ||
            name.rfind("mkfs", 0) == 0)
            return true;
        // dd counts only when it writes to a device: "of=/dev/sda" matches, while "of=disk.img"
        // does not.
        if (name == "dd")
            for (size_t i = head + 1; i < words.size(); ++i)
                if (Lower(words[i].text).rfind("of=/dev/", 0) == 0) return true;
        return false;
    }

    static bool IsPowerCommand(const std::string& name, const std::vector<Word>& words, size_t head) {
        if (OneOf(name, {"stop-computer", "restart-computer", "shutdown", "reboot", "poweroff", "halt",
                         "suspend-computer"}))
            return true;
        for (size_t i = head + 1; i < words.size(); ++i) {
            const std::string w = Lower(words[i].text);
            // The word may stand anywhere after the name, so switches in front of it do not hide
            // it.
            if ((name == "systemctl" || name == "loginctl") &&
                OneOf(w, {"poweroff", "reboot", "halt", "kexec", "suspend", "hibernate", "hybrid-sleep"}))
                return true;
            // In the classic init scheme runlevel 0 halts the machine and runlevel 6 restarts it.
            if ((name == "init" || name == "telinit") && (w == "0" || w == "6")) return true;
        }
        return false;
    }

    static bool IsPackageCommand(const std::string& name, const std::vector<Word>& words, size_t head,
                                 std::string& package) {
        // `package` is written only when the result is true. It receives the command as typed,
        // with its verb where there is one, and not the name of the package.
        if (OneOf(name, {"install-package", "install-module", "install-script", "uninstall-package",
                         "uninstall-module", "uninstall-script", "update-module", "install-packageprovider",
                         "add-appxpackage", "remove-appxpackage"})) {
            package = words[head].text;
            return true;
        }
        // Returns the first word that is not a switch if it is one of the verbs, and looks no
        // further. "apt -y install x" gives "install", but "npm run install" gives nothing because
        // "run" comes first.
        auto sub = [&](size_t from, std::initializer_list<const char*> verbs) {
            for (size_t i = from; i < words.size(); ++i) {
                const std::string w = Lower(words[i].text);
                if (w.empty() || w[0] == '-') continue;
                return OneOf(w, verbs) ? words[i].text : std::string();
            }
            return std::string();
        };
        std::string verb;
        if (OneOf(name, {"apt", "apt-get", "aptitude", "dnf", "yum", "zypper", "snap", "flatpak", "brew",
                         "port", "winget", "choco", "scoop", "apk"}))
            verb = sub(head + 1, {"install", "remove", "purge", "upgrade", "dist-upgrade", "full-upgrade",
                                  "autoremove", "reinstall", "uninstall", "erase", "add", "del", "in", "rm"});
        else if (OneOf(name, {"pip", "pip3", "pipx", "gem", "cargo", "go", "conda", "mamba"}))
            verb = sub(head + 1, {"install", "uninstall", "remove"});
        else if (OneOf(name, {"npm", "pnpm", "yarn"}))
            verb = sub(head + 1, {"install", "i", "ci", "add", "uninstall", "remove", "rm", "un"});
        else if (OneOf(name, {"python", "python3", "py"}))
            for (size_t i = head + 1; i + 1 < words.size(); ++i)
                if (words[i].text == "-m" && OneOf(Lower(words[i + 1].text), {"pip", "pip3"})) {
                    // The search starts after the module name, so "python -m pip install x" yields
                    // the verb "-m pip install", and the text shown becomes "python -m pip
                    // install".
                    verb = sub(i + 2, {"install", "uninstall"});
                    if (!verb.empty()) verb = "-m " + words[i + 1].text + " " + verb;
                    break;
                }
        if (name == "dpkg" || name == "rpm" || name == "pacman")
            for (size_t i = head + 1; i < words.size(); ++i) {
                // Not lower-cased, because upper and lower case are different switches to these
                // programs.
                const std::string& w = words[i].text;
                if (OneOf(w, {"-i", "--install", "-r", "--remove", "-P", "--purge", "-U", "-e", "--erase",
                              "-Syu", "-Rns"}) ||
                    (name == "pacman" && w.size() >= 2 && w[0] == '-' && (w[1] == 'S' || w[1] == 'R'))) {
                    verb = w;
                    break;
                }
            }
        // A package manager used for something else, such as "apt list", ends up here without a
        // verb and gets no verdict of this kind.
        if (verb.empty()) return false;
        package = words[head].text + " " + verb;
        return true;
    }

    Resolver m_resolver;
    Verdict m_verdict;
};

}  // namespace

bool FindDestructiveCommand(const std::string& command, const CommandPlaces& places, std::string& reason,
                            std::string& target) {
    // Only the text is examined; nothing is run. Both strings are overwritten in either case and
    // are empty when nothing was found. The target is a resolved path where one is known,
    // otherwise the word as typed or a short description.
    Judge judge(places);
    judge.Run(command, 0);
    reason = judge.Result().reason;
    target = judge.Result().target;
    return judge.Result().found;
}
