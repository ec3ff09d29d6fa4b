#pragma once

// Tool blocks, approval cards, file boxes and images of one window's
// transcript. The transcript controller owns one and forwards to it; it is
// created after the controller's other parts and destroyed before them (its
// clicks reach the controller). GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/theme_data.h"
#include "widgets/approval_card.h"
#include "widgets/presented_files.h"
#include "widgets/tool_block_writer.h"
#include "widgets/transcript_context.h"
#include "widgets/transcript_images.h"
#include "widgets/ui_services.h"

class ChatDisplay;

class TranscriptTools {
public:
    // Also gives the controller its thumbnail loader.
    TranscriptTools(ChatDisplay& display, wxRichTextCtrl* ctrl, UiServices& ui);
    ~TranscriptTools();
    TranscriptTools(const TranscriptTools&) = delete;
    TranscriptTools& operator=(const TranscriptTools&) = delete;

    // The text colour of details and file boxes.
    void ApplyTheme(const ThemeData& theme);

    void AppendToolBlock(const ToolBlock& block, bool startExpanded) {
        m_blocks.AppendToolBlock(block, startExpanded);
    }
    void RemoveApprovalCard() { m_card.Remove(); }
    bool HasApprovalCard() const { return m_card.IsShown(); }

    void AppendPresentedFile(const PresentedFile& file) { m_files.AppendPresentedFile(file); }
    void SetArtifactContext(const std::string& folder, int64_t messageIndex) {
        m_files.SetArtifactContext(folder, messageIndex);
    }
    void ClearArtifactContext() { m_files.ClearArtifactContext(); }

    void AppendImages(const std::vector<std::string>& paths) { m_images.AppendImages(paths); }
    std::string ImagePathAt(long position) const { return m_images.ImagePathAt(position); }
    void ShowImageViewer(const std::string& path) { m_images.ShowImageViewer(path); }
    void SaveImageAs(const std::string& path) { m_images.SaveImageAs(path); }

    // Clears the transcript and what belongs to it here.
    void Clear();

    ToolBlockWriter& Blocks() { return m_blocks; }
    ApprovalCard& Card() { return m_card; }
    PresentedFiles& Files() { return m_files; }
    TranscriptImages& Images() { return m_images; }

private:
    TranscriptContext m_context;
    PresentedFiles m_files;
    ApprovalCard m_card;
    ToolBlockWriter m_blocks;
    TranscriptImages m_images;
};
