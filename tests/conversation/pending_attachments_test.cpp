/*
 * Drives a PendingAttachments list with real files in a temporary directory and checks which
 * inputs it takes, what it stores and what it logs. The fixture hooks a capturing logger and a
 * counter into the list, so a test can see that an accepted add reports one change and a refused
 * one none. Sizes at and just over a limit come from sparse files. Log lines are compared as whole
 * strings, so their wording and counts are tested too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "conversation/pending_attachments.h"
#include "platform/unique_fd.h"
#include "tests/conversation/capture_logger.h"
#include "tests/support/temp_home.h"

namespace {

// A file of `size` bytes that takes no disk space.
void MakeSparse(const std::string& path, off_t size) {
    // ASSERT macros return from the function they stand in, so a failure here ends this helper but
    // not the calling test.
    const platform::UniqueFd fd(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(::ftruncate(fd.Get(), size), 0);
}

// GoogleTest builds a new fixture for each test, so the list starts empty and the counter at 0.
class PendingAttachmentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_list.m_logger = m_log.Get();
        m_list.m_onChanged = [this] { ++m_changes; };
    }
    std::string Sub(const std::string& name) { return m_dir.Sub(name); }
    // Needs at least one item, because back() on an empty container is undefined.
    const PendingAttachment& Last() const { return m_list.m_items.back(); }

    cvtest::TempDir m_dir;
    cvtest::CaptureLogger m_log{"cvtest.pending"};
    PendingAttachments m_list;
    int m_changes = 0;
};

}  // namespace

// Ten adds give ten changes and the four refusals at the limit none. The removal makes 11, and the
// add that fits again makes 12.
TEST_F(PendingAttachmentsTest, TenItemsAtMost) {
    cvtest::WriteFile(Sub("a.txt"), "text");
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m_list.AddClipboardImage("QUJD", "clipboard_image.png"));
    EXPECT_FALSE(m_list.AddTextFile(Sub("a.txt")));
    EXPECT_FALSE(m_list.AddClipboardImage("QUJD", "x.png"));
    EXPECT_FALSE(m_list.AddImageFile(Sub("a.txt")));
    EXPECT_FALSE(m_list.AddPdf(Sub("a.txt"), ""));
    EXPECT_EQ(m_changes, 10);
    m_list.Remove(0);
    EXPECT_EQ(m_log.Lines().back(), "Attachment removed: clipboard_image.png [9 remaining]");
    EXPECT_TRUE(m_list.AddTextFile(Sub("a.txt")));
    EXPECT_EQ(m_changes, 12);
    EXPECT_EQ(m_log.Lines().back(), "Text file attached: a.txt (4 bytes) [10 pending]");
}

TEST_F(PendingAttachmentsTest, ImageSizeLimitsOnRealFiles) {
    MakeSparse(Sub("exact.bin"), 52428800);
    MakeSparse(Sub("over.png"), 52428801);
    cvtest::WriteFile(Sub("empty.png"), "");
    EXPECT_FALSE(m_list.AddImageFile(Sub("over.png")));
    EXPECT_FALSE(m_list.AddImageFile(Sub("empty.png")));
    EXPECT_FALSE(m_list.AddImageFile(Sub("missing.png")));
    EXPECT_FALSE(m_list.AddImageFile(m_dir.Path()));
    EXPECT_EQ(m_changes, 0);
    ASSERT_TRUE(m_list.AddImageFile(Sub("exact.bin")));  // the extension is not looked at
    EXPECT_EQ(Last().kind, PendingAttachmentKind::Image);
    EXPECT_EQ(Last().byteSize, 52428800);
    // Base64 turns each started group of 3 bytes into 4 characters: 52428800 bytes make 17476267
    // groups, hence 69905068 characters.
    EXPECT_EQ(Last().content.size(), 69905068u);
    EXPECT_EQ(m_log.Lines().back(), "Image attached: exact.bin (69905068 bytes base64) [1 pending]");

    // Clipboard images arrive already encoded, so their limit counts characters, 16 more than the
    // largest file gives. Their byteSize stays 0.
    EXPECT_TRUE(m_list.AddClipboardImage(std::string(69905084, 'A'), "clipboard_image.png"));
    EXPECT_EQ(Last().byteSize, 0);
    EXPECT_FALSE(m_list.AddClipboardImage(std::string(69905085, 'A'), "clipboard_image.png"));
    EXPECT_FALSE(m_list.AddClipboardImage("", "clipboard_image.png"));
    EXPECT_EQ(m_log.Lines().back(),
              "Image attached (clipboard): clipboard_image.png (69905084 bytes base64) [2 pending]");
}

TEST_F(PendingAttachmentsTest, TextFilesAreDecodedByTheirMark) {
    MakeSparse(Sub("exact.txt"), 102400);
    MakeSparse(Sub("over.txt"), 102401);
    cvtest::WriteFile(Sub("empty.txt"), "");
    // The lengths are passed explicitly because these UTF-16 texts contain zero bytes, at which a
    // plain C string would end.
    cvtest::WriteFile(Sub("le.txt"), std::string("\xff\xfeh\0i\0 \0\xac\x20", 10));
    cvtest::WriteFile(Sub("be.txt"), std::string("\xfe\xff\0h\xd8\x3d\xde\x00", 8));
    cvtest::WriteFile(Sub("bom.txt"), "\xef\xbb\xbf");
    cvtest::WriteFile(Sub("latin1.txt"), "caf\xe9");
    cvtest::WriteFile(Sub("badle.txt"), std::string("\xff\xfe\x00\xd8", 4));  // a lone surrogate
    EXPECT_TRUE(m_list.AddTextFile(Sub("exact.txt")));
    EXPECT_FALSE(m_list.AddTextFile(Sub("over.txt")));
    EXPECT_TRUE(m_list.AddTextFile(Sub("empty.txt")));
    EXPECT_EQ(Last().content, "");
    ASSERT_TRUE(m_list.AddTextFile(Sub("le.txt")));
    EXPECT_EQ(Last().content, "hi \xe2\x82\xac");
    // byteSize counts the file's 10 bytes, the log line the UTF-8 text: 3 ASCII bytes plus 3 for
    // the euro sign, 6 in all.
    EXPECT_EQ(Last().byteSize, 10);
    EXPECT_EQ(m_log.Lines().back(), "Text file attached: le.txt (6 bytes) [3 pending]");
    ASSERT_TRUE(m_list.AddTextFile(Sub("be.txt")));
    // The units D83D DE00 are a surrogate pair and must join into one code point, U+1F600, which
    // takes four UTF-8 bytes.
    EXPECT_EQ(Last().content, "h\xf0\x9f\x98\x80");
    ASSERT_TRUE(m_list.AddTextFile(Sub("bom.txt")));
    EXPECT_EQ(Last().content, "");
    ASSERT_TRUE(m_list.AddTextFile(Sub("latin1.txt")));
    EXPECT_EQ(Last().content, "caf\xef\xbf\xbd");
    ASSERT_TRUE(m_list.AddTextFile(Sub("badle.txt")));  // kept as read, then repaired
    // The mark is still in the text: FF, FE and D8 each become the three bytes of U+FFFD and the
    // zero byte stays, 3 + 3 + 1 + 3 = 10.
    EXPECT_EQ(Last().content, std::string("\xef\xbf\xbd\xef\xbf\xbd\0\xef\xbf\xbd", 10));
}

TEST_F(PendingAttachmentsTest, PastedText) {
    cvtest::WriteFile(Sub("Pasted-text-20250301-101010.txt"), "hello");
    // The text must agree with the saved file: 6 bytes against the 5 on disk are refused.
    EXPECT_FALSE(m_list.AddPastedText("hello!", Sub("Pasted-text-20250301-101010.txt")));
    EXPECT_FALSE(m_list.AddPastedText("hello", "Pasted-text-20250301-101010.txt"));
    EXPECT_FALSE(m_list.AddPastedText("", Sub("Pasted-text-20250301-101010.txt")));
    ASSERT_TRUE(m_list.AddPastedText("hello", Sub("Pasted-text-20250301-101010.txt")));
    EXPECT_EQ(Last().savedPath, Sub("Pasted-text-20250301-101010.txt"));
    EXPECT_EQ(Last().byteSize, 5);
    EXPECT_EQ(m_log.Lines().back(), "Pasted text attached: Pasted-text-20250301-101010.txt (5 bytes)");
}

TEST_F(PendingAttachmentsTest, LargeTextBecomesAPreviewCard) {
    MakeSparse(Sub("over.log"), 67108865);
    EXPECT_FALSE(m_list.AddLargeTextAsVariable(Sub("over.log"), "over.log"));
    std::string big;
    for (int i = 1; i <= 3000; ++i) big += "row " + std::to_string(i) + "\n";
    cvtest::WriteFile(Sub("big.csv"), big);
    ASSERT_TRUE(m_list.AddLargeTextAsVariable(Sub("big.csv"), "imports/big.csv"));
    EXPECT_EQ(Last().kind, PendingAttachmentKind::LargeText);
    EXPECT_EQ(Last().byteSize, static_cast<int64_t>(big.size()));
    EXPECT_EQ(Last().content.rfind("[LARGE OUTPUT -> stored as variable]\nfile: imports/big.csv  (", 0), 0u);
    // The first row counts as the header, which leaves 2999 of the 3000 lines as records.
    EXPECT_NE(Last().content.find("-- shape --\nheader: row 1\nrecords: ~2999\n"), std::string::npos);
    EXPECT_EQ(m_log.Lines().back(),
              "Large text attached as variable: big.csv -> imports/big.csv [1 pending]");

    cvtest::WriteFile(Sub("wide.txt"), std::string("\xff\xfeo\0k\0", 6));
    ASSERT_TRUE(m_list.AddLargeTextAsVariable(Sub("wide.txt"), ""));
    // An empty display name falls back to the file's own. Size and line count describe the decoded
    // text, so 6 bytes of UTF-16 show as 2 B.
    EXPECT_NE(Last().content.find("file: wide.txt  (2 B, 1 lines)"), std::string::npos);
    EXPECT_NE(Last().content.find("note: the on-disk file is UTF-16"), std::string::npos);
    EXPECT_NE(Last().content.find("\nok\n"), std::string::npos);
}

TEST_F(PendingAttachmentsTest, DocumentFamily) {
    // The contents are the same plain word for each name, so what is accepted below depends on the
    // extension and not on the data.
    for (const char* name : {"REPORT.PDF", "a.docx", "b.docm", "c.csv", "d.tsv", "e.zip", "f.xlsx"})
        cvtest::WriteFile(Sub(name), "data");
    ASSERT_TRUE(m_list.AddPdf(Sub("REPORT.PDF"), "sub/REPORT.PDF"));
    EXPECT_EQ(m_log.Lines().back(),
              "PDF attached: REPORT.PDF -> pdf_extract_text arg: sub/REPORT.PDF [1 pending]");
    EXPECT_FALSE(m_list.AddPdf(Sub("a.docx"), ""));
    ASSERT_TRUE(m_list.AddWordDocument(Sub("a.docx"), ""));
    // With no tool argument given, content falls back to the file's own name.
    EXPECT_EQ(Last().content, "a.docx");
    ASSERT_TRUE(m_list.AddWordDocument(Sub("b.docm"), "b.docm"));
    EXPECT_EQ(Last().kind, PendingAttachmentKind::WordDocument);
    EXPECT_FALSE(m_list.AddCsv(Sub("d.tsv"), ""));
    ASSERT_TRUE(m_list.AddCsv(Sub("c.csv"), "c.csv"));
    ASSERT_TRUE(m_list.AddZip(Sub("e.zip"), "e.zip"));
    EXPECT_EQ(m_log.Lines().back(), "ZIP attached: e.zip -> zip tool arg: e.zip [5 pending]");
    ASSERT_TRUE(m_list.AddSpreadsheet(Sub("f.xlsx"), "f.xlsx"));
    EXPECT_EQ(Last().byteSize, 4);
    EXPECT_FALSE(m_list.AddZip(Sub("missing.zip"), ""));

    const std::vector<AttachmentInfo> infos = m_list.BuildAttachmentInfos();
    ASSERT_EQ(infos.size(), 6u);
    EXPECT_EQ(infos[0].kind, AttachmentKind::PdfFile);
    EXPECT_EQ(infos[0].mimeType, "application/pdf");
    EXPECT_EQ(infos[1].kind, AttachmentKind::WordDocument);
    EXPECT_EQ(infos[3].kind, AttachmentKind::CsvFile);
    EXPECT_EQ(infos[4].kind, AttachmentKind::ZipFile);
    EXPECT_EQ(infos[5].kind, AttachmentKind::SpreadsheetFile);
    EXPECT_TRUE(infos[0].storagePath.empty());
    EXPECT_EQ(m_list.DisplayNames(),
              (std::vector<std::string>{"REPORT.PDF", "a.docx", "b.docm", "c.csv", "e.zip", "f.xlsx"}));
}

TEST_F(PendingAttachmentsTest, RemoveAndClearIgnoreNothingToDo) {
    m_list.Remove(5);
    m_list.Clear();
    EXPECT_EQ(m_changes, 0);
    EXPECT_TRUE(m_log.Lines().empty());
    m_list.AddClipboardImage("QQ==", "a.png");
    m_list.AddClipboardImage("QQ==", "b.png");
    m_list.AddClipboardImage("QQ==", "c.png");
    m_list.Remove(5);
    EXPECT_EQ(m_changes, 3);
    m_list.Remove(1);
    EXPECT_EQ(m_list.DisplayNames(), (std::vector<std::string>{"a.png", "c.png"}));
    m_list.Clear();
    EXPECT_EQ(m_log.Lines().back(), "All attachments cleared (2 removed)");
    // Three adds, one removal and one clear: Clear reports a single change although it drops two
    // items.
    EXPECT_EQ(m_changes, 5);
}

TEST_F(PendingAttachmentsTest, FileNamesAreRepairedUtf8) {
    // FF cannot occur in UTF-8. The file is opened by its raw name, while the stored filename is
    // the repaired form and no longer matches the name on disk.
    const std::string odd = Sub("na\xffme.txt");
    cvtest::WriteFile(odd, "x");
    ASSERT_TRUE(m_list.AddTextFile(odd));
    EXPECT_EQ(Last().filename, "na\xef\xbf\xbdme.txt");
}
