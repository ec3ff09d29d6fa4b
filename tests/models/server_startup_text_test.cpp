// The pieces of a launch that need no process: the log tail and what it
// explains, the retry classifiers, the program search order and the
// command line as the log shows it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "models/server_health_thread.h"
#include "models/server_launch.h"
#include "tests/support/temp_home.h"

namespace {

// Writes a tiny script and gives its owner the right to run it. The path must contain a '/':
// without one, substr would take the whole name and create a folder where the file should go.
void MakeExecutable(const std::string& path) {
    cvtest::MakeDirs(path.substr(0, path.rfind('/')));
    cvtest::WriteFile(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0700);
}

}  // namespace

TEST(ServerLogTail, LongLogsStartAfterTheFirstLineFeedOfTheLast4096Bytes) {
    cvtest::TempDir dir;
    // 10000 bytes whose last 4096 start in the middle of a line.
    std::string log;
    while (log.size() < 10000) log += "line " + std::to_string(log.size()) + " of the log\n";
    // The loop stops at the end of a whole line, somewhat past 10000 bytes. Cutting to the exact
    // size fixes the start of the tail at byte 5904.
    log.resize(10000);
    cvtest::WriteFile(dir.Sub("long.log"), log);
    const std::string last = log.substr(log.size() - 4096);
    // The line that the cut runs through is dropped along with its line feed, so the tail begins
    // with a complete line.
    EXPECT_EQ(ReadServerLogTail(dir.Sub("long.log")), last.substr(last.find('\n') + 1));

    // A log shorter than the limit has no cut line, so its first line must be kept.
    const std::string shortLog = "partial first\nsecond\n";
    cvtest::WriteFile(dir.Sub("short.log"), shortLog);
    EXPECT_EQ(ReadServerLogTail(dir.Sub("short.log")), shortLog);

    cvtest::WriteFile(dir.Sub("nofeed.log"), std::string(5000, 'x'));
    // With no line feed in the last 4096 bytes there is no line start to skip to, and the whole
    // block is returned instead of nothing.
    EXPECT_EQ(ReadServerLogTail(dir.Sub("nofeed.log")), std::string(4096, 'x'));
    // A missing file and an empty path both read as an empty tail, with no error for the caller to
    // handle.
    EXPECT_EQ(ReadServerLogTail(dir.Sub("missing.log")), "");
    EXPECT_EQ(ReadServerLogTail(""), "");
}

TEST(ServerStartupExplanation, TheFirstMatchingRuleExplains) {
    // The phrase is matched in any letter case, but the name between the quotes is passed on with
    // its own case.
    const std::string arch =
        ExplainServerStartupError("llama_model_load: error: UNKNOWN MODEL ARCHITECTURE: 'FooArch2'\n");
    EXPECT_NE(arch.find("This model uses the 'FooArch2' architecture"), std::string::npos) << arch;
    // The closing quote is missing, as when a log is cut off, and the name is then left empty.
    EXPECT_NE(ExplainServerStartupError("unknown model architecture: 'open").find("uses the '' architecture"),
              std::string::npos);
    // Architecture before memory, memory before damage.
    EXPECT_NE(ExplainServerStartupError("unknown model architecture: 'X' ... out of memory").find("'X'"),
              std::string::npos);
    // This text matches both the memory rule and the damage rule; the order of the rules decides,
    // and memory wins.
    EXPECT_EQ(
        ExplainServerStartupError("ggml: Failed to allocate buffer; invalid magic"),
        "The model didn't fit in memory. Try a smaller download of the same model (a lower quant such as Q4 "
        "instead of Q8) or a shorter context length in Settings.");
    EXPECT_EQ(
        ExplainServerStartupError("gguf: tensor data is not within the file bounds"),
        "The model file looks damaged or incomplete. Delete it in Manage Models and download it again.");
    // An empty result means that no rule matched.
    EXPECT_EQ(ExplainServerStartupError("all fine\n"), "");
}

TEST(ServerStartupClassifiers, MtpAndTemplateErrorsAreToldApart) {
    // Each text goes through both classifiers. A text never counts as both, and one such as "out
    // of memory" counts as neither.
    struct Case {
        const char* text;
        bool mtp;
        bool templ;
    } cases[] = {
        {"common: failed to create MTP context", true, false},
        {"failed to load draft model", true, false},
        {"jinja: mtp draft error", false, true},  // the template rule comes first
        {"mtp draft ready", false, false},        // no failure word
        {"draft-mtp: CUDA error 2", true, false},
        {"failed to parse template", false, true},
        {"Unsupported chat template", false, true},
        {"out of memory", false, false},
    };
    // The MTP check needs a failure word next to the MTP or draft wording, which is why "mtp draft
    // ready" is false while "draft-mtp: CUDA error 2" is true.
    for (const Case& c : cases) {
        EXPECT_EQ(LooksLikeMtpError(c.text), c.mtp) << c.text;
        EXPECT_EQ(LooksLikeTemplateError(c.text), c.templ) << c.text;
    }
}

