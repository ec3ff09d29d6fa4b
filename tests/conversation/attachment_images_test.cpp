/*
 * Checks how pending images are saved to disk and put into a chat request. The tests fill the
 * pending list directly. For saving, BuildAttachmentInfos makes a vector with one entry per item,
 * and SaveImagesToDisk writes each stored path back into it, so the vector has to be rebuilt
 * whenever the list changes. For sending, InjectImagesIntoRequest takes a JSON body and returns a
 * new one, or the same text when it cannot or need not change it. Refusals are checked through the
 * captured log lines.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "conversation/base64_text.h"
#include "conversation/pending_attachments.h"
#include "tests/conversation/capture_logger.h"
#include "tests/conversation/python_json.h"
#include "tests/support/temp_home.h"

namespace {

// The payload is Base64 while the size counts the raw bytes, so "one" is stored as four characters
// with a size of 3.
PendingAttachment Image(const std::string& name, const std::string& bytes) {
    return {PendingAttachmentKind::Image, EncodeBase64(bytes), name, static_cast<int64_t>(bytes.size()), ""};
}

// m_log is declared before m_list and so is destroyed after it; the list holds the logger taken
// from m_log.
class AttachmentImagesTest : public ::testing::Test {
protected:
    void SetUp() override { m_list.m_logger = m_log.Get(); }
    cvtest::TempDir m_dir;
    cvtest::CaptureLogger m_log{"cvtest.images"};
    PendingAttachments m_list;
};

}  // namespace

TEST_F(AttachmentImagesTest, StoredNamesNeverCollideOrOverwrite) {
    const std::string dir = m_dir.Sub("conv/attachments");
    // Repeated names cover a plain extension, no extension and two dots. The PDF in the middle
    // checks that other kinds keep their position, and the blank name has nothing usable in it.
    m_list.m_items = {Image("photo.png", "one"),   Image("photo.png", "two"),
                      Image("photo.png", "three"), {PendingAttachmentKind::Pdf, "doc.pdf", "doc.pdf", 3, ""},
                      Image("scan", "s1"),         Image("scan", "s2"),
                      Image("a.b.png", "ab1"),     Image("a.b.png", "ab2"),
                      Image(" ", "dots")};
    std::vector<AttachmentInfo> infos = m_list.BuildAttachmentInfos();
    ASSERT_TRUE(m_list.SaveImagesToDisk(dir, "attachments", 4, infos));
    // Each name starts with the message index, 4. A counter goes before the last extension, so
    // "a.b.png" becomes "a.b_2.png", or at the end when there is none. The PDF's path stays empty
    // and a blank name becomes "image".
    const char* const kExpected[] = {"attachments/4_photo.png",   "attachments/4_photo_2.png",
                                     "attachments/4_photo_3.png", "",
                                     "attachments/4_scan",        "attachments/4_scan_2",
                                     "attachments/4_a.b.png",     "attachments/4_a.b_2.png",
                                     "attachments/4_image"};
    for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i].storagePath, kExpected[i]) << i;
    // The files land in dir, which the save creates, while storagePath carries the relative prefix
    // from the second argument.
    EXPECT_EQ(cvtest::ReadFile(dir + "/4_photo_2.png"), "two");
    EXPECT_EQ(cvtest::ReadFile(dir + "/4_image"), "dots");
    EXPECT_EQ(m_log.Lines().front(), "Image persisted: " + dir + "/4_photo.png (3 bytes)");

    // The same message index again: files on disk take the next free names.
    m_list.m_items = {Image("photo.png", "new")};
    infos = m_list.BuildAttachmentInfos();
    ASSERT_TRUE(m_list.SaveImagesToDisk(dir, "attachments", 4, infos));
    // 4_photo.png, _2 and _3 exist from the first save, so the counter runs on to 4 and the old
    // contents stay as they were.
    EXPECT_EQ(infos[0].storagePath, "attachments/4_photo_4.png");
    EXPECT_EQ(cvtest::ReadFile(dir + "/4_photo.png"), "one");
    EXPECT_EQ(cvtest::ReadFile(dir + "/4_photo_4.png"), "new");
}

TEST_F(AttachmentImagesTest, RefusalsAndFailures) {
    m_list.m_items = {Image("a.png", "x"), Image("b.png", "y")};
    // One entry for two images: the size mismatch is refused before the directory is created, so
    // nothing is left behind.
    std::vector<AttachmentInfo> shortList(1);
    EXPECT_FALSE(m_list.SaveImagesToDisk(m_dir.Sub("att"), "attachments", 0, shortList));
    EXPECT_EQ(m_log.Lines().back(),
              "SaveImagesToDisk: AttachmentInfo vector is not index-parallel with pending attachments");
    EXPECT_FALSE(cvtest::Exists(m_dir.Sub("att")));

    // A regular file stands where a parent directory is needed, so creating the directory must
    // fail.
    cvtest::WriteFile(m_dir.Sub("file"), "x");
    std::vector<AttachmentInfo> infos = m_list.BuildAttachmentInfos();
    EXPECT_FALSE(m_list.SaveImagesToDisk(m_dir.Sub("file/att"), "attachments", 0, infos));
    EXPECT_EQ(m_log.Lines().back(), "Cannot create attachment directory: " + m_dir.Sub("file/att"));

    // A broken Base64 text fails that image only, and leaves no file.
    m_list.m_items = {{PendingAttachmentKind::Image, "@@not base64@@", "bad.png", 5, ""},
                      Image("good.png", "ok")};
    infos = m_list.BuildAttachmentInfos();
    // False means that at least one image failed, not that none was saved. The caller has to look
    // at each storagePath: empty for the broken image, filled for the good one.
    EXPECT_FALSE(m_list.SaveImagesToDisk(m_dir.Sub("att"), "attachments", 1, infos));
    EXPECT_EQ(infos[0].storagePath, "");
    EXPECT_EQ(infos[1].storagePath, "attachments/1_good.png");
    EXPECT_FALSE(cvtest::Exists(m_dir.Sub("att/1_bad.png")));
}

TEST_F(AttachmentImagesTest, InjectionIntoTheLastUserMessage) {
    // The user message is followed by an assistant message, so the target must be found by role
    // and not by taking the last entry.
    const std::string body =
        R"({"messages":[{"content":"sys","role":"system"},{"content":"Hi","role":"user"},)"
        R"({"content":"","role":"assistant"}],"model":"m","stream":true})";
    EXPECT_EQ(m_list.InjectImagesIntoRequest(body), body);  // no image pending: not even parsed
    EXPECT_EQ(m_list.InjectImagesIntoRequest("not json"), "not json");
    // The JPEG bytes are split into two literals because a hex escape takes every hex digit after
    // it, and the "2" would become part of "\xff".
    m_list.m_items = {Image("one.png", "\x89PNG1"),
                      {PendingAttachmentKind::Text, "t", "t.txt", 1, ""},
                      Image("two.jpg",
                            "\xff\xd8\xff"
                            "2")};
    const std::string injected = m_list.InjectImagesIntoRequest(body);
    // The string content becomes an array: the images in list order, then the typed text as the
    // last part. The pending text file adds nothing here, and the other messages and fields stay
    // as they were.
    EXPECT_EQ(injected, R"({"messages":[{"content":"sys","role":"system"},{"content":[{"image_url":{"url":)"
                        R"("data:image/png;base64,)" +
                            EncodeBase64("\x89PNG1") +
                            R"("},"type":"image_url"},{"image_url":{"url":"data:image/jpeg;base64,)" +
                            EncodeBase64("\xff\xd8\xff"
                                         "2") +
                            R"("},"type":"image_url"},{"text":"Hi","type":"text"}],"role":"user"},)"
                            R"({"content":"","role":"assistant"}],"model":"m","stream":true})");
    EXPECT_TRUE(cvtest::PythonJsonParses(injected));

    m_log.ClearLines();
    // The pending images are still set, so this body does get parsed; when that fails, the caller
    // gets its own text back.
    EXPECT_EQ(m_list.InjectImagesIntoRequest("{\"messages\":[}"), "{\"messages\":[}");
    ASSERT_FALSE(m_log.Lines().empty());
    // rfind from position 0 tests for a prefix, which leaves the byte offset after it open.
    EXPECT_EQ(m_log.Lines().back().rfind("Failed to inject images: Invalid JSON at byte", 0), 0u);
    const std::string structured = R"({"messages":[{"content":[{"text":"x","type":"text"}],"role":"user"}]})";
    // Content that is already an array is left alone, so the pending images are not added to it.
    EXPECT_EQ(m_list.InjectImagesIntoRequest(structured), structured);
    EXPECT_EQ(m_log.Lines().back(),
              "InjectImagesIntoRequest: content already structured (carrier projection); skipping");
    const std::string nullContent = R"({"messages":[{"content":null,"role":"user"}]})";
    EXPECT_EQ(m_list.InjectImagesIntoRequest(nullContent), nullContent);
    EXPECT_EQ(m_log.Lines().back(),
              "InjectImagesIntoRequest: user message has no content; skipping injection");
    // No messages, no user message, and a top-level value that is not an object: with no place for
    // the images, each body comes back unchanged.
    for (const char* same :
         {R"({"messages":[]})", R"({"messages":[{"content":"a","role":"assistant"}]})", "[1]"})
        EXPECT_EQ(m_list.InjectImagesIntoRequest(same), same);
}
