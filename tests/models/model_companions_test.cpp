// Projector and draft pairing on real models folders, with the exact lines
// that explain each choice.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "app/app_folders.h"
#include "models/model_files.h"
#include "tests/support/temp_home.h"

namespace {

// Records each line with its level: "I " for information, "W " for warning.
class LevelChannel : public Poco::Channel {
public:
    // Locked because a channel may be called from any thread that logs. A level other than the two
    // expected gets "? ", so the exact comparisons in the tests fail on it.
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const char* level = msg.getPriority() == Poco::Message::PRIO_INFORMATION ? "I "
                            : msg.getPriority() == Poco::Message::PRIO_WARNING   ? "W "
                                                                                 : "? ";
        m_lines.push_back(level + msg.getText());
    }
    // Hands over the lines gathered so far and leaves the list empty, so each call sees just what
    // was logged since the one before. Without the move the member would be copied and old lines
    // would turn up again.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_lines);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Gives each test a temporary home, an empty models folder inside it and a logger whose lines can
// be compared word for word.
class ModelCompanionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The AutoPtr takes over the first reference of the new channel, and the logger adds its
        // own in setChannel.
        m_channel = new LevelChannel;
        // Poco keeps named loggers for the whole process, so this pointer is not owned and the
        // same logger comes back in the next test.
        m_logger = &Poco::Logger::get("companions-test");
        m_logger->setChannel(m_channel);
        // Lets information and warnings through and drops debug and trace lines, which would upset
        // the exact comparisons.
        m_logger->setLevel(Poco::Message::PRIO_INFORMATION);
        // m_home is built before SetUp runs, so this folder lies in the temporary home.
        m_models = GetDefaultModelsDir();
        cvtest::MakeDirs(m_models);
    }
    // The logger outlives the fixture, so it has to let go of this test's channel.
    void TearDown() override { m_logger->setChannel(nullptr); }

    // Tests pass names in subfolders that were not made first, and count on the parent folders
    // being created along with the file.
    void Touch(const std::string& relative) { cvtest::WriteFile(m_models + "/" + relative, "GGUF"); }
    std::string At(const std::string& relative) const { return m_models + "/" + relative; }
    // The path in double quotes, the form in which the log lines show it.
    std::string Q(const std::string& relative) const { return "\"" + At(relative) + "\""; }

    cvtest::TempHome m_home;
    Poco::AutoPtr<LevelChannel> m_channel;
    Poco::Logger* m_logger = nullptr;
    std::string m_models;
};

// The UTF-8 bytes of the em dash, written as escapes so that the comparison does not depend on the
// source encoding.
const std::string kDash = "\xE2\x80\x94";

// Once a projector is paired, the search for a draft is left out altogether: the draft field stays
// empty and no draft line is logged.
TEST_F(ModelCompanionsTest, BundlePairsItsProjectorAndLooksForNoDraft) {
    Touch("Example-7B/Example-7B-Q4_K_M.gguf");
    Touch("Example-7B/mmproj-Example-7B-f16.gguf");
    Touch("Example-7B/Example-7B-draft-Q8_0.gguf");
    const ModelCompanions companions = FindModelCompanions(At("Example-7B/Example-7B-Q4_K_M.gguf"), m_logger);
    EXPECT_EQ(companions.projector, At("Example-7B/mmproj-Example-7B-f16.gguf"));
    EXPECT_EQ(companions.draft, "");
    EXPECT_EQ(m_channel->Take(), std::vector<std::string>{"I mmproj: bundled pair " +
                                                          Q("Example-7B/mmproj-Example-7B-f16.gguf")});
    // The draft is there; it is simply not wanted beside a projector.
    EXPECT_EQ(FindBundledDraft(At("Example-7B"), nullptr), At("Example-7B/Example-7B-draft-Q8_0.gguf"));
}

