// The blocks that tell the model what is attached to a message and how to
// reach it; each operation puts its blocks in front of the text.

#include <sys/stat.h>

#include <algorithm>

#include "app/path_helpers.h"
#include "conversation/large_output.h"
#include "conversation/pending_attachments.h"

namespace {

// Stat follows symbolic links, so a link to a regular file passes. A folder, a device or a path
// that can't be examined gives false.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Picks a Markdown fence that the content can't close early. It finds the longest run of backticks
// and returns one more, but at least three. Plain text gets three; text that itself holds a
// three-backtick fence gives best = 3 and so a fence of four.
std::string Fence(const std::string& content) {
    size_t best = 0, run = 0;
    for (char c : content) {
        // Any other character resets the run, so backticks scattered through the text don't add
        // up.
        run = c == '`' ? run + 1 : 0;
        best = std::max(best, run);
    }
    return std::string(std::max<size_t>(3, best + 1), '`');
}

// Covers ASCII only: bytes of 0x80 and above count as separators, so a UTF-8 letter next to a word
// ends it. The underscore belongs to a word, which keeps "fill" from matching inside "fill_in".
bool IsWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Builds one block for each item of the given kind, in list order, and sets them before the text.
// Items of other kinds are skipped, so each operation handles its own kind. When operations are
// chained, the blocks of the one applied last stand first. The callback runs before this returns,
// so the callers' lambdas may capture locals by reference.
template <typename Fn>
std::string Prepend(const std::vector<PendingAttachment>& items, PendingAttachmentKind kind,
                    const std::string& text, Fn block) {
    std::string blocks;
    for (const PendingAttachment& item : items)
        if (item.kind == kind) blocks += block(item);
    return blocks.empty() ? text : blocks + text;
}

}  // namespace

// Looks at every occurrence until one has a separator or the end of the text on both sides. In
// "refill, fill" the hit at 2 fails because "e" stands before it, and the hit at 8 succeeds. The
// comparison is case-sensitive, so callers lower the text first when case must not matter.
bool IsWholeWordPresent(const std::string& haystack, const std::string& word) {
    // An empty word would be found at every position, so it is ruled out before the search.
    if (word.empty()) return false;
    // The search resumes one byte after the last hit, not after the whole word, so overlapping
    // occurrences are tried too.
    for (size_t at = haystack.find(word); at != std::string::npos; at = haystack.find(word, at + 1)) {
        const bool before = at == 0 || !IsWordByte(static_cast<unsigned char>(haystack[at - 1]));
        const size_t endPos = at + word.size();
        const bool after =
            endPos >= haystack.size() || !IsWordByte(static_cast<unsigned char>(haystack[endPos]));
        if (before && after) return true;
    }
    return false;
}

// For this kind item.content is the file's text. It goes into the message in full between fences,
// unless cards are allowed and a saved copy exists, in which case a preview card stands in for it.
std::string PendingAttachments::AppendTextBlocks(const std::string& text, bool cardsAllowed) const {
    return Prepend(m_items, PendingAttachmentKind::Text, text, [&](const PendingAttachment& item) {
        // The disk is checked on each call. If the saved copy has since been deleted, the full
        // text is embedded, so the model isn't pointed at a path it can't open.
        if (cardsAllowed && !item.savedPath.empty() && FileExists(item.savedPath)) {
            LargeOutputLimits limits;
            return "[Attached large text file: " + item.filename + "]\n" +
                   BuildLargeOutputPreviewCard(item.savedPath, item.content, item.filename, limits, false,
                                               false) +
                   "\n\n";
        }
        const std::string fence = Fence(item.content);
        // The newline before the closing fence is needed for content that doesn't end in one; the
        // fence would otherwise sit on the last text line and close nothing.
        return "[File: " + item.filename + "]\n" + fence + "\n" + item.content + "\n" + fence + "\n\n";
    });
}

// Here item.content is inserted as it stands, without a fence.
std::string PendingAttachments::AppendLargeTextReferences(const std::string& text) const {
    return Prepend(m_items, PendingAttachmentKind::LargeText, text, [](const PendingAttachment& item) {
        return "[Attached large text file: " + item.filename + "]\n" + item.content + "\n\n";
    });
}

