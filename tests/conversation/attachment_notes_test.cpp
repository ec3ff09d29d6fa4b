/*
 * Checks the text that pending attachments put in front of the user's typed message: fenced file
 * contents, or notes that give the tool argument for a document. Each Append method handles its
 * own kind of item, places its blocks before the text it receives and returns the result, so the
 * calls chain and the last one ends up on top. The agent flag switches between instructions to
 * call a tool and advice to turn Agent mode on. For PDFs the wording also depends on the typed
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "conversation/pending_attachments.h"
#include "tests/support/temp_home.h"

namespace {

// Builds a list straight from braces; items keep the order in which they are written.
PendingAttachments With(std::initializer_list<PendingAttachment> items) {
    PendingAttachments list;
    list.m_items = items;
    return list;
}

// arg fills the payload field, which for documents is the tool argument printed in the notes and
// not file contents. The size of 10 appears in none of the notes.
PendingAttachment Doc(PendingAttachmentKind kind, const std::string& name, const std::string& arg) {
    return {kind, arg, name, 10, ""};
}

}  // namespace

TEST(AttachmentNotes, BlocksByteForByte) {
    using K = PendingAttachmentKind;
    // The first text contains five backticks in a row, so its fence needs six; with a shorter one
    // the content would close the block early. Plain text gets the minimum of three.
    const PendingAttachments text =
        With({{K::Text, "a ````` b", "t.md", 9, ""}, {K::Text, "plain", "p.txt", 5, ""}});
    // The contents have no final newline, so one is added before the closing fence. Files keep
    // their list order, and the typed text follows a blank line.
    EXPECT_EQ(text.AppendTextBlocks("typed", true),
              "[File: t.md]\n``````\na ````` b\n``````\n\n[File: p.txt]\n```\nplain\n```\n\ntyped");

    // Name and argument differ on purpose: the heading must show f.pdf while each tool line must
    // carry in/f.pdf.
    const PendingAttachments pdf = With({Doc(K::Pdf, "f.pdf", "in/f.pdf")});
    EXPECT_EQ(
        pdf.AppendPdfNotes("what is this", true),
        "[Attached PDF: f.pdf]\nSafe pdf_extract_text tool argument: in/f.pdf\n"
        "Safe pdf_inspect_form tool argument: in/f.pdf\nSafe pdf_fill_form first-line argument: in/f.pdf\n"
        "When the user's request depends on this PDF's text contents, call the pdf_extract_text tool with "
        "exactly this args value before answering: in/f.pdf\n"
        "Do not claim you have read this PDF until its text has been extracted.\n\nwhat is this");
    // The word "fill" in the typed text switches the closing instructions from text extraction to
    // form filling; the three argument lines above them stay the same.
    EXPECT_EQ(
        pdf.AppendPdfNotes("please fill this in", true),
        "[Attached PDF: f.pdf]\nSafe pdf_extract_text tool argument: in/f.pdf\n"
        "Safe pdf_inspect_form tool argument: in/f.pdf\nSafe pdf_fill_form first-line argument: in/f.pdf\n"
        "This appears to be a PDF form-fill request. First call pdf_inspect_form with exactly this args "
        "value: "
        "in/f.pdf\nAfter pdf_inspect_form returns exact field names, prefer calling pdf_fill_form using this "
        "PDF path on the first line and a JSON field map on the remaining lines. Do not create an "
        "intermediate "
        ".txt draft. Ask the user a concise clarification only if required fields or intended values are "
        "missing, and do not stop after pdf_extract_text unless the PDF has no fillable AcroForm fields.\n\n"
        "please fill this in");
    // Without agent mode the same split remains, and "PDF Form" counts as a form request despite
    // its capitals. "read it" below takes the plain reading advice.
    EXPECT_NE(pdf.AppendPdfNotes("PDF Form", false)
                  .find("PDF form filling is not available in this non-agent "
                        "request. Tell the user to turn on Agent mode so you can "
                        "fill the form.\n\nPDF Form"),
              std::string::npos);
    EXPECT_NE(pdf.AppendPdfNotes("read it", false)
                  .find("PDF text is not embedded in this non-agent request. If the "
                        "user needs the contents, tell them to turn on Agent mode so "
                        "you can read it.\n\nread it"),
              std::string::npos);

    const PendingAttachments sheet = With({Doc(K::Spreadsheet, "s.xlsx", "s.xlsx")});
    // With the flag false, the argument line and the warning about unread contents remain, and
    // only the closing advice turns to Agent mode.
    EXPECT_EQ(sheet.AppendSpreadsheetNotes("x", false),
              "[Attached spreadsheet: s.xlsx]\nSafe xlsx_inspect/xlsx_report tool argument: s.xlsx\n"
              "Do not claim you have read this workbook until it has been inspected.\n"
              "Workbook data is not embedded in this non-agent request. If the user needs the contents, tell "
              "them to "
              "turn on Agent mode so you can inspect it.\n\nx");
    const PendingAttachments word = With({Doc(K::WordDocument, "w.docx", "w.docx")});
    EXPECT_EQ(word.AppendWordNotes("x", false),
              "[Attached Word document: w.docx]\nSafe docx_extract_text/docx_inspect tool argument: w.docx\n"
              "Do not claim you have read this document until it has been extracted or inspected.\n"
              "Document text is not embedded in this non-agent request. If the user needs the contents, tell "
              "them to "
              "enable Agent mode or run: /docx_extract_text w.docx\n\nx");
    const PendingAttachments csv = With({Doc(K::Csv, "a.csv", "a.csv"), Doc(K::Csv, "b.csv", "b.csv")});
    const std::string csvText = csv.AppendCsvNotes("x", true);
    // A position of 0 means that the notes begin the result, with nothing before them.
    EXPECT_EQ(csvText.find("[Attached CSV: a.csv]\nSafe csv_inspect tool argument: a.csv\n"), 0u);
    EXPECT_LT(csvText.find("[Attached CSV: a.csv]"), csvText.find("[Attached CSV: b.csv]"));
    // The searched text names b.csv and runs into the typed "x", so the second file has its own
    // full instructions and its block comes last.
    EXPECT_NE(
        csvText.find("This file already exists in the workspace. Never reconstruct or re-write its contents "
                     "with the write tool.\nWhen the user's request depends on this CSV's contents, call the "
                     "csv_inspect tool with exactly this args value before answering: b.csv\nUse csv_to_xlsx "
                     "when the user wants this data as an Excel/xlsx file, and csv_report only when the user "
                     "specifically asks for a Markdown report/artifact.\n\nx"),
        std::string::npos);
    const PendingAttachments zip = With({Doc(K::Zip, "z.zip", "z.zip")});
    EXPECT_EQ(
        zip.AppendZipNotes("x", false),
        "[Attached ZIP archive: z.zip]\nSafe zip_inspect tool argument: z.zip\n"
        "Do not claim you know the archive's contents until it has been inspected.\n"
        "zip_inspect is read-only: it lists the manifest without decompressing or extracting any entry. Heed "
        "its safety_flags before suggesting extraction.\n"
        "Archive contents are not embedded in this non-agent request. If the user needs them, tell them to "
        "enable Agent mode or run: /zip_inspect z.zip\n\nx");
    // For large text the payload is a finished card, copied as it is below the heading. Its own
    // newline stays, and the block adds two more, hence three before the "x".
    const PendingAttachments large = With({{K::LargeText, "CARD\n", "big.log", 1, ""}});
    EXPECT_EQ(large.AppendLargeTextReferences("x"), "[Attached large text file: big.log]\nCARD\n\n\nx");

    // No item of the kind: the text comes back unchanged.
    for (const PendingAttachments* list : {&text, &pdf, &zip})
        EXPECT_EQ(list->AppendCsvNotes("same", true), "same");
    // The flag has no effect when the list holds no item of the kind: not even a separator is
    // added.
    EXPECT_EQ(text.AppendZipNotes("same", false), "same");
}

TEST(AttachmentNotes, OnePdfInAgentModeHasSevenLines) {
    const PendingAttachments pdf = With({Doc(PendingAttachmentKind::Pdf, "f.pdf", "f.pdf")});
    // Six lines of notes end in one newline each, and the blank separator makes seven; it is there
    // even though the typed text is empty.
    const std::string block = pdf.AppendPdfNotes("", true);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 7);
}

TEST(AttachmentNotes, PastedTextIsACardOnlyWhileItsFileExists) {
    cvtest::TempDir dir;
    const std::string saved = dir.Sub("Pasted-text-20250301-101010.txt");
    cvtest::WriteFile(saved, "pasted body");
    // The last field holds the path of the saved copy, while the payload still holds the whole
    // body, so the text can be sent either way.
    const PendingAttachments list =
        With({{PendingAttachmentKind::Text, "pasted body", "Pasted-text-20250301-101010.txt", 11, saved}});
    const std::string card = list.AppendTextBlocks("go", true);
    // The card names the saved path instead of quoting the body. "pasted body" is 11 bytes, and
    // text without a newline counts as one line.
    EXPECT_EQ(
        card.rfind("[Attached large text file: Pasted-text-20250301-101010.txt]\n[LARGE OUTPUT -> stored as "
                   "variable]\nfile: " +
                       saved + "  (11 B, 1 lines)\n",
                   0),
        0u);
    EXPECT_EQ(card.substr(card.size() - 4), "\n\ngo");
    // Outside agent mode the body is quoted in full, although the saved file still exists.
    EXPECT_EQ(list.AppendTextBlocks("go", false)
                  .rfind("[File: Pasted-text-20250301-101010.txt]\n```\npasted body\n", 0),
              0u);
    // The file is looked up on each call, not when the item is attached, so the same list falls
    // back to the fenced body once the file is gone.
    cvtest::RemoveTree(saved);
    EXPECT_EQ(list.AppendTextBlocks("go", true).rfind("[File: ", 0), 0u);
}

TEST(AttachmentNotes, CallingOrderPutsLaterKindsFirst) {
    const PendingAttachments list = With({{PendingAttachmentKind::Text, "t", "t.txt", 1, ""},
                                          Doc(PendingAttachmentKind::Zip, "z.zip", "z.zip")});
    std::string text = "typed";
    // Each result is the input of the next call. Large text and PDF find no items here and pass it
    // through, so the ZIP note goes in front of the text block.
    text = list.AppendTextBlocks(text, true);
    text = list.AppendLargeTextReferences(text);
    text = list.AppendPdfNotes(text, true);
    text = list.AppendZipNotes(text, true);
    EXPECT_EQ(text.rfind("[Attached ZIP archive: z.zip]", 0), 0u);
    EXPECT_LT(text.find("[Attached ZIP archive"), text.find("[File: t.txt]"));
    EXPECT_EQ(text.substr(text.size() - 5), "typed");
}

TEST(AttachmentNotes, WholeWords) {
    // Letters and underscores join words, while spaces, hyphens and the bytes of a non-ASCII
    // letter separate them. An empty word is never found. In "fillfill fill" the hits at 0 and 4
    // touch other letters, so the search must go on to the one at 9.
    const struct {
        const char* text;
        const char* word;
        bool found;
    } kRows[] = {{"please fill this in", "fill", true},
                 {"prefilled", "fill", false},
                 {"fill_in", "fill", false},
                 {"refill", "fill", false},
                 {"fill-in", "fill", true},
                 {"a pdf form", "pdf form", true},
                 {"x", "", false},
                 {"\xc3\xa9"
                  "fill\xc3\xa9",
                  "fill", true},
                 {"fillfill fill", "fill", true}};
    for (const auto& row : kRows) EXPECT_EQ(IsWholeWordPresent(row.text, row.word), row.found) << row.text;
}
