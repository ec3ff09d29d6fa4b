/*
 * Checks the parts of the message composer that can be tested without a window: saving long pastes
 * as text files, the reasons for refusing one, the labels and thumbnails of attachment chips, the
 * height of the input box, and the filters and notices of the attach dialog. Most calls are plain
 * functions from values to text or numbers. The exceptions are the paste files, written to a
 * temporary folder, and the thumbnail cache, whose content builds up from call to call within its
 * test.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <wx/image.h>
#include <wx/mstream.h>

#include "conversation/base64_text.h"
#include "conversation/pending_attachments.h"
#include "frame/composer_paste.h"
#include "tests/support/temp_home.h"

namespace {

// A fixed time, so the file names are known. The year counts from 1900 and the month from 0, so 2
// is March and the date reads 20260307.
std::tm Moment() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// Makes a real PNG in memory and stores it as base64, the form in which the thumbnail cache
// receives pictures. The handler is added only if none is there yet, since wxImage keeps it for
// the whole process.
PendingAttachment PngAttachment(const std::string& name, int width, int height) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 10, 120, 200);
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
    // The string gets its full size first because CopyTo writes into existing memory.
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    PendingAttachment item;
    item.kind = PendingAttachmentKind::Image;
    item.content = EncodeBase64(bytes);
    item.filename = name;
    return item;
}

}  // namespace

TEST(PastedText, NamesWithinOneSecondDifferAndFilesHoldTheText) {
    // Counter 0 adds no suffix, so the first file of a second has the plain name.
    EXPECT_EQ(PastedTextFileName(Moment(), 0), "Pasted-text-20260307-090503.txt");
    EXPECT_EQ(PastedTextFileName(Moment(), 12), "Pasted-text-20260307-090503-12.txt");

    cvtest::TempDir dir;
    const PastedTextFile first = SavePastedTextFile(dir.Path(), "first", Moment());
    // Same folder and same moment: the second save has to move on to "-1" and must leave the first
    // file as it was.
    const PastedTextFile second = SavePastedTextFile(dir.Path(), "second", Moment());
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(first.path, dir.Sub("Pasted-text-20260307-090503.txt"));
    EXPECT_EQ(second.path, dir.Sub("Pasted-text-20260307-090503-1.txt"));
    EXPECT_EQ(cvtest::ReadFile(first.path), "first");
    EXPECT_EQ(cvtest::ReadFile(second.path), "second");

    // A folder under the next name counts as taken too.
    cvtest::MakeDirs(dir.Sub("Pasted-text-20260307-090503-2.txt"));
    // The names without a suffix, with -1 and with -2 are taken, so -3 is the first free one.
    EXPECT_EQ(SavePastedTextFile(dir.Path(), "third", Moment()).path,
              dir.Sub("Pasted-text-20260307-090503-3.txt"));

    // A missing target folder is not created; the save reports an error text instead.
    const PastedTextFile missing = SavePastedTextFile(dir.Sub("no/such"), "x", Moment());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "Could not save the pasted text attachment.");
}

TEST(PastedText, RefusalReasonsInOrder) {
    // 67108864 bytes are exactly 64 MiB and still allowed; one more is refused.
    EXPECT_EQ(PasteRefusalReason(67108864, 0), "");
    // Both limits are broken here, and the size is the one reported, so it is tested before the
    // count.
    EXPECT_EQ(PasteRefusalReason(67108865, 10), "This paste exceeds the 64 MiB attachment limit.");
    EXPECT_EQ(PasteRefusalReason(20000, 9), "");
    // Ten attachments are the maximum, so a tenth may still be added to nine but not an eleventh
    // to ten.
    EXPECT_EQ(PasteRefusalReason(20000, 10), "Remove an attachment before adding another.");
    EXPECT_EQ(PasteRefusalMessage("Why."),
              "Why.\n\nYour draft and clipboard have not been changed. Ctrl+Shift+V pastes directly into the "
              "message "
              "instead.");
}

TEST(AttachmentChipsData, KindLabelsAndThumbnailKey) {
    // The last row is a value outside the enum and gets the general label.
    const std::pair<PendingAttachmentKind, const char*> table[] = {
        {PendingAttachmentKind::Image, "Image"},
        {PendingAttachmentKind::Text, "Text file"},
        {PendingAttachmentKind::LargeText, "Text file (workspace)"},
        {PendingAttachmentKind::Pdf, "PDF document"},
        {PendingAttachmentKind::Spreadsheet, "Spreadsheet"},
        {PendingAttachmentKind::WordDocument, "Word document"},
        {PendingAttachmentKind::Csv, "CSV data"},
        {PendingAttachmentKind::Zip, "ZIP archive"},
        {static_cast<PendingAttachmentKind>(42), "File"},
    };
    for (const auto& [kind, label] : table) {
        PendingAttachment item;
        item.kind = kind;
        EXPECT_EQ(AttachmentKindLabel(item), label);
    }
    PendingAttachment item;
    item.filename = "a.png";
    item.content = "abc";
    // The key joins the name, the length of the content and its first 24 characters, so a large
    // picture does not make a large key.
    EXPECT_EQ(AttachmentThumbnailKey(item), "a.png|3|abc");
    item.content = std::string(30, 'Q');
    EXPECT_EQ(AttachmentThumbnailKey(item), "a.png|30|" + std::string(24, 'Q'));
}

TEST(AttachmentChipsData, ThumbnailsScaleAndTheCacheEmptiesWhenFull) {
    AttachmentThumbnailCache cache;
    const wxImage wide = cache.Get(PngAttachment("wide.png", 480, 120));
    ASSERT_TRUE(wide.IsOk());
    // The width is halved from 480 to 240 and the height follows in proportion, 120 to 60. The
    // small picture next is not enlarged.
    EXPECT_EQ(wide.GetSize(), wxSize(240, 60));
    EXPECT_EQ(cache.Get(PngAttachment("small.png", 20, 30)).GetSize(), wxSize(20, 30));
    EXPECT_EQ(cache.Size(), 2u);

    PendingAttachment broken;
    broken.kind = PendingAttachmentKind::Image;
    broken.content = EncodeBase64("not an image");
    // A picture that cannot be read gives an invalid image and takes no place in the cache.
    EXPECT_FALSE(cache.Get(broken).IsOk());
    EXPECT_EQ(cache.Size(), 2u);

    // 23 more names on top of the two from before fill the cache to 25. The next new picture
    // empties it completely and is then the only entry.
    for (int i = 2; i < 25; ++i) cache.Get(PngAttachment("img" + std::to_string(i) + ".png", 4, 4));
    EXPECT_EQ(cache.Size(), 25u);
    cache.Get(PngAttachment("one-more.png", 4, 4));
    EXPECT_EQ(cache.Size(), 1u);
}

TEST(ComposerHeight, AutomaticAndDraggedHeights) {
    // The automatic height stays between 30 and 100 in all of these cases: 16 and 3 give 60, while
    // 16 and 9 would go higher and stop at 100.
    EXPECT_EQ(ComposerAutoHeightFor(16, 0), 30);
    EXPECT_EQ(ComposerAutoHeightFor(30, 1), 34);
    EXPECT_EQ(ComposerAutoHeightFor(16, 3), 60);
    EXPECT_EQ(ComposerAutoHeightFor(16, 9), 100);
    EXPECT_EQ(ComposerAutoHeightFor(2, 2), 30);

    // Pulling up by 500 pixels in a 600-pixel window stops at half of it.
    EXPECT_EQ(DraggedComposerHeight(60, 700, 200, 600), 300);
    EXPECT_EQ(DraggedComposerHeight(60, 700, 660, 600), 100);
    EXPECT_EQ(DraggedComposerHeight(60, 700, 900, 600), 30);
    // Half of 40 is 20, less than the minimum height, so the minimum wins.
    EXPECT_EQ(ComposerHeightCap(40), 30);
}

TEST(AttachDialog, FiltersAndSummaries) {
    const std::string wildcard = AttachFilesWildcard();
    size_t bars = 0;
    for (char c : wildcard) bars += c == '|';
    // Each filter is a description and a pattern list, so eight filters have 16 parts and 15 bars
    // between them.
    EXPECT_EQ(bars, 15u);  // eight filters
    EXPECT_EQ(wildcard.rfind("All supported files|*.png;*.jpg;", 0), 0u);
    EXPECT_NE(wildcard.find("|Text & code files|*.txt;*.md;"), std::string::npos);
    EXPECT_NE(wildcard.find(";.env;.gitignore|All files (*.*)|*.*"), std::string::npos);

    // Only patterns of the form *.ext get an upper-case twin, for dialogs that match case exactly.
    // Descriptions, names like .env and the catch-all *.* stay as they are.
    EXPECT_EQ(WithUpperCasePatterns("Images (*.png)|*.png;*.jpg|Env|.env|All files (*.*)|*.*"),
              "Images (*.png)|*.png;*.PNG;*.jpg;*.JPG|Env|.env|All files (*.*)|*.*");

    EXPECT_EQ(AttachLimitNotice().text,
              "Maximum of 10 attachments reached.\nRemove some before adding more.");
    const AttachNotice skipped = AttachSkippedNotice(10);
    EXPECT_EQ(skipped.text, "Attached 10 file(s). Remaining skipped (max 10 attachments).");
    EXPECT_EQ(skipped.caption, "Attachment Limit");
    EXPECT_EQ(skipped.style, wxOK | wxICON_INFORMATION);

    // Nothing was attached and both files were of an unsupported type, so the notice lists what is
    // supported instead of counting failures.
    const AttachNotice onlyBad = AttachSummaryNotice(0, 0, 2, 2);
    EXPECT_EQ(onlyBad.caption, "Unsupported File");
    EXPECT_EQ(
        onlyBad.text.rfind("Unsupported file type.\n\nSupported: images (png, jpg, gif, bmp, webp), PDF", 0),
        0u);
    const AttachNotice mixed = AttachSummaryNotice(1, 0, 1, 2);
    EXPECT_EQ(mixed.text, "1 of 2 file(s) could not be attached.");
    EXPECT_EQ(mixed.caption, "Attachment Warning");
    EXPECT_EQ(mixed.style, wxOK | wxICON_WARNING);
    // One failure of another kind gets the counting text even though nothing was attached.
    EXPECT_EQ(AttachSummaryNotice(0, 1, 0, 1).text, "1 of 1 file(s) could not be attached.");
    // With all files attached there is nothing to report.
    EXPECT_FALSE(AttachSummaryNotice(3, 0, 0, 3).show);
}
