#pragma once

// Where the transcript's last line sits in its view, measured from the laid
// out text: the check behind "the last message stays in view".

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <wx/richtext/richtextbuffer.h>

#include "tests/support/wait_until.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"

namespace cvtest {

struct TranscriptEnd {
    bool found = false;
    int lineTop = 0;     // the last written line, client pixels
    int lineBottom = 0;  // one past its last row
    int lineHeight = 0;
    int clientHeight = 0;
    int belowView = 0;  // pixels of the transcript under the view's bottom

    // The last line is whole on screen and nothing of the transcript lies
    // more than a line below the view.
    bool InView() const {
        return found && lineTop >= 0 && lineBottom <= clientHeight && belowView < lineHeight;
    }
    std::string Describe() const {
        std::ostringstream out;
        out << "last line at " << lineTop << ".." << lineBottom << " in a view " << clientHeight << " high, "
            << belowView << " px of the transcript below the view";
        return out.str();
    }
};

// The last paragraph with visible text, and its last line.
inline TranscriptEnd MeasureTranscriptEnd(ChatDisplayCtrl* ctrl) {
    TranscriptEnd end;
    wxRichTextBuffer& buffer = ctrl->GetBuffer();
    for (auto node = buffer.GetChildren().GetLast(); node; node = node->GetPrevious()) {
        auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        if (!para || para->GetLines().empty()) continue;
        if (para->GetTextForRange(para->GetRange()).Strip(wxString::both).empty()) continue;
        const wxRichTextLine* line = para->GetLines().back();
        const wxPoint top = ctrl->GetPhysicalPoint(ctrl->GetScaledPoint(line->GetAbsolutePosition()));
        const int height = static_cast<int>(line->GetSize().y * ctrl->GetScale());
        end.found = true;
        end.lineTop = top.y;
        end.lineBottom = top.y + height;
        end.lineHeight = height;
        break;
    }
    int ppuX = 0;
    int ppuY = 0;
    ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    int viewX = 0;
    int viewY = 0;
    ctrl->GetViewStart(&viewX, &viewY);
    end.clientHeight = ctrl->GetClientSize().y;
    const int contentHeight =
        static_cast<int>(ctrl->GetScale() * (buffer.GetCachedSize().y + buffer.GetTopMargin()) + 0.5);
    end.belowView = contentHeight - (viewY * std::max(ppuY, 1) + end.clientHeight);
    return end;
}

// The last line is whole on screen, and still is once everything queued
// (the lazy layout of a long chat, deferred layouts) has run.
inline void ExpectEndInView(const ChatDisplay& display, ChatDisplayCtrl* ctrl, const std::string& when) {
    ASSERT_NE(ctrl, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return display.PendingReplayPieces() == 0; }, kLongWait))
        << when << ": the lazy layout never ended";
    WaitUntil([&] { return MeasureTranscriptEnd(ctrl).InView(); });
    ASSERT_TRUE(Settle());
    const TranscriptEnd end = MeasureTranscriptEnd(ctrl);
    EXPECT_TRUE(end.InView()) << when << ": " << end.Describe()
                              << (display.IsFollowing() ? "" : ", no longer following the end");
}

}  // namespace cvtest