TEST(ServerProgramSearch, SettingThenBesideTheExecutableThenPathNeverAParentFolder) {
    cvtest::TempDir dir;
    const std::string app = dir.Sub("app");
    cvtest::MakeDirs(app);
    const std::string onPath = dir.Sub("pathdir/llama-server");
    MakeExecutable(onPath);
    // This copy and the next are decoys: they sit just outside the app folder, and the search must
    // not pick them up by climbing to the parent.
    MakeExecutable(dir.Sub("llama-server"));      // one folder up
    MakeExecutable(dir.Sub("bin/llama-server"));  // the parent's bin
    // The list holds a relative entry and an empty one before the real folder. The search must get
    // past both and still reach the last.
    ServerSearchPlaces places{"", app, "relative/dir::" + dir.Sub("pathdir")};

    ServerProgram found = FindServerProgram(places, false);
    EXPECT_EQ(found.path, onPath);
    EXPECT_EQ(found.label, "PATH");

    places.pathList = "";
    // With PATH empty only the decoys are left, and an empty path is the sign that nothing was
    // found.
    EXPECT_EQ(FindServerProgram(places, true).path, "");

    // From here on the places beside the app come before PATH. The flag is false while only the
    // CUDA12 build exists, so it is used as a fallback, with a warning.
    MakeExecutable(app + "/bin/cuda12/llama-server");
    found = FindServerProgram(places, false);
    EXPECT_EQ(found.path, app + "/bin/cuda12/llama-server");
    EXPECT_EQ(found.label, "CUDA12");
    ASSERT_EQ(found.warnings.size(), 1u);
    EXPECT_EQ(found.warnings[0], "Preferred backend not found, falling back to CUDA12");

    MakeExecutable(app + "/bin/llama-server");  // found for the preferred backend already
    found = FindServerProgram(places, false);
    EXPECT_EQ(found.path, app + "/bin/llama-server");
    EXPECT_EQ(found.label, "CPU");
    EXPECT_TRUE(found.warnings.empty());
    // With both builds present the flag alone decides: true picks the CUDA12 build, false the one
    // directly in bin.
    EXPECT_EQ(FindServerProgram(places, true).path, app + "/bin/cuda12/llama-server");

    // A usable setting wins over both builds beside the app, whatever the flag says.
    places.settingPath = onPath;
    found = FindServerProgram(places, true);
    EXPECT_EQ(found.path, onPath);
    EXPECT_EQ(found.label, "LlamaServerPath");

    // A setting that names nothing usable is passed over, with a warning.
    places.settingPath = "llama-server";
    found = FindServerProgram(places, true);
    EXPECT_EQ(found.path, app + "/bin/cuda12/llama-server");
    // Exactly one warning, about the setting: the preferred build was found, so no fallback
    // warning joins it.
    ASSERT_EQ(found.warnings.size(), 1u);
    EXPECT_NE(found.warnings[0].find("LlamaServerPath"), std::string::npos);
}

TEST(ServerProgramSearch, TheNotFoundTextNamesTheProgramThePlacesAndTheInstall) {
    // The setting is empty, which is why the text must show "(not set)". The bin folders it lists
    // are built from the app folder given here.
    const ServerSearchPlaces places{"", "/opt/corvantis", "/usr/bin"};
    const std::string text = ServerNotFoundText(places, "/home/u/Corvantis/models");
    for (const char* part :
         {"llama-server not found.", "LlamaServerPath setting", "(not set)", "/opt/corvantis/bin/cuda12/",
          "/opt/corvantis/bin/cpu/", "/opt/corvantis/bin/", "the folders on PATH",
          "install llama.cpp's server yourself", "Models go in:\n/home/u/Corvantis/models"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// Plain arguments stay bare. A space, quote, backslash or control byte puts the argument in double
// quotes, with quotes and backslashes escaped: x\y is shown as "x\\y". An empty argument becomes a
// bare pair of quotes so that it doesn't vanish from the line.
TEST(ServerCommandLine, RenderedArgumentsReadBackAsPassed) {
    EXPECT_EQ(
        RenderCommandLine({"/opt/llama-server", "-m", "/m/My \"odd\" model.gguf", "--port", "9", "x\\y", ""}),
        "/opt/llama-server -m \"/m/My \\\"odd\\\" model.gguf\" --port 9 \"x\\\\y\" \"\"");
    // A line break in a name cannot start a forged log line.
    EXPECT_EQ(RenderCommandLine({"/m/a\nINFO fake.gguf"}), "\"/m/a\\x0aINFO fake.gguf\"");
}