// The projector is looked for first and the draft after it fails, so the two lines come in that
// order.
TEST_F(ModelCompanionsTest, BundleWithoutProjectorTakesItsDraft) {
    Touch("Coder/Coder-Q4_K_M.gguf");
    Touch("Coder/Coder-DRAFT-0.5B.GGUF");  // name rules ignore case
    Touch("Coder/.mmproj-partial.gguf");   // hidden: never listed
    // A folder whose name fits the projector rule must not be taken for a file.
    cvtest::MakeDirs(At("Coder/mmproj-folder.gguf"));
    const ModelCompanions companions = FindModelCompanions(At("Coder/Coder-Q4_K_M.gguf"), m_logger);
    EXPECT_EQ(companions.projector, "");
    EXPECT_EQ(companions.draft, At("Coder/Coder-DRAFT-0.5B.GGUF"));
    EXPECT_EQ(m_channel->Take(),
              (std::vector<std::string>{
                  "I mmproj: no projector in bundle " + Q("Coder") + " " + kDash + " launching text-only",
                  "I draft: bundled pair " + Q("Coder/Coder-DRAFT-0.5B.GGUF")}));
}

// Two candidates give an empty result instead of a guess. The warnings name each one so that the
// user can see what to remove.
TEST_F(ModelCompanionsTest, SeveralCompanionsInABundleAreRefused) {
    Touch("Multi/model.gguf");
    Touch("Multi/mmproj-b.gguf");
    Touch("Multi/MMPROJ-a.gguf");
    Touch("Multi/a-draft.gguf");
    // By bytes "B" (66) comes before "a" (97), so this draft is listed first. Ignoring case would
    // turn the two round.
    Touch("Multi/B-draft.gguf");
    EXPECT_EQ(FindBundledProjector(At("Multi"), m_logger), "");
    EXPECT_EQ(FindBundledDraft(At("Multi"), m_logger), "");
    // Projectors are listed without regard to case, drafts by their bytes.
    EXPECT_EQ(m_channel->Take(), (std::vector<std::string>{
                                     "W mmproj: multiple projector files found in bundle " + Q("Multi") +
                                         "; skipping projector pairing until only one remains",
                                     "W mmproj:   candidate " + Q("Multi/MMPROJ-a.gguf"),
                                     "W mmproj:   candidate " + Q("Multi/mmproj-b.gguf"),
                                     "W draft: multiple draft files found in bundle " + Q("Multi") +
                                         "; skipping speculative pairing until only one remains",
                                     "W draft:   candidate " + Q("Multi/B-draft.gguf"),
                                     "W draft:   candidate " + Q("Multi/a-draft.gguf"),
                                 }));
}

// One models folder with its loose files, the projector that should be chosen and the lines that
// should explain it.
struct LooseCase {
    const char* title;
    const char* m_model;
    std::vector<std::string> projectors;
    std::string chosen;                // relative to the models folder, "" for none
    std::vector<std::string> m_lines;  // "{M}" stands for the models folder
};