// From here on, item.content is the ready-made tool argument instead of file text. The notes
// repeat it verbatim so the model can copy it unchanged. Agent mode and the form-fill test
// together choose one of four instructions; "Please fill this in" takes the first branch in agent
// mode and the third outside it.
std::string PendingAttachments::AppendPdfNotes(const std::string& text, bool agentMode) const {
    // Phrases must be lower case, because they are compared with a lowered copy of the text.
    // Matching is by whole word, so "filled" needs its own entry beside "fill".
    static const char* const kFormPhrases[] = {"fill",
                                               "filled",
                                               "fill in",
                                               "complete this form",
                                               "complete the form",
                                               "populate",
                                               "put this into the pdf",
                                               "put it into the pdf",
                                               "pdf form",
                                               "form template"};
    const std::string lower = ToLowerCopy(text);
    // Decided once from the message text, so all PDFs attached to the message get the same kind of
    // instruction.
    bool formFill = false;
    for (const char* phrase : kFormPhrases)
        if (IsWholeWordPresent(lower, phrase)) {
            formFill = true;
            break;
        }
    return Prepend(m_items, PendingAttachmentKind::Pdf, text, [&](const PendingAttachment& item) {
        const std::string& a = item.content;
        std::string block = "[Attached PDF: " + item.filename + "]\n";
        block += "Safe pdf_extract_text tool argument: " + a + "\n";
        block += "Safe pdf_inspect_form tool argument: " + a + "\n";
        block += "Safe pdf_fill_form first-line argument: " + a + "\n";
        // The form case must be tested before plain agent mode, or a fill request would get the
        // text-extraction advice instead.
        if (agentMode && formFill) {
            block +=
                "This appears to be a PDF form-fill request. First call pdf_inspect_form with exactly this "
                "args "
                "value: " +
                a + "\n";
            block +=
                "After pdf_inspect_form returns exact field names, prefer calling pdf_fill_form using this "
                "PDF "
                "path on the first line and a JSON field map on the remaining lines. Do not create an "
                "intermediate .txt draft. Ask the user a concise clarification only if required fields or "
                "intended values are missing, and do not stop after pdf_extract_text unless the PDF has no "
                "fillable AcroForm fields.\n";
        } else if (agentMode) {
            block +=
                "When the user's request depends on this PDF's text contents, call the pdf_extract_text tool "
                "with exactly this args value before answering: " +
                a + "\n";
            block += "Do not claim you have read this PDF until its text has been extracted.\n";
        } else if (formFill) {
            block +=
                "PDF form filling is not available in this non-agent request. Tell the user to turn on Agent "
                "mode so you can fill the form.\n";
        } else {
            block +=
                "PDF text is not embedded in this non-agent request. If the user needs the contents, tell "
                "them "
                "to turn on Agent mode so you can read it.\n";
        }
        return block + "\n";
    });
}

// The argument and the warning against claiming to have read the workbook are given in both modes;
// only the advice on what to do next depends on agentMode.
std::string PendingAttachments::AppendSpreadsheetNotes(const std::string& text, bool agentMode) const {
    return Prepend(m_items, PendingAttachmentKind::Spreadsheet, text, [&](const PendingAttachment& item) {
        const std::string& a = item.content;
        std::string block = "[Attached spreadsheet: " + item.filename + "]\n";
        block += "Safe xlsx_inspect/xlsx_report tool argument: " + a + "\n";
        block += "Do not claim you have read this workbook until it has been inspected.\n";
        if (agentMode) {
            block +=
                "When the user's request depends on this workbook's contents, call the xlsx_inspect tool "
                "with "
                "exactly this args value before answering: " +
                a + "\n";
            // This sentence describes how xlsx_report behaves, so it has to change together with
            // that tool's approval rule.
            block +=
                "Only call xlsx_report if the user specifically asks for a Markdown report/artifact; "
                "xlsx_report requires approval.\n";
        } else {
            block +=
                "Workbook data is not embedded in this non-agent request. If the user needs the contents, "
                "tell "
                "them to turn on Agent mode so you can inspect it.\n";
        }
        return block + "\n";
    });
}

