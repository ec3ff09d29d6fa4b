#pragma once

// The transcript window fixture with the tool blocks, cards, file boxes and
// images beside its controller, sharing the fixture's recorder.

#include <memory>
#include <string>

#include "app/path_helpers.h"
#include "tests/support/temp_home.h"
#include "tests/widgets/chat_display_fixture.h"
#include "widgets/transcript_tools.h"

namespace cvtest {

class TranscriptToolsFixture : public ChatDisplayFixture {
public:
    void SetUp() override {
        ChatDisplayFixture::SetUp();
        tools = std::make_unique<TranscriptTools>(*display, ctrl, ui);
        tools->ApplyTheme(MakeDarkTheme());
    }
    void TearDown() override {
        tools.reset();
        ChatDisplayFixture::TearDown();
    }

    // The transcript's plain text.
    std::string Text() const { return WxToUtf8(ctrl->GetRange(0, ctrl->GetLastPosition())); }
    std::string TextAt(long from, long to) const { return WxToUtf8(ctrl->GetRange(from, to)); }
    // Every clickable range as "kind:text", in the order of the text.
    std::string Clickables() const {
        std::string out;
        for (const auto& range : display->Clickables().Entries()) {
            if (range.kind == ClickKind::Marker) continue;  // kept places, not clickable
            out += std::to_string(static_cast<int>(range.kind)) + ":" + TextAt(range.start, range.end) + "\n";
        }
        return out;
    }
    // Runs the action of the clickable whose text is `label`, the `nth`
    // such range (as a click through the controller would, interactive or not).
    bool ClickLabel(const std::string& label, int nth = 0) {
        for (const auto& range : display->Clickables().Entries()) {
            if (TextAt(range.start, range.end) != label || nth-- > 0) continue;
            auto action = range.action;
            if (range.needsInteractive && !display->IsInteractive()) return true;
            if (action) action();
            return true;
        }
        return false;
    }

    std::unique_ptr<TranscriptTools> tools;
};

}  // namespace cvtest
