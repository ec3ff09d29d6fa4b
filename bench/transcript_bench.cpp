// Transcript speed: replays a 1,000-message conversation with markdown and
// code in one replay batch, then streams a 50 KB reply in 16-byte deltas, and
// runs the same text through a plain frozen rich text control as a baseline.
// Needs an X display (run under xvfb-run). Prints its figures.

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>

#include "settings/theme_data.h"
#include "tests/support/gui_test.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/mono_font.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string UserText(int i) { return "Question number " + std::to_string(i) + ": how do I loop over a list?"; }

std::string ReplyText(int i) {
    return "Here is **message " + std::to_string(i) + "** with `inline code` and *emphasis*.\n\n"
           "- first point\n  - nested point\n1. numbered item\n\n"
           "```python\nfor item in items:\n    print(item)\n```\n"
           "That is all for now.";
}

std::string LongReply() {
    std::string text;
    int n = 0;
    while (text.size() < 50 * 1024) {
        text += "Paragraph " + std::to_string(n) + " explains **the idea** with `code` and more words here.\n";
        if (n % 10 == 5) text += "```cpp\nint value = compute(" + std::to_string(n) + ");\nreturn value;\n```\n";
        if (n % 7 == 3) text += "- a bullet point about it\n";
        ++n;
    }
    return text;
}

struct Window {
    wxFrame* frame = nullptr;
    wxRichTextCtrl* ctrl = nullptr;
};

Window MakeWindow(bool chat) {
    Window w;
    w.frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(1000, 800));
    if (chat) {
        w.ctrl = new ChatDisplayCtrl(w.frame);
    } else {
        w.ctrl = new wxRichTextCtrl(w.frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                    wxRE_MULTILINE | wxRE_READONLY | wxBORDER_NONE);
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(w.ctrl, 1, wxEXPAND);
    w.frame->SetSizer(sizer);
    w.ctrl->SetFont(MakeMonospaceFont("Cascadia Code", 11));
    w.frame->Show();
    cvtest::PumpEvents(200);
    return w;
}

void Close(Window& w) {
    w.frame->Destroy();
    cvtest::PumpEvents(50);
}

// Replays `count` messages through the transcript controller in one batch.
double ReplayOurs(ChatDisplay& display, int count) {
    auto start = Clock::now();
    display.BeginReplayBatch();
    for (int i = 0; i < count; ++i) {
        display.AppendUserMessage(UserText(i), "org/model", {});
        display.AppendAssistantMessage("Model", ReplyText(i), wxColour(125, 212, 160));
    }
    display.EndReplayBatch();
    return Seconds(start);
}

double ReplayBaseline(wxRichTextCtrl* ctrl, int count) {
    auto start = Clock::now();
    ctrl->Freeze();
    ctrl->BeginSuppressUndo();
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> paragraphs{"YOU", UserText(i), ""};
        std::string reply = ReplyText(i);
        for (size_t p = 0; p <= reply.size();) {
            size_t nl = reply.find('\n', p);
            if (nl == std::string::npos) nl = reply.size();
            paragraphs.push_back(reply.substr(p, nl - p));
            p = nl + 1;
        }
        paragraphs.push_back("");
        for (const auto& paragraph : paragraphs) {
            ctrl->SetInsertionPointEnd();
            ctrl->WriteText(wxString::FromUTF8(paragraph + "\n"));
        }
    }
    ctrl->EndSuppressUndo();
    ctrl->Thaw();
    return Seconds(start);
}

struct DeltaCost {
    double editMs = 0;       // the append and its layout
    double paintMs = 0;      // the same plus painting the window
    double paintedShare = 0; // painted area per delta, as a share of the window
};

