#pragma once

// The style of one run of transcript text, independent of the toolkit's
// attribute objects, and the text dump that tests read the transcript through.

#include <string>
#include <vector>

#include <wx/colour.h>

// Faces named by the design. Where they are not installed the writer draws
// with an installed monospace face so fixed-width boxes stay aligned.
inline constexpr const char* kCodeFace = "Cascadia Code";
inline constexpr const char* kToolFace = "Consolas";

struct RunStyle {
    wxColour colour{245, 245, 245};
    bool bold = false;
    bool italic = false;
    std::string face;  // empty: the control's own face
    int sizeStep = 0;  // points added to the control's size

    bool operator==(const RunStyle& other) const;
    bool operator!=(const RunStyle& other) const { return !(*this == other); }
};

RunStyle PlainStyle(const wxColour& colour);
RunStyle MonoStyle(const wxColour& colour);

struct StyledRun {
    std::string text;  // UTF-8, may contain "\n"
    RunStyle style;
};

// Builds the dump: one line per paragraph, each run as "[style]text", equal
// neighbouring runs merged and empty runs dropped, so the dump does not depend
// on how the text was cut into pieces while it was written.
class TranscriptDumpBuilder {
public:
    void BeginParagraph();
    // `style` from DescribeStyle; `text` UTF-8.
    void AddRun(const std::string& style, const std::string& text);
    void AddNote(const std::string& note);  // e.g. paragraph properties
    void EndParagraph();
    std::string Result() const;

private:
    std::vector<std::pair<std::string, std::string>> m_runs;
    std::vector<std::string> m_notes;
    std::vector<std::string> m_lines;
};

// "#rrggbb", then " b", " i", " mono" or " face=Name", " +N"/" -N".
std::string DescribeStyle(const wxColour& colour, bool bold, bool italic, const std::string& faceWord,
                          int sizeStep);
// The face word for the dump: "mono" for the design's monospace faces and
// their stand-ins, "" for none, else "face=Name".
std::string FaceWord(const std::string& face);
std::string DescribeRunStyle(const RunStyle& style);
