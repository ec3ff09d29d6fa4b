/*
 * Builds chat request bodies from a history with attached or tool-made pictures and checks which
 * of them go out as base64 data URLs, in what form, and which are withheld. The fixture gives each
 * test a conversation folder on disk and empties the shared folder and picture caches before and
 * after it. Tests append messages, call Body, and take the result apart with DataUrls and Decoded.
 * The last two tests go below the history and call the picture cache and the URL encoder directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/base64_text.h"
#include "conversation/chat_history.h"
#include "conversation/json_text.h"
#include "conversation/request_images.h"
#include "tests/conversation/python_json.h"
#include "tests/support/temp_home.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// Starts with the eight-byte PNG signature, which is enough for the content check, then fills up
// to size with a pattern that depends on the seed. For seed 1 the first filler byte is 31 + 8 * 7
// = 87. Different small seeds give different bytes, so a decoded URL shows which picture it came
// from.
std::string PngBytes(int seed, size_t size = 64) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    while (bytes.size() < size) bytes.push_back(static_cast<char>((seed * 31 + bytes.size() * 7) & 0xFF));
    return bytes;
}

// The data URLs of a body, in order.
std::vector<std::string> DataUrls(const std::string& body) {
    std::vector<std::string> urls;
    // The search includes the opening quote, so at + 1 is where the URL starts. It ends at the
    // next quote, which works because base64 text holds none.
    for (size_t at = body.find("\"data:"); at != std::string::npos; at = body.find("\"data:", at + 1))
        urls.push_back(body.substr(at + 1, body.find('"', at + 1) - at - 1));
    return urls;
}

std::string Decoded(const std::string& url) {
    std::string bytes;
    // The result is ignored here: a failed decode shows up when the caller compares the bytes.
    DecodeBase64(url.substr(url.find(',') + 1), bytes);
    return bytes;
}

class RequestImagesTest : public ::testing::Test {
protected:
    // Both caches outlive a single test, so they are emptied first. The history needs its file
    // path before the folder can be created, because the folder is looked up by that path.
    void SetUp() override {
        ClearConversationFolderCache();
        ClearImageCache();
        m_history.SetFilePath(m_home.Sub("conv/chat_0000f00d.json"));
        ASSERT_TRUE(GetOrCreateConversationFolder(m_history.GetFilePath(), "pictures"));
        m_folder = GetConversationFolder(m_history.GetFilePath());
        cvtest::MakeDirs(m_folder + "/attachments");
    }
    void TearDown() override {
        ClearConversationFolderCache();
        ClearImageCache();
    }

    // Empty bytes write no file but still return a record that points at one, which is how a test
    // gets a missing picture.
    AttachmentInfo Stored(const std::string& name, const std::string& bytes) {
        if (!bytes.empty()) cvtest::WriteFile(m_folder + "/attachments/" + name, bytes);
        return {AttachmentKind::Image, name, "image/png", static_cast<int64_t>(bytes.size()),
                "attachments/" + name};
    }

    // Only the tool protocol varies between tests: native tool messages when true, results inside
    // the text when false.
    std::string Body(bool native = false) {
        return m_history.BuildChatRequestJson("m", false, "", 0, "", native, true, false);
    }

    // Declared before the history, so the temporary home is created first and removed last.
    cvtest::TempHome m_home;
    ChatHistory m_history;
    std::string m_folder;
};

}  // namespace

TEST_F(RequestImagesTest, AttachedPicturesOfTheNewestMessage) {
    // Ten attachments in all: one missing, then nine that load. With a limit of eight, p0 to p7
    // are sent and p8 is left out.
    std::vector<AttachmentInfo> infos = {Stored("gone.png", "")};
    for (int i = 0; i < 9; ++i) infos.push_back(Stored("p" + std::to_string(i) + ".png", PngBytes(i)));
    m_history.AppendUserMessage("What is on these?", "", infos);
    const std::string body = Body();
    EXPECT_TRUE(cvtest::PythonJsonParses(body));
    EXPECT_TRUE(m_history.LastRequestHasAttachmentImages());
    const std::vector<std::string> urls = DataUrls(body);
    ASSERT_EQ(urls.size(), 8u);  // the missing picture does not use up one of the eight
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(urls[i].rfind("data:image/png;base64,", 0), 0u);
        EXPECT_EQ(Decoded(urls[i]), PngBytes(i)) << i;
    }
    // The comma before the text part shows that the pictures come first and the typed text last.
    EXPECT_NE(body.find(R"(,{"text":"What is on these?","type":"text"}],"role":"user"})"), std::string::npos);
    EXPECT_EQ(m_history.GetLastRequestBreakdown().imageCount, 8);
    // The figure counts the length of the URLs, not of the files. A 64-byte picture becomes 88
    // base64 characters plus a 22-character prefix, so 110 each and 880 for eight.
    EXPECT_EQ(m_history.GetLastRequestBreakdown().imageBytes, [&] {
        uint64_t n = 0;
        for (const auto& u : urls) n += u.size();
        return n;
    }());

    // A picture without text gets image parts only; an older message never
    // sends its pictures again.
    m_history.AppendUserMessage("", "", {Stored("q.png", PngBytes(42))});
    const std::string next = Body();
    ASSERT_EQ(DataUrls(next).size(), 1u);
    EXPECT_EQ(Decoded(DataUrls(next)[0]), PngBytes(42));
    // Without its pictures the older message goes back to a plain string as content, not an array
    // with one text part.
    EXPECT_NE(next.find(R"({"content":"What is on these?","role":"user"})"), std::string::npos);
    EXPECT_NE(next.find(R"({"content":[{"image_url":{"url":"data:image/png;base64,)"), std::string::npos);
    EXPECT_EQ(next.find(R"("text":"")"), std::string::npos);
}

// Seven stored paths that must give no picture: parent steps, an absolute path, a link that leads
// outside, a file beside the attachments folder, and a text file with a picture's name. The
// message itself still goes out as plain text.
TEST_F(RequestImagesTest, StoredPathsCannotLeaveTheAttachmentsFolder) {
    cvtest::WriteFile(m_home.Sub("secret.png"), PngBytes(7));
    cvtest::WriteFile(m_folder + "/inside.png", PngBytes(8));  // in the folder, not under attachments
    cvtest::WriteFile(m_folder + "/attachments/notes.png", "plain text, not a picture");
    // The link's target holds valid PNG bytes, so a refusal can only come from where the link
    // leads.
    ASSERT_EQ(::symlink(m_home.Sub("secret.png").c_str(), (m_folder + "/attachments/link.png").c_str()), 0);
    std::vector<AttachmentInfo> infos;
    // All of these are recorded as image/png, so neither the recorded type nor the file extension
    // is enough to get notes.png sent.
    for (const std::string& path : std::vector<std::string>{
             "../../secret.png", m_home.Sub("secret.png"), "attachments/../../../secret.png",
             "attachments/link.png", "inside.png", "attachments/notes.png", "attachments/./../inside.png"})
        infos.push_back({AttachmentKind::Image, "x.png", "image/png", 1, path});
    m_history.AppendUserMessage("look", "", infos);
    const std::string body = Body();
    EXPECT_TRUE(DataUrls(body).empty()) << body;
    EXPECT_FALSE(m_history.LastRequestHasAttachmentImages());
    EXPECT_NE(body.find(R"({"content":"look","role":"user"})"), std::string::npos);
    EXPECT_EQ(ResolveAttachmentImagePath(m_folder, "attachments/link.png"), "");
    // The counterpart: an ordinary file in the same folder does resolve, so the empty result above
    // is not just a resolver that refuses everything.
    cvtest::WriteFile(m_folder + "/attachments/ok.png", PngBytes(9));
    EXPECT_NE(ResolveAttachmentImagePath(m_folder, "attachments/ok.png"), "");
}

// One turn with three tool results of 3, 4 and 3 pictures, built once and then sent in both
// protocols. It covers the picture budget, the placeholder text, the numbering and the end of the
// turn.
TEST_F(RequestImagesTest, ToolPicturesOfTheTurnInBothProtocols) {
    const std::string wd = m_folder + "/Workspace";
    cvtest::MakeDirs(wd);
    // Tool pictures are read from allowed folders, and this makes the workspace one of them.
    m_history.SetActiveWorkingDirectory(wd);
    auto shot = [&](const std::string& name, int seed) {
        cvtest::WriteFile(wd + "/" + name, PngBytes(seed));
        return ToolImageRef{wd + "/" + name, ""};
    };
    m_history.AppendUserMessage("show me", "", {});
    for (int r = 0; r < 3; ++r) {
        const std::string id = "v" + std::to_string(r);
        m_history.AppendAssistantMessage("", "m");
        m_history.AppendAssistantToolCalls(R"([{"id":")" + id +
                                           R"(","function":{"name":"view_image","arguments":""}}])");
        std::vector<ToolImageRef> refs;
        const int n = r == 1 ? 4 : 3;
        // Names and seeds follow round and position: s12.png is the third picture of the second
        // result and has seed 12.
        for (int k = 0; k < n; ++k)
            refs.push_back(shot("s" + std::to_string(r) + std::to_string(k) + ".png", r * 10 + k));
        // The second reference of the newest result now points at a file that does not exist, so
        // its label must say so while the third keeps its number.
        if (r == 2) refs[1] = {wd + "/missing.png", "image/png"};
        m_history.AppendToolResult(id, "[tool: view_image]\n> /view_image", refs);
        if (r == 2) {  // an entry with an empty path, as a file may hold one, keeps its number
            // The array belongs to the stored message, so changing it here changes the history
            // that the next Body call reads.
            Array::Ptr images = m_history.GetMessages().back()->getArray("tool_images");
            images->set(0, Object::Ptr(new Object()));
            images->getObject(0)->set("path", std::string());
        }
    }
    // Native: the oldest result (3 pictures) no longer fits after 4 + 3.
    const std::string native = Body(true);
    EXPECT_TRUE(cvtest::PythonJsonParses(native));
    // The dropped result keeps its own text and its call id, so the call still has an answer; a
    // note after it tells the model how to get the pictures back.
    EXPECT_NE(
        native.find(
            R"({"content":"[tool: view_image]\n> /view_image\n\n[The images from this view_image call are )"
            R"(no longer attached to the conversation. Call view_image again if you need to look at )"
            R"(them.]","role":"tool","tool_call_id":"v0"})"),
        std::string::npos);
    // In the native protocol the tool message holds text only, so the pictures follow in a
    // separate message that says where they come from.
    const size_t carrier =
        native.find(R"({"content":[{"text":"[view_image output] These are the images requested by )"
                    R"(the view_image tool call above. This message was generated by Corvantis, not )"
                    R"(typed by the user.","type":"text"},{"text":"Image 1: s10.png","type":"text"})");
    ASSERT_NE(carrier, std::string::npos) << native;
    // Each batch of results is followed by one carrier message.
    EXPECT_GT(carrier, native.find(R"("tool_call_id":"v1")"));
    EXPECT_LT(carrier, native.find(R"("tool_call_id":"v2")"));
    // The x delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    EXPECT_NE(
        native.find(
            R"x({"text":"Image 2: missing.png (could not be loaded -- the file was moved or deleted)",)x"
            R"("type":"text"},{"text":"Image 3: s22.png","type":"text"})"),
        std::string::npos);
    EXPECT_GT(native.find("Image 2: missing.png"), native.find(R"("tool_call_id":"v2")"));
    EXPECT_EQ(DataUrls(native).size(), 5u);  // 4 + the one that loads of the newest

    // In-text protocol: each result carries its own parts.
    const std::string text = Body(false);
    // The result message itself becomes an array here: its text first, then a label and a picture
    // in turn. No carrier is needed.
    EXPECT_NE(text.find(R"({"content":[{"text":"[tool: view_image]\n> /view_image","type":"text"},)"
                        R"({"text":"Image 1: s10.png","type":"text"},{"image_url")"),
              std::string::npos);
    EXPECT_EQ(text.find("[view_image output]"), std::string::npos);
    EXPECT_EQ(DataUrls(text).size(), 5u);

    // A new typed message ends the turn: the pictures are not sent again.
    m_history.AppendAssistantMessage("Here they are.", "m");
    m_history.AppendUserMessage("thanks", "", {});
    EXPECT_TRUE(DataUrls(Body(true)).empty());
}

// The same history is built twice, before and after a folder is granted. Permission is therefore
// checked when the request is built, not when the result is appended.
TEST_F(RequestImagesTest, ToolPicturesOutsideTheAllowedFoldersAreNotRead) {
    cvtest::TempDir elsewhere;
    cvtest::WriteFile(elsewhere.Sub("private.png"), PngBytes(3));
    m_history.AppendUserMessage("see", "", {});
    m_history.AppendToolResult("", "[tool: view_image]\n> /view_image",
                               {{elsewhere.Sub("private.png"), ""}, {"relative.png", ""}});
    std::string body = Body();
    EXPECT_TRUE(DataUrls(body).empty());
    // Nothing loaded: the result goes out as plain text.
    EXPECT_NE(body.find(R"({"content":"[tool: view_image]\n> /view_image","role":"user"})"),
              std::string::npos);

    m_history.AddGrantedWriteRoot(elsewhere.Path());
    body = Body();
    // Only the absolute path gains from the grant; the relative one still gives no URL.
    ASSERT_EQ(DataUrls(body).size(), 1u);
    EXPECT_EQ(Decoded(DataUrls(body)[0]), PngBytes(3));
}

TEST_F(RequestImagesTest, CacheIsBoundedAndEvictsTheOldest) {
    // URL lengths of about 48 MiB and 30 MiB: the second evicts the first.
    const std::string big = m_home.Sub("big.png"), second = m_home.Sub("second.png"),
                      small = m_home.Sub("small.png");
    // 36 MiB encode to exactly 48 MiB of base64, and the prefix takes the URL just past that. The
    // second file has 22.5 MiB and encodes to 30 MiB. Each fits the limit alone, but not both
    // together.
    cvtest::WriteFile(big, PngBytes(1, 36u << 20));
    cvtest::WriteFile(second, PngBytes(2, 22u << 20 | 512u << 10));
    cvtest::WriteFile(small, PngBytes(3));
    const std::string smallUrl = GetCachedImageDataUrl(small, "");
    EXPECT_EQ(smallUrl.rfind("data:image/png;base64,", 0), 0u);
    EXPECT_GT(GetCachedImageDataUrl(big, "image/png").size(), 48u << 20);
    // Without this hit the small picture would be the oldest entry and go first when room is made
    // for the second file.
    EXPECT_EQ(GetCachedImageDataUrl(small, "").size(), smallUrl.size());  // a hit makes it the newest
    EXPECT_FALSE(GetCachedImageDataUrl(second, "image/png").empty());
    EXPECT_FALSE(ImageCacheHolds(big));
    EXPECT_TRUE(ImageCacheHolds(second));
    EXPECT_TRUE(ImageCacheHolds(small));
    EXPECT_LE(GetImageCacheStats().totalBytes, kImageCacheLimitBytes);

    // A changed file or another MIME type is encoded again.
    cvtest::WriteFile(small, PngBytes(4, 80));
    EXPECT_EQ(Decoded(GetCachedImageDataUrl(small, "")), PngBytes(4, 80));
    EXPECT_EQ(GetCachedImageDataUrl(small, "image/x-test").rfind("data:image/x-test;base64,", 0), 0u);
    EXPECT_EQ(GetImageCacheStats().m_entries, 2u);

    // A URL over the limit is returned but not kept.
    const std::string huge = m_home.Sub("huge.png");
    // 50 MiB encode to about 66.7 MiB, more than the whole limit. The check on the second file
    // below shows that such a URL does not push out what is already kept.
    cvtest::WriteFile(huge, PngBytes(5, 50u << 20));
    EXPECT_GT(GetCachedImageDataUrl(huge, "").size(), kImageCacheLimitBytes);
    EXPECT_FALSE(ImageCacheHolds(huge));
    EXPECT_TRUE(ImageCacheHolds(second));
}

// The decision rests on the leading bytes: the files are named f0, f1 and so on, with no extension
// to go by. WEBP and WAVE both start with RIFF, so the four letters after the length have to be
// compared too.
TEST(ImageDataUrl, OnlyPictureBytesAreEncoded) {
    cvtest::TempDir dir;
    // The two RIFF rows give their length because they contain zero bytes; built from the bare
    // literal, the string would end after five bytes.
    const struct {
        std::string bytes;
        bool image;
    } kRows[] = {{"\x89PNG\r\n\x1a\nrest", true},
                 {"\xff\xd8\xff\xe0jpeg", true},
                 {"GIF89a...", true},
                 {"GIF87a...", true},
                 {"BM bitmap", true},
                 {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
                 {std::string("RIFF\x10\0\0\0WAVE", 12), false},
                 {"#!/bin/sh\n", false},
                 {"", false}};
    int i = 0;
    for (const auto& row : kRows) {
        const std::string path = dir.Sub("f" + std::to_string(i++));
        cvtest::WriteFile(path, row.bytes);
        const std::string url = MakeImageDataUrl(path, "");
        EXPECT_EQ(!url.empty(), row.image) << row.bytes;
        if (row.image) {
            EXPECT_EQ(Decoded(url), row.bytes);
        }
    }
    // A missing file gives the same empty answer as one that is not a picture.
    EXPECT_EQ(MakeImageDataUrl(dir.Sub("missing"), ""), "");
}
