/*
 * Ties the file, card, block and image helpers of one transcript to a single shared context, so a
 * theme colour set there is set for them all.
 */
#include "widgets/transcript_tools.h"

#include "widgets/chat_display.h"
#include "widgets/thumbnail_cache.h"

// The helpers take m_context, and m_blocks also takes m_files and m_card, so the members must stay
// declared in this order.
TranscriptTools::TranscriptTools(ChatDisplay& display, wxRichTextCtrl* ctrl, UiServices& ui)
    : m_context{&display, ctrl, &ui},
      m_files(m_context),
      m_card(m_context),
      m_blocks(m_context, m_files, m_card),
      m_images(m_context) {
    display.SetThumbnailLoader(
        [](const std::string& path, wxImage& thumbnail) { return LoadOrCreateThumbnail(path, thumbnail); });
}

TranscriptTools::~TranscriptTools() {
    // Click actions still registered with the controller find this expired.
    m_context.alive.reset();
}

void TranscriptTools::ApplyTheme(const ThemeData& theme) {
    m_context.textColour = theme.text;
}

void TranscriptTools::Clear() {
    m_context.display->Clear();
    m_files.ClearArtifactContext();
    m_card.Remove();
}