// Works like the workbook notes, but names two tools: docx_extract_text for questions about the
// contents and docx_inspect for the structure alone.
std::string PendingAttachments::AppendWordNotes(const std::string& text, bool agentMode) const {
    return Prepend(m_items, PendingAttachmentKind::WordDocument, text, [&](const PendingAttachment& item) {
        const std::string& a = item.content;
        std::string block = "[Attached Word document: " + item.filename + "]\n";
        block += "Safe docx_extract_text/docx_inspect tool argument: " + a + "\n";
        block += "Do not claim you have read this document until it has been extracted or inspected.\n";
        if (agentMode) {
            block +=
                "When the user's request depends on this document's contents (summary, what it says, who "
                "it's "
                "about, what action is listed), call the docx_extract_text tool with exactly this args value "
                "before answering: " +
                a + "\n";
            block +=
                "Use docx_inspect instead when the user only needs structure overview (heading list, table "
                "count, section count); docx_inspect is read-only and does not require approval.\n";
        } else {
            // Outside agent mode the note also offers a slash command with the argument filled in,
            // so the user can run the extraction by hand.
            block +=
                "Document text is not embedded in this non-agent request. If the user needs the contents, "
                "tell "
                "them to enable Agent mode or run: /docx_extract_text " +
                a + "\n";
        }
        return block + "\n";
    });
}

// Follows the same pattern, with three tools kept apart by purpose: inspecting, converting to a
// workbook and writing a report.
std::string PendingAttachments::AppendCsvNotes(const std::string& text, bool agentMode) const {
    return Prepend(m_items, PendingAttachmentKind::Csv, text, [&](const PendingAttachment& item) {
        const std::string& a = item.content;
        std::string block = "[Attached CSV: " + item.filename + "]\n";
        block += "Safe csv_inspect tool argument: " + a + "\n";
        block += "Do not claim you have read this CSV until it has been inspected.\n";
        // Stands outside the mode test, so the model is told in either mode to leave the existing
        // file alone.
        block +=
            "This file already exists in the workspace. Never reconstruct or re-write its contents with the "
            "write tool.\n";
        if (agentMode) {
            block +=
                "When the user's request depends on this CSV's contents, call the csv_inspect tool with "
                "exactly "
                "this args value before answering: " +
                a + "\n";
            block +=
                "Use csv_to_xlsx when the user wants this data as an Excel/xlsx file, and csv_report only "
                "when "
                "the user specifically asks for a Markdown report/artifact.\n";
        } else {
            block +=
                "CSV data is not embedded in this non-agent request. If the user needs the contents, tell "
                "them "
                "to turn on Agent mode so you can inspect it.\n";
        }
        return block + "\n";
    });
}

// The manifest comes first in either mode; the safety_flags it reports are meant to be read before
// extraction is suggested.
std::string PendingAttachments::AppendZipNotes(const std::string& text, bool agentMode) const {
    return Prepend(m_items, PendingAttachmentKind::Zip, text, [&](const PendingAttachment& item) {
        const std::string& a = item.content;
        std::string block = "[Attached ZIP archive: " + item.filename + "]\n";
        block += "Safe zip_inspect tool argument: " + a + "\n";
        block += "Do not claim you know the archive's contents until it has been inspected.\n";
        block +=
            "zip_inspect is read-only: it lists the manifest without decompressing or extracting any entry. "
            "Heed its safety_flags before suggesting extraction.\n";
        if (agentMode) {
            block +=
                "When the user's request depends on what this archive contains, call the zip_inspect tool "
                "with "
                "exactly this args value before answering: " +
                a + "\n";
            // Inspecting lists names only, so pictures need the full chain in this order:
            // zip_inspect, zip_extract, then view_image on the extracted files.
            block +=
                "If the archive holds images (png/jpg/jpeg/gif/bmp/webp) the user wants looked at, "
                "described, "
                "or analyzed: after zip_inspect, extract it with zip_extract, then call view_image on the "
                "extracted folder or files so the pictures reach your vision input. Never describe images "
                "from "
                "their filenames alone.\n";
        } else {
            block +=
                "Archive contents are not embedded in this non-agent request. If the user needs them, tell "
                "them "
                "to enable Agent mode or run: /zip_inspect " +
                a + "\n";
        }
        return block + "\n";
    });
}
