/*
 * Pins how a path becomes a route, how a route and the caller's callbacks become an import item,
 * and which notice a macro document gets. The paths are plain strings that the tests never create
 * on disk. No window is opened either, so these rules are checked apart from the drop handling
 * that uses them.
 */
#include <gtest/gtest.h>

#include "frame/drop_routing.h"

TEST(DropRouting, FirstMatchingTypeDecides) {
    const std::pair<const char*, FileRoute> table[] = {
        {"/d/a.pdf", FileRoute::Pdf},
        {"/d/A.PDF", FileRoute::Pdf},
        {"/d/b.xlsx", FileRoute::Spreadsheet},
        {"/d/c.docx", FileRoute::WordDocument},
        {"/d/m.docm", FileRoute::MacroWordDocument},
        {"/d/M.DOCM", FileRoute::MacroWordDocument},
        {"/d/e.csv", FileRoute::Csv},
        {"/d/f.zip", FileRoute::Zip},
        {"/d/g.PNG", FileRoute::Image},
        {"/d/h.webp", FileRoute::Image},
        {"/d/i.txt", FileRoute::Text},
        {"/d/.env", FileRoute::Text},
        {"/d/j.exe", FileRoute::None},
        {"/d/noext", FileRoute::None},
    };
    // The flag set to true admits the macro route; the check after the loop repeats the .docm path
    // with false.
    for (const auto& [path, route] : table) EXPECT_EQ(RouteForFile(path, true), route) << path;
    // The picker has no macro row: a .docm is simply unsupported there.
    EXPECT_EQ(RouteForFile("/d/m.docm", false), FileRoute::None);
}

TEST(DropRouting, ImportKindsCarryTheirLimitsAndHandlers) {
    DropImporter::Callbacks callbacks;
    int hits = 0;
    // The counter shows that the item calls this very callback, and calls it once.
    callbacks.importZip = [&hits](const std::string&, const std::string&) { return ++hits > 0; };
    const DropImportItem zip = DropImportItemFor(FileRoute::Zip, callbacks);
    EXPECT_EQ(zip.extension, "zip");
    EXPECT_EQ(zip.label, "ZIP");
    EXPECT_EQ(zip.icon, "\xF0\x9F\x93\xA6");
    // 100 * 1024 * 1024 bytes; the text limit further down is 64 * 1024 * 1024.
    EXPECT_EQ(zip.maxBytes, 104857600u);
    ASSERT_TRUE(zip.onImported);
    EXPECT_TRUE(zip.onImported("a", "b"));
    EXPECT_EQ(hits, 1);

    const DropImportItem text = DropImportItemFor(FileRoute::Text, callbacks);
    EXPECT_EQ(text.extension, "");
    EXPECT_EQ(text.label, "Text file");
    EXPECT_EQ(text.maxBytes, 67108864u);
    // The callbacks hold no text handler, so the item's function stays empty and a caller must
    // test it before calling.
    EXPECT_FALSE(text.onImported);
    EXPECT_EQ(DropImportItemFor(FileRoute::WordDocument, callbacks).label, "Word Document");
    EXPECT_EQ(DropImportItemFor(FileRoute::Spreadsheet, callbacks).icon, "\xF0\x9F\x93\x8A");
}

TEST(DropRouting, MacroNoticeNamesTheFileOnly) {
    const std::string notice = MacroDocumentNotice("/home/u/Docs/Budget.DOCM");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(
        notice.rfind("\xF0\x9F\x93\x84 Word Document (.docm)  \xC2\xB7  not auto-attached\n> Budget.DOCM\n\n"
                     "Macro-enabled .docm files can contain executable VBA macros, so Corvantis does not",
                     0),
        0u);
    EXPECT_NE(notice.find("save it as .docx and try again."), std::string::npos);
}
