#pragma once

// Files that tools hand to the user, shown in the transcript as boxes with
// clickable actions: open (never for content that could run), save a copy,
// show the folder. Inline content is first saved into the conversation's
// artifact folder. GUI thread only.

#include <cstdint>
#include <string>

#include "tools/core/presented_file.h"
#include "widgets/artifact_files.h"
#include "widgets/file_box.h"
#include "widgets/transcript_context.h"

class PresentedFiles {
public:
    explicit PresentedFiles(TranscriptContext& context) : m_context(context) {}

    // Inline content of the reply being produced is saved here; the counter
    // starts again at 0.
    void SetArtifactContext(const std::string& folder, int64_t messageIndex);
    void ClearArtifactContext();
    const ArtifactContext& Artifacts() const { return m_artifacts; }
    // Puts back a context taken from Artifacts(), its counter with it.
    void RestoreArtifacts(const ArtifactContext& context) { m_artifacts = context; }

    // One file box at the end of the transcript, without a final line break.
    void AppendPresentedFile(const PresentedFile& file);
    // What a click on one of a box's actions does.
    void RunFileAction(const PresentedFile& file, FileAction action);

private:
    void SaveCopy(const PresentedFile& file);

    TranscriptContext& m_context;
    ArtifactContext m_artifacts;
};