DeltaCost StreamOurs(ChatDisplay& display, wxRichTextCtrl* ctrl, const std::string& reply, bool paint) {
    display.BeginStreamingBlock("Model", wxColour(125, 212, 160));
    size_t deltas = 0;
    double total = 0;
    double paintedArea = 0;
    if (paint) {
        ctrl->Bind(wxEVT_PAINT, [ctrl, &paintedArea](wxPaintEvent& event) {
            for (wxRegionIterator it(ctrl->GetUpdateRegion()); it; ++it) {
                paintedArea += static_cast<double>(it.GetW()) * it.GetH();
            }
            event.Skip();
        });
    }
    for (size_t i = 0; i < reply.size(); i += 16) {
        auto start = Clock::now();
        display.AppendStreamDelta(reply.substr(i, 16));
        if (paint) ctrl->Update();
        total += Seconds(start);
        ++deltas;
    }
    display.FinishStreamingBlock();
    DeltaCost cost;
    (paint ? cost.paintMs : cost.editMs) = total * 1000.0 / static_cast<double>(deltas);
    wxSize client = ctrl->GetClientSize();
    if (paint && client.x > 0 && client.y > 0) {
        cost.paintedShare = paintedArea / static_cast<double>(deltas) / (static_cast<double>(client.x) * client.y);
    }
    return cost;
}

double StreamBaseline(wxRichTextCtrl* ctrl, const std::string& reply, size_t maxDeltas) {
    ctrl->BeginSuppressUndo();
    size_t deltas = 0;
    double total = 0;
    for (size_t i = 0; i < reply.size() && deltas < maxDeltas; i += 16) {
        auto start = Clock::now();
        ctrl->Freeze();
        ctrl->SetInsertionPointEnd();
        ctrl->WriteText(wxString::FromUTF8(reply.substr(i, 16)));
        ctrl->Thaw();
        total += Seconds(start);
        ++deltas;
    }
    ctrl->EndSuppressUndo();
    return total * 1000.0 / static_cast<double>(deltas);
}

DeltaCost MeasureDelta(int messages, const std::string& reply) {
    DeltaCost cost;
    for (bool paint : {false, true}) {
        Window w = MakeWindow(true);
        auto display = std::make_unique<ChatDisplay>(w.ctrl);
        display->ApplyTheme(MakeDarkTheme());
        ReplayOurs(*display, messages);
        cvtest::PumpEvents(50);
        DeltaCost one = StreamOurs(*display, w.ctrl, reply, paint);
        if (paint) {
            cost.paintMs = one.paintMs;
            cost.paintedShare = one.paintedShare;
        } else {
            cost.editMs = one.editMs;
        }
        display.reset();
        Close(w);
    }
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "transcript_bench: no display (run it under xvfb-run)\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    const char* count = std::getenv("CV_BENCH_MESSAGES");
    const int kMessages = count ? std::atoi(count) : 1000;
    const std::string reply = LongReply();

    double ours = 0;
    {
        Window w = MakeWindow(true);
        auto display = std::make_unique<ChatDisplay>(w.ctrl);
        display->ApplyTheme(MakeDarkTheme());
        ours = ReplayOurs(*display, kMessages);
        std::fprintf(stderr, "replay (ours): %.3f s\n", ours);
        display.reset();
        Close(w);
    }
    double baseline = 0;
    double baselineDelta = 0;
    {
        Window w = MakeWindow(false);
        baseline = ReplayBaseline(w.ctrl, kMessages);
        std::fprintf(stderr, "replay (plain control): %.3f s\n", baseline);
        baselineDelta = StreamBaseline(w.ctrl, reply, 200);
        Close(w);
    }
    DeltaCost small = MeasureDelta(10, reply);
    DeltaCost large = MeasureDelta(kMessages, reply);

    std::printf("replay of %d messages: ours %.3f s, plain frozen control %.3f s, %.1fx faster\n", kMessages, ours,
                baseline, baseline / ours);
    std::printf("streaming a %zu-byte reply in 16-byte deltas, per delta:\n", reply.size());
    std::printf("  after %4d messages: %.3f ms (%.3f ms with painting, %.0f%% of the window painted)\n", 10,
                small.editMs, small.paintMs, small.paintedShare * 100.0);
    std::printf("  after %4d messages: %.3f ms (%.3f ms with painting, %.0f%% of the window painted)\n", kMessages,
                large.editMs, large.paintMs, large.paintedShare * 100.0);
    std::printf("  plain frozen control after %d messages: %.3f ms\n", kMessages, baselineDelta);
    wxEntryCleanup();
    return 0;
}
