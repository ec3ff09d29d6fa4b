/*
 * Makes run styles and writes styled text as the plain dump. A paragraph is collected between
 * BeginParagraph and EndParagraph, which turns its runs and notes into one line; Result joins the
 * finished lines, so a paragraph still open is missing from it. DescribeRunStyle supplies the
 * style words that AddRun compares and prints.
 */
#include "widgets/transcript_style.h"

#include <cstdio>

bool RunStyle::operator==(const RunStyle& other) const {
    return colour == other.colour && bold == other.bold && italic == other.italic && face == other.face &&
           sizeStep == other.sizeStep;
}

RunStyle PlainStyle(const wxColour& colour) {
    RunStyle style;
    style.colour = colour;
    return style;
}

RunStyle MonoStyle(const wxColour& colour) {
    RunStyle style;
    style.colour = colour;
    style.face = kCodeFace;
    return style;
}

void TranscriptDumpBuilder::BeginParagraph() {
    m_runs.clear();
    m_notes.clear();
}

void TranscriptDumpBuilder::AddRun(const std::string& style, const std::string& text) {
    if (text.empty()) return;
    // Runs merge on equal descriptions, not equal styles: neighbours in kCodeFace and kToolFace
    // both read "mono" and become one run if the rest matches.
    if (!m_runs.empty() && m_runs.back().first == style) {
        m_runs.back().second += text;
        return;
    }
    m_runs.emplace_back(style, text);
}

void TranscriptDumpBuilder::AddNote(const std::string& note) {
    m_notes.push_back(note);
}

void TranscriptDumpBuilder::EndParagraph() {
    std::string line;
    for (const auto& [style, text] : m_runs) {
        line += '[';
        line += style;
        line += ']';
        for (char c : text) {
            // A bare '[' in the dump therefore starts a style. The text a[b is written as a\[b,
            // and a typed backslash is doubled, which keeps it apart from the \t written for a
            // tab.
            if (c == '[' || c == '\\') line += '\\';
            if (c == '\t') {
                line += "\\t";
                continue;
            }
            line += c;
        }
    }
    if (!m_notes.empty()) {
        line += " {";
        for (size_t i = 0; i < m_notes.size(); ++i) {
            if (i) line += ' ';
            line += m_notes[i];
        }
        line += '}';
    }
    m_lines.push_back(line);
    m_runs.clear();
    m_notes.clear();
}

std::string TranscriptDumpBuilder::Result() const {
    std::string out;
    for (const auto& line : m_lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::string FaceWord(const std::string& face) {
    if (face.empty()) return "";
    if (face == kCodeFace || face == kToolFace || face == "DejaVu Sans Mono") return "mono";
    return "face=" + face;
}

std::string DescribeStyle(const wxColour& colour, bool bold, bool italic, const std::string& faceWord,
                          int sizeStep) {
    // Large enough for both uses: the colour takes 7 characters and the longest size step 12, plus
    // the terminator. Bold 245, 245, 245 in a mono face at step 2 gives "#f5f5f5 b mono +2".
    char hex[16];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", colour.Red(), colour.Green(), colour.Blue());
    std::string out = hex;
    if (bold) out += " b";
    if (italic) out += " i";
    if (!faceWord.empty()) out += " " + faceWord;
    if (sizeStep != 0) {
        std::snprintf(hex, sizeof hex, " %+d", sizeStep);
        out += hex;
    }
    return out;
}

std::string DescribeRunStyle(const RunStyle& style) {
    return DescribeStyle(style.colour, style.bold, style.italic, FaceWord(style.face), style.sizeStep);
}