// Names are cut into tokens, and noise such as the quantisation is dropped. The model
// Example-7B-Instruct shares "example" and "7b" with mmproj-Example-7B-f16, score 2, but just "7b"
// with mmproj-Other-7B-f16, score 1. A sole projector with no tokens left is accepted, while one
// with tokens but no overlap is refused.
TEST_F(ModelCompanionsTest, LooseProjectorsAreScoredByIdentityTokens) {
    // In the tie, both projectors score 2 and names are compared without case: "f16" comes before
    // "q8_0". Comparing bytes would choose the other file, since "E" sorts before "e".
    const std::vector<LooseCase> cases = {
        {"best of two",
         "Example-7B-Instruct-Q4_K_M.gguf",
         {"mmproj-Other-7B-f16.gguf", "mmproj-Example-7B-f16.gguf"},
         "mmproj-Example-7B-f16.gguf",
         {"I mmproj: matched \"{M}/mmproj-Example-7B-f16.gguf\" (score 2/2)",
          "I mmproj:   skipped \"{M}/mmproj-Other-7B-f16.gguf\" (score 1)"}},
        {"tie broken by name",
         "Example-7B-Instruct-Q4_K_M.gguf",
         {"mmproj-Example-7B-Q8_0.gguf", "mmproj-example-7b-f16.gguf"},
         "mmproj-example-7b-f16.gguf",
         {"I mmproj: matched \"{M}/mmproj-example-7b-f16.gguf\" (score 2/2) [AMBIGUOUS: 2 files tied at "
          "score 2, "
          "picked alphabetically " +
              kDash + " consider renaming for clarity]",
          "I mmproj:   skipped \"{M}/mmproj-Example-7B-Q8_0.gguf\" (score 2)"}},
        {"generic sole projector",
         "Example-7B-Instruct-Q4_K_M.gguf",
         {"mmproj-f16.gguf"},
         "mmproj-f16.gguf",
         {"I mmproj: using generic sole projector \"{M}/mmproj-f16.gguf\" (no model-identity tokens after "
          "noise "
          "stripping)"}},
        {"foreign sole projector",
         "Example-7B-Instruct-Q4_K_M.gguf",
         {"mmproj-Other-3B-f16.gguf"},
         "",
         {"I mmproj: sole projector \"{M}/mmproj-Other-3B-f16.gguf\" has model-identity tokens but zero "
          "overlap "
          "with the selected model " +
          kDash + " skipping projector pairing"}},
        {"sole projector that matches",
         "Example-7B-Instruct-Q4_K_M.gguf",
         {"Example-7B.MMPROJ.Q8_0.GGUF"},
         "Example-7B.MMPROJ.Q8_0.GGUF",
         {"I mmproj: matched \"{M}/Example-7B.MMPROJ.Q8_0.GGUF\" (score 2/2)"}},
        {"model of noise words",
         "Instruct-Q4_K_M.gguf",
         {"mmproj-Example-7B-f16.gguf", "mmproj-Other-7B-f16.gguf"},
         "",
         {"I mmproj: 2 projector file(s) found but none matched model tokens " + kDash + " skipping"}},
        {"no projector at all", "Example-7B-Instruct-Q4_K_M.gguf", {}, "", {}},
    };
    for (const LooseCase& c : cases) {
        cvtest::TempHome home;  // a fresh models folder per case
        // Touch and At build on m_models, so it must follow the new home. Otherwise the files of
        // earlier cases would still be found.
        m_models = GetDefaultModelsDir();
        Touch(c.m_model);
        // Neither this text file nor the hidden one below may count as a projector. If they did,
        // the sole-projector cases would have several candidates.
        Touch("notes-mmproj.txt");
        Touch(".mmproj-hidden.gguf");
        for (const std::string& projector : c.projectors) Touch(projector);
        // The model itself may lie anywhere: only its file name counts.
        const std::string elsewhere = home.Sub("elsewhere/" + std::string(c.m_model));
        cvtest::WriteFile(elsewhere, "GGUF");
        // Both paths must give the same choice and the same lines, since projectors are searched
        // for in the models folder and not beside the model.
        for (const std::string& modelPath : {At(c.m_model), elsewhere}) {
            EXPECT_EQ(FindMatchingProjector(modelPath, m_logger), c.chosen.empty() ? "" : At(c.chosen))
                << c.title;
            std::vector<std::string> expected;
            // A copy, because the placeholders are replaced in place and the case is used again
            // for the second path.
            for (std::string line : c.m_lines) {
                // Replaces each three-character "{M}" until none is left. This ends because the
                // folder's own path does not contain "{M}".
                for (size_t at; (at = line.find("{M}")) != std::string::npos;) line.replace(at, 3, m_models);
                expected.push_back(line);
            }
            // Taking the lines also clears them, so the second path starts from an empty list.
            EXPECT_EQ(m_channel->Take(), expected) << c.title;
        }
    }
}

// A folder that does not exist is treated as having no companions and is not worth a warning.
TEST_F(ModelCompanionsTest, MissingFoldersGiveNoCompanionAndNoLines) {
    cvtest::RemoveTree(m_models);
    EXPECT_EQ(FindMatchingProjector("/elsewhere/Example-7B.gguf", m_logger), "");
    EXPECT_EQ(FindBundledDraft(m_home.Sub("nothing"), m_logger), "");
    EXPECT_TRUE(m_channel->Take().empty());
    // Without a logger the pairing is the same, only silent.
    Touch("Example-7B/mmproj-x.gguf");
    // The file made just above also brought back the models folder removed at the start.
    EXPECT_EQ(FindBundledProjector(At("Example-7B"), nullptr), At("Example-7B/mmproj-x.gguf"));
}

}  // namespace
