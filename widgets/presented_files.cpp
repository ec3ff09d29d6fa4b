/*
 * Draws a file box into the transcript and carries out the clicks on it. AppendPresentedFile
 * writes the box piece by piece and registers a clickable range for each action; a click later
 * reaches RunFileAction, which calls the UI services or SaveCopy. The artifact context has to be
 * set before a file with inline content is appended, because that is when the content is saved.
 */
#include "widgets/presented_files.h"

#include <algorithm>
#include <memory>

#include <wx/dcclient.h>
#include <wx/msgdlg.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/executable_content.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/file_labels.h"
#include "widgets/mono_font.h"
#include "widgets/transcript_style.h"
#include "widgets/transcript_model.h"
#include "widgets/ui_services.h"

void PresentedFiles::SetArtifactContext(const std::string& folder, int64_t messageIndex) {
    m_artifacts = ArtifactContext{folder, messageIndex, 0};
}

void PresentedFiles::ClearArtifactContext() {
    m_artifacts = ArtifactContext{};
}

namespace {

// How many characters of the tool face a transcript line holds now; 0 while
// the control has no width yet (the box then takes the room it needs).
size_t TranscriptColumns(wxRichTextCtrl& ctrl, int points) {
    const int width = ctrl.GetClientSize().x;
    if (width < 64) return 0;
    wxClientDC dc(&ctrl);
    dc.SetFont(MakeMonospaceFont(Utf8ToWx(kToolFace), points));
    // Takes the wider of the border glyph and "M", so neither borders nor text outgrow the
    // estimate. With 8-pixel characters and a width of 824, (824 - 24) / 8 - 1 gives 99 columns.
    const int charWidth =
        std::max(dc.GetTextExtent(Utf8ToWx(GLYPH_BOX_HORIZONTAL)).x, dc.GetTextExtent("M").x);
    if (charWidth <= 0) return 0;
    // Room for the control's own margins and a column to spare, so rounding
    // never wraps the right border.
    const int columns = (width - 24) / charWidth - 1;
    // Zero is reserved for an unknown width, so a very narrow control reports one column instead.
    return columns > 0 ? static_cast<size_t>(columns) : 1;
}

}  // namespace

void PresentedFiles::AppendPresentedFile(const PresentedFile& file) {
    if (!m_context.Usable()) return;
    ChatDisplay& display = *m_context.display;
    // The click actions outlive this call and the caller's file, so they share ownership of one
    // copy.
    auto copy = std::make_shared<PresentedFile>(file);
    SaveInlineArtifact(m_artifacts, *copy);

    ChatDisplayFreezeGuard guard(m_context.ctrl, display.IsFollowing(), display.ReplayBatchDepth() == 0);
    const RunStyle frame = ToolMonoStyle(m_context.textColour);
    const RunStyle link = ToolMonoStyle(kTranscriptLinkColour, true);
    RichTextWriter& writer = display.Writer();
    // The actions also hold `this`, which may be gone by the time of a click. They test this token
    // before touching any member.
    std::weak_ptr<int> alive = m_context.alive;
    const size_t columns = TranscriptColumns(*m_context.ctrl, writer.BaseSize());
    for (const FileBoxPiece& piece : BuildFileBox(*copy, FileBoxActions(*copy), columns)) {
        if (!piece.isAction) {
            writer.Append(piece.text, frame);
            continue;
        }
        ClickableRange range;
        range.kind = ClickKind::FileRow;
        // Reading the position before and after the append makes the range cover just this link's
        // text.
        range.start = writer.LastPosition();
        writer.Append(piece.text, link);
        range.end = writer.LastPosition();
        // `piece` refers to an element that dies with the loop, so the action is copied out for
        // the lambda to capture.
        const FileAction action = piece.action;
        range.action = [this, alive, copy, action] {
            if (!alive.expired()) RunFileAction(*copy, action);
        };
        display.AddClickable(std::move(range));
    }
}

void PresentedFiles::RunFileAction(const PresentedFile& file, FileAction action) {
    if (!m_context.ui) return;
    UiServices& ui = *m_context.ui;
    const std::string& path = file.diskPath;
    std::string error;
    switch (action) {
        case FileAction::OpenFolder:
            if (path.empty()) return;
            if (!ui.ShowInFolder(path, &error)) {
                ui.ShowMessage(m_context.ctrl, error, "Open Folder", wxOK | wxICON_WARNING);
            }
            return;
        case FileAction::Open:
            if (path.empty()) return;
            // The file may have become runnable since its box was drawn.
            if (platform::IsExecutableContent(path)) {
                // Content that could run is shown in its folder instead of being opened.
                if (!ui.ShowInFolder(path, &error)) {
                    ui.ShowMessage(m_context.ctrl, error, "Open Folder", wxOK | wxICON_WARNING);
                }
                return;
            }
            if (!ui.OpenWithDefaultApp(path, &error)) {
                ui.ShowMessage(m_context.ctrl, "Unable to open the file with the default application.",
                               "Open File", wxOK | wxICON_WARNING);
            }
            return;
        case FileAction::SaveAs:
            SaveCopy(file);
            return;
    }
}

void PresentedFiles::SaveCopy(const PresentedFile& file) {
    // Relies on RunFileAction having returned already when there are no UI services.
    UiServices& ui = *m_context.ui;
    if (file.content.empty() && file.diskPath.empty()) return;
    const std::string suggested = MakeSafeFileName(PresentedFileDisplayName(file), "file.txt");
    const std::string chosen =
        ui.ChooseSaveFile(m_context.ctrl, "Save file", std::string(), suggested, "All files (*)|*");
    if (chosen.empty()) return;
    std::string error;
    // Inline content takes precedence; the file on disk is copied only when the content is empty.
    const bool saved = !file.content.empty() ? WriteContentToFile(chosen, file.content, &error)
                                             : CopyFileOver(file.diskPath, chosen, &error);
    if (!saved)
        ui.ShowMessage(m_context.ctrl, "Could not write:\n" + chosen, "Save file", wxOK | wxICON_ERROR);
}
