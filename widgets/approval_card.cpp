/*
 * Writes a row of consent buttons into the transcript and hands the user's choice to the display's
 * callback. The buttons and the header above them are clickable ranges registered with the
 * display; the card keeps their ids and looks their positions up when it needs them. MarkHeader
 * comes first, then Append adds the buttons. A click runs Answer, which removes the buttons but
 * leaves the header marked, so that Resolve can still write the outcome there.
 */
#include "widgets/approval_card.h"

#include <algorithm>
#include <memory>

#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/file_labels.h"
#include "widgets/tool_block_texts.h"
#include "widgets/ui_services.h"

void ApprovalCard::Append(int approvalKind) {
    if (!m_context.Usable()) return;
    // Just the old buttons go, not the header mark: MarkHeader may already have set it for the
    // card being written now.
    RemoveButtons();
    ChatDisplay& display = *m_context.display;
    RichTextWriter& writer = display.Writer();
    ChatDisplayFreezeGuard guard(m_context.ctrl, display.IsFollowing(), display.ReplayBatchDepth() == 0);
    const RunStyle link = ToolMonoStyle(kTranscriptLinkColour, true);
    struct Button {
        const char* text;
        ChatDisplay::ApprovalChoice choice;
    };
    std::vector<Button> buttons;
    if (approvalKind == kFolderAccessApproval) {
        buttons = {{"[ Grant Folder for Chat ]", ChatDisplay::AllowAlways},
                   {"[ Cancel ]", ChatDisplay::Deny}};
    } else {
        buttons = {{"[ Allow Once ]", ChatDisplay::AllowOnce},
                   {kAllowAlwaysButton, ChatDisplay::AllowAlways},
                   {"[ Deny ]", ChatDisplay::Deny}};
    }
    std::weak_ptr<int> alive = m_context.alive;
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (i) writer.Append("   ", link);
        ClickableRange range;
        range.kind = ClickKind::ApprovalButton;
        range.needsInteractive = true;
        range.start = writer.LastPosition();
        writer.Append(buttons[i].text, link);
        range.end = writer.LastPosition();
        const int choice = buttons[i].choice;
        // The id exists only after AddClickable, yet the action must be built before it. Both
        // share this box, which is filled in right after registration, so a click reads the real
        // id.
        auto id = std::make_shared<uint64_t>(0);
        range.action = [this, alive, id, choice] {
            if (!alive.expired()) Answer(*id, choice);
        };
        *id = display.AddClickable(std::move(range));
        m_buttons.push_back(*id);
    }
    writer.Append("\n", link);
}

// Ids the display no longer knows are skipped. Once all ranges are gone the card counts as not
// shown, even while m_buttons still holds the ids.
long ApprovalCard::Start() const {
    if (!m_context.display) return -1;
    for (uint64_t id : m_buttons) {
        if (const ClickableRange* button = m_context.display->Clickables().Find(id)) return button->start;
    }
    return -1;
}

long ApprovalCard::End() const {
    if (!m_context.display) return -1;
    for (auto it = m_buttons.rbegin(); it != m_buttons.rend(); ++it) {
        // The card's line break follows its last button.
        if (const ClickableRange* button = m_context.display->Clickables().Find(*it)) return button->end + 1;
    }
    return -1;
}

bool ApprovalCard::IsShown() const {
    return Start() >= 0;
}

void ApprovalCard::MarkHeader(long start, long end, const ToolBlock& card) {
    ForgetHeader();
    if (!m_context.display || end <= start) return;
    ClickableRange marker;
    marker.kind = ClickKind::Marker;
    marker.start = start;
    marker.end = end;
    // The action does nothing; the range is there so that Resolve can find the header again by its
    // id.
    marker.action = [] {};
    m_headerId = m_context.display->AddClickable(std::move(marker));
    m_shown = card;
}

void ApprovalCard::ForgetHeader() {
    if (m_headerId && m_context.display) m_context.display->Clickables().Remove(m_headerId);
    m_headerId = 0;
    m_shown = ToolBlock();
}

void ApprovalCard::Remove() {
    RemoveButtons();
    ForgetHeader();
}

bool ApprovalCard::Resolve(const std::string& outcome) {
    if (!m_context.Usable()) return false;
    // Must be read before RemoveButtons, which empties the list IsShown relies on. After a click
    // the buttons are already gone, and the header mark alone tells that an outcome is still due.
    const bool waiting = IsShown() || m_headerId != 0;
    RemoveButtons();
    ChatDisplay& display = *m_context.display;
    const ClickableRange* header = m_headerId ? display.Clickables().Find(m_headerId) : nullptr;
    if (header && header->end > header->start) {
        const ToolBlock answered = AnsweredApprovalCard(m_shown, outcome);
        RunStyle style = PlainStyle(answered.destructive ? kToolErrorColour : display.SystemColour());
        style.bold = true;
        // Copied out so that nothing reads through the pointer once Replace has changed the
        // transcript.
        const long start = header->start, end = header->end;
        ChatDisplayFreezeGuard guard(m_context.ctrl, display.IsFollowing(), display.ReplayBatchDepth() == 0);
        display.Writer().Replace(start, end, BuildToolBlockTexts(answered, false).header, style);
    }
    ForgetHeader();
    if (waiting) display.RefreshAfterAppend();
    return waiting;
}

void ApprovalCard::RemoveButtons() {
    if (!m_context.Usable()) return;
    // Both ends are found through m_buttons, so they are taken before it is cleared.
    const long start = Start();
    const long end = End();
    m_buttons.clear();
    if (start < 0 || end <= start) return;
    ChatDisplay& display = *m_context.display;
    ChatDisplayFreezeGuard guard(m_context.ctrl, display.IsFollowing(), display.ReplayBatchDepth() == 0);
    const long last = display.Writer().LastPosition();
    // End counts the line break after the last button. If that button ends at 120 and so does the
    // text, End gives 121 and the removal stops at 120.
    display.Writer().Remove(start, std::min(end, last));
}

void ApprovalCard::Answer(uint64_t buttonId, int choice) {
    if (!m_context.Usable()) return;
    // Only a button of the card on show answers.
    if (std::find(m_buttons.begin(), m_buttons.end(), buttonId) == m_buttons.end()) return;
    if (!m_context.display->Clickables().Find(buttonId)) return;
    // The bell rings and the buttons stay, so the same card can be answered later.
    if (!m_context.display->IsInteractive()) {
        m_context.ui->Bell();
        return;
    }
    // Copied first and called last, so the callback finds the buttons gone and can resolve this
    // card or append another.
    auto callback = m_context.display->m_onApprovalChoice;
    // The header stays marked: the answer's outcome is written there.
    RemoveButtons();
    m_context.display->RefreshAfterAppend();
    if (callback) callback(static_cast<ChatDisplay::ApprovalChoice>(choice));
}
