// Transcript speed: replays a 1,000-message conversation with markdown and
// code in one replay batch, then streams a 50 KB reply in 16-byte deltas, and
// runs the same text through a plain frozen rich text control as a baseline.
// Each delta is timed alone: what earlier steps queued runs before its clock
// starts, and the painted figure includes the calls it queued and the paint
// of what it invalidated.
// Then clicks "show details" on a tool card whose output is 4 MiB (a py call
// that printed 100,000 lines) and times the click to the next paint, beside
// the same click on a 30 KB card and a 2 KB one shown whole, in the same run.
// Needs an X display (run under xvfb-run). Prints its figures.

#include <algorithm>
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

#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "tests/support/ui_recorder.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/mono_font.h"
#include "widgets/transcript_tools.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string UserText(int i) {
    return "Question number " + std::to_string(i) + ": how do I loop over a list?";
}

std::string ReplyText(int i) {
    return "Here is **message " + std::to_string(i) +
           "** with `inline code` and *emphasis*.\n\n"
           "- first point\n  - nested point\n1. numbered item\n\n"
           "```python\nfor item in items:\n    print(item)\n```\n"
           "That is all for now.";
}

std::string LongReply() {
    std::string text;
    int n = 0;
    while (text.size() < 50 * 1024) {
        text +=
            "Paragraph " + std::to_string(n) + " explains **the idea** with `code` and more words here.\n";
        if (n % 10 == 5)
            text += "```cpp\nint value = compute(" + std::to_string(n) + ");\nreturn value;\n```\n";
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
    cvtest::Settle();
    return w;
}

void Close(Window& w) {
    w.frame->Destroy();
    cvtest::Settle();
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
    double editMs = 0;        // the append and its layout
    double paintMs = 0;       // the same plus the work it queued and painting the window
    double paintedShare = 0;  // painted area per delta, as a share of the window
};

// Counts the area `ctrl` paints while alive.
class PaintMeter {
public:
    explicit PaintMeter(wxWindow* ctrl) : m_ctrl(ctrl) {
        m_ctrl->Bind(wxEVT_PAINT, &PaintMeter::OnPaint, this);
    }
    ~PaintMeter() { m_ctrl->Unbind(wxEVT_PAINT, &PaintMeter::OnPaint, this); }
    double Area() const { return m_area; }

private:
    void OnPaint(wxPaintEvent& event) {
        for (wxRegionIterator it(m_ctrl->GetUpdateRegion()); it; ++it) {
            m_area += static_cast<double>(it.GetW()) * it.GetH();
        }
        event.Skip();
    }
    wxWindow* m_ctrl;
    double m_area = 0;
};

// Runs what earlier steps left queued (events, idle work, paints), so that a
// timed step pays only for itself.
void Settle(wxWindow* ctrl) {
    cvtest::Settle();
    ctrl->Update();
}

// The work a step queued for later runs inside its timing: queued calls, the
// paint of what it invalidated.
void FinishStep(wxWindow* ctrl) {
    wxTheApp->ProcessPendingEvents();
    ctrl->Update();
}

DeltaCost StreamOurs(ChatDisplay& display, wxRichTextCtrl* ctrl, const std::string& reply, bool paint) {
    display.BeginStreamingBlock("Model", wxColour(125, 212, 160));
    Settle(ctrl);
    size_t deltas = 0;
    double total = 0;
    double paintedArea = 0;
    {
        PaintMeter meter(ctrl);
        for (size_t i = 0; i < reply.size(); i += 16) {
            Settle(ctrl);
            double before = meter.Area();
            auto start = Clock::now();
            display.AppendStreamDelta(reply.substr(i, 16));
            if (paint) FinishStep(ctrl);
            total += Seconds(start);
            paintedArea += meter.Area() - before;
            ++deltas;
        }
    }
    display.FinishStreamingBlock();
    DeltaCost cost;
    (paint ? cost.paintMs : cost.editMs) = total * 1000.0 / static_cast<double>(deltas);
    wxSize client = ctrl->GetClientSize();
    if (paint && client.x > 0 && client.y > 0) {
        cost.paintedShare =
            paintedArea / static_cast<double>(deltas) / (static_cast<double>(client.x) * client.y);
    }
    return cost;
}

DeltaCost StreamBaseline(wxRichTextCtrl* ctrl, const std::string& reply, size_t maxDeltas) {
    DeltaCost cost;
    ctrl->BeginSuppressUndo();
    size_t at = 0;
    for (bool paint : {false, true}) {
        size_t deltas = 0;
        double total = 0;
        for (; at < reply.size() && deltas < maxDeltas; at += 16) {
            Settle(ctrl);
            auto start = Clock::now();
            ctrl->Freeze();
            ctrl->SetInsertionPointEnd();
            ctrl->WriteText(wxString::FromUTF8(reply.substr(at, 16)));
            ctrl->Thaw();
            if (paint) FinishStep(ctrl);
            total += Seconds(start);
            ++deltas;
        }
        (paint ? cost.paintMs : cost.editMs) =
            total * 1000.0 / static_cast<double>(std::max<size_t>(deltas, 1));
    }
    ctrl->EndSuppressUndo();
    return cost;
}

DeltaCost MeasureDelta(int messages, const std::string& reply) {
    DeltaCost cost;
    for (bool paint : {false, true}) {
        Window w = MakeWindow(true);
        auto display = std::make_unique<ChatDisplay>(w.ctrl);
        display->ApplyTheme(MakeDarkTheme());
        ReplayOurs(*display, messages);
        cvtest::Settle();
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

// A card's output of about `bytes`: numbered lines as a py loop prints them.
std::string ToolOutput(size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    for (int n = 1; text.size() < bytes; ++n)
        text += "line " + std::to_string(n) + " of a long output that goes on\n";
    text.resize(bytes);
    return text;
}

struct ExpandCost {
    double expandMs = 0;      // the click to the next paint
    double expandEditMs = 0;  // of which the click's own edit
    double collapseMs = 0;    // the click back
};

// Appends a py card with `body` as its output behind `messages` replayed
// messages and clicks its "show details", then "hide details".
ExpandCost MeasureShowDetails(const std::string& body, int messages) {
    Window w = MakeWindow(true);
    cvtest::UiRecorder ui;
    auto display = std::make_unique<ChatDisplay>(w.ctrl, ui);
    display->ApplyTheme(MakeDarkTheme());
    auto tools = std::make_unique<TranscriptTools>(*display, w.ctrl, ui);
    tools->ApplyTheme(MakeDarkTheme());
    ReplayOurs(*display, messages);
    ToolBlock block;
    block.icon = "\xF0\x9F\x90\x8D";
    block.title = "Python Session";
    block.chips = {"ok", "#1", "1.20s"};
    block.commandEcho = "/py for i in range(200000): print(f'line {i} of a long output') ...";
    block.body = body;
    tools->AppendToolBlock(block, false);
    Settle(w.ctrl);
    double editMs = 0;
    auto click = [&] {
        for (const auto& range : display->Clickables().Entries())
            if (range.kind == ClickKind::ToolDetails) {
                auto action = range.action;
                Settle(w.ctrl);
                auto start = Clock::now();
                action();
                editMs = Seconds(start) * 1000.0;
                FinishStep(w.ctrl);
                return Seconds(start) * 1000.0;
            }
        return -1.0;
    };
    ExpandCost cost;
    cost.expandMs = click();
    cost.expandEditMs = editMs;
    cost.collapseMs = click();
    tools.reset();
    display.reset();
    Close(w);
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
    std::string reply = LongReply();
    // CV_BENCH_DELTAS=N streams only the first N deltas (for quick runs).
    if (const char* cap = std::getenv("CV_BENCH_DELTAS"))
        reply.resize(std::min(reply.size(), 16 * std::stoul(cap)));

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
    // CV_BENCH_NO_BASELINE=1 skips the slow baseline replay (for quick runs).
    const bool withBaseline = std::getenv("CV_BENCH_NO_BASELINE") == nullptr;
    double baseline = 0;
    DeltaCost baselineDelta;
    {
        Window w = MakeWindow(false);
        baseline = withBaseline ? ReplayBaseline(w.ctrl, kMessages) : 0;
        if (withBaseline) std::fprintf(stderr, "replay (plain control): %.3f s\n", baseline);
        baselineDelta = StreamBaseline(w.ctrl, reply, 100);
        Close(w);
    }
    DeltaCost small = MeasureDelta(10, reply);
    DeltaCost large = MeasureDelta(kMessages, reply);
    const ExpandCost stored = MeasureShowDetails(ToolOutput(4194304), 10);
    const ExpandCost reference = MeasureShowDetails(ToolOutput(30 * 1024), 10);
    const ExpandCost whole = MeasureShowDetails(ToolOutput(2 * 1024), 10);  // shown whole

    if (withBaseline) {
        std::printf("replay of %d messages: ours %.3f s, plain frozen control %.3f s, %.1fx faster\n",
                    kMessages, ours, baseline, baseline / ours);
    } else {
        std::printf("replay of %d messages: ours %.3f s\n", kMessages, ours);
    }
    std::printf(
        "streaming a %zu-byte reply in 16-byte deltas, per delta (edit only; with its queued work and "
        "paint):\n",
        reply.size());
    std::printf("  after %4d messages: %.3f ms; %.3f ms, %.1f%% of the window painted\n", 10, small.editMs,
                small.paintMs, small.paintedShare * 100.0);
    std::printf("  after %4d messages: %.3f ms; %.3f ms, %.1f%% of the window painted\n", kMessages,
                large.editMs, large.paintMs, large.paintedShare * 100.0);
    std::printf("  plain frozen control after %d%s messages: %.3f ms; %.3f ms\n",
                withBaseline ? kMessages : 0, withBaseline ? "" : " (no replay)", baselineDelta.editMs,
                baselineDelta.paintMs);
    std::printf("\"show details\" on a tool card, the click to the next paint (goal under 100 ms):\n");
    std::printf("  4 MiB stored output: expand %.1f ms (its edit %.1f ms), collapse %.1f ms\n",
                stored.expandMs, stored.expandEditMs, stored.collapseMs);
    std::printf("  30 KB output (reference, same run): expand %.1f ms (its edit %.1f ms), collapse %.1f ms\n",
                reference.expandMs, reference.expandEditMs, reference.collapseMs);
    std::printf(
        "  2 KB output, 50 lines shown whole (reference): expand %.1f ms (its edit %.1f ms), collapse %.1f "
        "ms\n",
        whole.expandMs, whole.expandEditMs, whole.collapseMs);
    std::fflush(stdout);
    wxEntryCleanup();
    return 0;
}
