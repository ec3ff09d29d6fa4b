// view_image against real picture files made by ImageMagick: what is
// attached, in which order, what is skipped and why, and that the pixels the
// report promises can really be sent.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/request_images.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_format.h"
#include "tools/files/view_image_tool.h"

namespace {

using Images = std::vector<std::pair<std::string, std::string>>;

// The call runs while the program's globals are initialised, so its effect is in place before any
// test body starts.
const bool kCatalogInstalled = InstallToolCatalog();

// Runs ImageMagick; the fixtures are real files of each format.
void Convert(const std::string& source, const std::string& target) {
    // The source is one of ImageMagick's plain colours, such as "xc:red". A target like
    // "png:/d/red.png" names the format before the path, so the bytes do not depend on the file's
    // ending. The single quotes keep a path with blanks together as one shell word.
    const std::string command = "convert -size 6x4 " + source + " '" + target + "' 2>/dev/null";
    // ASSERT leaves only this function. The caller goes on, and the failure is recorded with the
    // command that caused it.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Fills up with zero bytes behind the head. The first bytes stay as they were, so a padded PNG is
// still recognised as one.
std::string Padded(const std::string& head, size_t size) {
    std::string bytes = head;
    bytes.resize(size, '\0');
    return bytes;
}

// A missing file counts as 0 bytes, and for a link the size is that of its target.
uint64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

ToolInvocation Call(const std::string& args) {
    ToolInvocation call;
    call.name = "view_image";
    call.args = args;
    call.valid = true;
    return call;
}

// The pictures belong to the whole suite and are shared through s_dir, while the context is new
// for each test. Tests may only read the folder: a file added or changed by one of them would show
// up in the listings of the others.
class ViewImageTest : public ::testing::Test {
protected:
    // One set of pictures for the whole suite: ImageMagick is slow to start.
    static void SetUpTestSuite() {
        s_dir = new cvtest::TempDir();
        const std::string d = s_dir->Path();
        for (const char* sub : {"/nine/deeper", "/subs_only/one", "/subs_only/two"})
            cvtest::MakeDirs(d + sub);
        Convert("xc:red", "png:" + d + "/red.png");
        Convert("xc:blue", "jpg:" + d + "/photo.jpg");
        Convert("xc:green", "gif:" + d + "/anim.gif");
        Convert("xc:white", "bmp:" + d + "/pic.bmp");
        Convert("xc:black", "webp:" + d + "/pic.webp");
        // A GIF under a PNG name: the ending lets it in and the bytes decide its type.
        cvtest::WriteFile(d + "/gif_in.png", cvtest::ReadFile(d + "/anim.gif"));
        // The opposite case, an accepted ending over bytes that are no picture.
        cvtest::WriteFile(d + "/text.jpg", "just some words, not a picture\n");
        cvtest::WriteFile(d + "/empty.jpg", "");
        cvtest::WriteFile(d + "/notes.txt", "notes\n");
        const std::string png = cvtest::ReadFile(d + "/red.png");
        // One file exactly at the limit and one a single byte over it, both with a valid PNG head,
        // so that nothing but the size tells them apart.
        cvtest::WriteFile(d + "/exact.png", Padded(png, kViewImageMaxBytes));
        cvtest::WriteFile(d + "/over.png", Padded(png, kViewImageMaxBytes + 1));
        // Nine pictures whose case-insensitive order differs from byte order.
        const char* nine[] = {"B.png", "a.jpg", "C.gif", "d.bmp", "E.webp",
                              "f.png", "G.jpg", "h.png", "i.png"};
        for (const char* name : nine) {
            // The ending doubles as ImageMagick's format prefix: "E.webp" gives "webp", and the
            // target becomes "webp:" and the path.
            const std::string ext = std::string(name).substr(std::string(name).rfind('.') + 1);
            Convert("xc:gray", ext + ":" + d + "/nine/" + name);
        }
        cvtest::WriteFile(d + "/nine/readme.txt", "not a picture\n");
        // Pictures one level further down. They must not appear when "nine" or "subs_only" is
        // named, because a folder is not searched recursively.
        Convert("xc:red", "png:" + d + "/nine/deeper/j.png");
        Convert("xc:red", "png:" + d + "/subs_only/one/x.png");
        Convert("xc:red", "png:" + d + "/subs_only/two/y.png");
    }
    static void TearDownTestSuite() {
        // The folder outlives every single test, so it is released here and not by a test's own
        // destructor.
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override { context.workingDir = s_dir->Path(); }

    static std::string P(const std::string& rel) { return s_dir->Path() + "/" + rel; }

    // Expects the status Completed even when nothing could be attached. Such a failure is told
    // through the error and the "failed" chip of the result, so the tests look there.
    ToolRunResult Run(const std::string& args) {
        const DispatchOutcome outcome = ExecuteViewImageTool(Call(args), context, DispatchDeps());
        EXPECT_EQ(outcome.status, DispatchStatus::Completed);
        return outcome.result;
    }

    static cvtest::TempDir* s_dir;
    ToolContext context;
};

cvtest::TempDir* ViewImageTest::s_dir = nullptr;

TEST(ViewImageArgs, SplittingQuotesAndSemicolons) {
    // A semicolon separates paths only when the text has no line break at all. A single one at the
    // very end is enough to make "a.png;b.png" one path. Blanks around a line and a matching pair
    // of quotes are removed, a mismatched pair stays, and entries left empty vanish. Duplicates
    // are kept at this stage; they are dropped later, when files are attached.
    const struct {
        const char* args;
        std::vector<std::string> paths;
    } cases[] = {
        {"a.png;b.png", {"a.png", "b.png"}},
        {"a.png;b.png\n", {"a.png;b.png"}},
        {"  x.png \r\n\r\n 'C:\\My Pics\\x.png' \n\"two words.png\"",
         {"x.png", "C:\\My Pics\\x.png", "two words.png"}},
        {"''\n\"\"\n  \n", {}},
        {"\"mismatched.png'", {"\"mismatched.png'"}},
        {"a.png\na.png", {"a.png", "a.png"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitViewImageArgs(c.args), c.paths) << c.args;
}

TEST(ViewImageArgs, ExtensionsAndValidation) {
    // Letter case does not matter, and a dot in a folder name does not disturb the ending of the
    // file.
    for (const char* yes : {"/p/a.PNG", "x.jpeg", "x.JPG", "y.gif", "z.bmp", "w.WebP", "my.pics/photo.png"})
        EXPECT_TRUE(IsSupportedImageExtension(yes)) << yes;
    // Only the ending of the last path part counts. In "/my.pics/photo" the dot belongs to the
    // folder, and "x.png.txt" is a text file.
    for (const char* no : {"", "photo", "/my.pics/photo", "x.tiff", "x.png.txt", "x.svg"})
        EXPECT_FALSE(IsSupportedImageExtension(no)) << no;

    std::string error;
    // Blanks and empty quotes are removed by the splitting, so this text is as empty as no
    // argument at all.
    EXPECT_FALSE(ValidateViewImageArgs(" \n '' \n", error));
    EXPECT_EQ(error,
              "view_image requires at least one image file or folder path (native: {\"paths\": "
              "[\"Extracted/photos/a.jpg\"]})");
    std::string lines;
    // Each entry ends with a line break, so adding one more name gives 33 entries, the first count
    // past the limit.
    for (int i = 0; i < 32; ++i) lines += "p" + std::to_string(i) + ".png\n";
    error.clear();
    EXPECT_TRUE(ValidateViewImageArgs(lines, error));
    // A successful check leaves the error text empty.
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(ValidateViewImageArgs(lines + "one-more.png", error));
    EXPECT_EQ(
        error,
        "view_image accepts at most 32 path entries per call (and attaches at most 8 images); split the "
        "request");
}

TEST(ViewImageArgs, TheTypeComesFromTheFirstBytesOnly) {
    // The WEBP row passes its length of 16 because the text holds zero bytes; without it the
    // string would end after "RIFF". The four bytes after "RIFF" are a size and may hold anything,
    // so the mark at bytes 8 to 11 decides: "WAVE" is another kind of RIFF file, and "WEB" is one
    // byte short.
    const struct {
        std::string head;
        const char* mime;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n rest", "image/png"},
        {"\x89PNG\r\n\x1a", ""},  // seven of the eight bytes
        {"\xff\xd8\xff", "image/jpeg"},
        {"GIF87a", "image/gif"},
        {"GIF89a....", "image/gif"},
        {"GIF88a", ""},
        {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"RIFF1234WEB", ""},
        {"RIFF1234WAVE", ""},
        {"BM", "image/bmp"},
        {"bm", ""},
        {"", ""},
        // Magic past the twelfth byte counts for nothing.
        {std::string(12, ' ') + "\x89PNG\r\n\x1a\n", ""},
    };
    // No file is opened here. The function sees only the bytes it is given, and an empty answer
    // means that the type is not known.
    for (const auto& c : cases) EXPECT_EQ(ImageMimeTypeOfHead(c.head), c.mime) << c.head;
}

TEST_F(ViewImageTest, OneImageIsReportedListedAndAttached) {
    const ToolRunResult result = Run("red.png");
    const uint64_t size = SizeOf(P("red.png"));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.title, "View Image");
    EXPECT_EQ(result.toolName, "view_image");
    EXPECT_EQ(result.commandEcho, "/view_image red.png");
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the body without fixing the rest.
    EXPECT_EQ(result.body.rfind("Queued 1 image for visual inspection. The pixels are attached", 0), 0u)
        << result.body;
    // The listing gives the name, the type, the size and then the full path, although the argument
    // was relative. The model can use that path in later calls.
    EXPECT_NE(
        result.body.find("\n  1. red.png  (image/png, " + FormatByteSize(size) + ")  " + P("red.png") + "\n"),
        std::string::npos)
        << result.body;
    EXPECT_EQ(result.chips, (std::vector<std::string>{"1 image", FormatByteSize(size)}));
    // The attachment carries the resolved path and the type found in the bytes.
    EXPECT_EQ(result.toolImages, (Images{{P("red.png"), "image/png"}}));
    ASSERT_EQ(result.presentedFiles.size(), 1u);
    EXPECT_EQ(result.presentedFiles[0].displayName, "red.png");
    EXPECT_EQ(result.presentedFiles[0].language, "image");
    EXPECT_EQ(result.presentedFiles[0].diskPath, P("red.png"));
    // The size in the card for the user is in bytes; only the texts round it.
    EXPECT_EQ(result.presentedFiles[0].sizeBytes, size);
}

TEST_F(ViewImageTest, MixedPathsGiveTheExactReport) {
    // Eleven entries: six are attached, four are skipped, and the red.png at the end repeats the
    // first and counts as neither. One path is absolute and is still listed by its short name.
    const std::string args = "red.png\nphoto.jpg\nanim.gif\n" + P("pic.bmp") +
                             "\npic.webp\ngif_in.png\ntext.jpg\nempty.jpg\n"
                             "missing.png\nnotes.txt\nred.png";
    const ToolRunResult result = Run(args);
    // The order of the arguments, with the type of gif_in.png taken from its bytes and not from
    // its name.
    const char* attached[][2] = {{"red.png", "image/png"},   {"photo.jpg", "image/jpeg"},
                                 {"anim.gif", "image/gif"},  {"pic.bmp", "image/bmp"},
                                 {"pic.webp", "image/webp"}, {"gif_in.png", "image/gif"}};
    Images images;
    uint64_t total = 0;
    std::string listing;
    int n = 0;
    // Builds the listing, the attachments and the total in one pass, so the three cannot drift
    // apart. The numbering starts at 1.
    for (const auto& a : attached) {
        const uint64_t size = SizeOf(P(a[0]));
        total += size;
        images.emplace_back(P(a[0]), a[1]);
        listing += "  " + std::to_string(++n) + ". " + a[0] + "  (" + a[1] + ", " + FormatByteSize(size) +
                   ")  " + P(a[0]) + "\n";
    }
    // The whole body is compared at once, so every sentence, blank line and reason is part of what
    // the model is shown. A change of wording in the tool has to be repeated here.
    const std::string expected =
        "Queued 6 images for visual inspection. The pixels are attached to the conversation immediately "
        "after this "
        "tool result, in this order:\n" +
        listing +
        "Look at the attached images and answer from what you actually see. If no image content is visible "
        "to "
        "you, the active model has no vision support -- say so plainly instead of guessing from filenames.\n"
        "\nSkipped:\n"
        "  - " +
        P("text.jpg") +
        " -- extension says image but the file contents are not a PNG/JPEG/GIF/BMP/WEBP image\n"
        "  - " +
        P("empty.jpg") +
        " -- file is empty\n"
        "  - " +
        P("missing.png") +
        " -- file not found\n"
        "  - " +
        P("notes.txt") + " -- not a supported image type (png, jpg/jpeg, gif, bmp, webp)\n";
    EXPECT_EQ(result.body, expected);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.toolImages, images);
    // The total covers the six attached files only; the skipped ones add nothing, not even
    // text.jpg with its bytes.
    EXPECT_EQ(result.chips, (std::vector<std::string>{"6 images", FormatByteSize(total), "4 skipped"}));
    EXPECT_EQ(result.presentedFiles.size(), 6u);
    // The echo joins the lines with "; " so that it stays on one line.
    EXPECT_EQ(result.commandEcho.rfind("/view_image red.png; photo.jpg; anim.gif; ", 0), 0u);
}

TEST_F(ViewImageTest, TheSizeLimitIsInclusive) {
    const ToolRunResult result = Run("exact.png\nover.png");
    EXPECT_EQ(result.toolImages, (Images{{P("exact.png"), "image/png"}}));
    // Both sizes read 20.00 MB because one byte disappears in the rounding. The comparison itself
    // is made in bytes.
    EXPECT_NE(result.body.find("  - " + P("over.png") +
                               " -- 20.00 MB exceeds the 20.00 MB per-image limit; downscale it first (for "
                               "example with Pillow in py) and view the smaller copy\n"),
              std::string::npos)
        << result.body;
    EXPECT_EQ(result.chips, (std::vector<std::string>{"1 image", "20.00 MB", "1 skipped"}));
}

TEST_F(ViewImageTest, AFolderOfNineAttachesEightInCaseInsensitiveOrder) {
    const ToolRunResult result = Run("nine");
    Images expected;
    uint64_t total = 0;
    // The ninth picture, i.png, is the one left out. Sorted by bytes, the upper-case names B, C, E
    // and G would all come before a.jpg.
    for (const char* name : {"a.jpg", "B.png", "C.gif", "d.bmp", "E.webp", "f.png", "G.jpg", "h.png"}) {
        // The type stays empty here because only the paths are compared in the loop; two types are
        // checked on their own below.
        expected.emplace_back(P("nine/") + name, "");
        total += SizeOf(P("nine/") + name);
    }
    ASSERT_EQ(result.toolImages.size(), expected.size()) << result.body << result.error;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(result.toolImages[i].first, expected[i].first);
    // Index 1 is B.png and index 4 is E.webp, so the types have followed the files through the
    // sorting.
    EXPECT_EQ(result.toolImages[1].second, "image/png");
    EXPECT_EQ(result.toolImages[4].second, "image/webp");
    EXPECT_NE(
        result.body.find("\n\n1 more image was not attached (limit 8 per call). Call view_image again with "
                         "the remaining files after describing these.\n"),
        std::string::npos)
        << result.body;
    // The text file and the subfolder are not looked at; nothing is skipped.
    EXPECT_EQ(result.body.find("Skipped:"), std::string::npos);
    // A picture beyond the limit is no skipped file: the chip says "capped", and the model is told
    // to call again.
    EXPECT_EQ(result.chips, (std::vector<std::string>{"8 images", FormatByteSize(total), "capped"}));

    // Once eight are queued, further files count as not attached, whatever they are.
    const ToolRunResult more = Run("nine\nnotes.txt\nmissing-but-image.png\nred.png");
    EXPECT_EQ(more.toolImages.size(), 8u);
    // The three are i.png from the folder, notes.txt and red.png. The text file would have been
    // skipped for its type, but with eight queued it is no longer looked at that closely.
    EXPECT_NE(more.body.find("\n\n3 more images were not attached (limit 8 per call)."), std::string::npos)
        << more.body;
    // A missing file is still reported as missing, because calling again for it would not help.
    EXPECT_NE(more.body.find("  - " + P("missing-but-image.png") + " -- file not found"), std::string::npos);
    // With both a limit reached and a file skipped, the count of skipped files comes last.
    EXPECT_EQ(more.chips.back(), "1 skipped");
}

TEST_F(ViewImageTest, NothingAttachedFailsWithTheReport) {
    const ToolRunResult result = Run("subs_only\ntext.jpg");
    // The reasons move into the error when nothing is attached, since the body stays empty. The
    // folder is named once with its own reason; the pictures in its subfolders are not mentioned.
    EXPECT_EQ(result.error,
              "view_image attached nothing.\n\nSkipped:\n  - " + P("subs_only") +
                  " -- directory contains no image files (it is not searched recursively; pass a subfolder)\n"
                  "  - " +
                  P("text.jpg") +
                  " -- extension says image but the file contents are not a PNG/JPEG/GIF/BMP/WEBP image\n");
    EXPECT_EQ(result.chips, std::vector<std::string>{"failed"});
    EXPECT_EQ(result.body, "");
    EXPECT_TRUE(result.toolImages.empty());
    EXPECT_TRUE(result.presentedFiles.empty());

    // Without any entry there is nothing to give a reason for, so the message has no list of
    // skipped files.
    const ToolRunResult none = Run("");
    EXPECT_EQ(none.error, "view_image found no image files to attach.");
    EXPECT_EQ(none.chips, std::vector<std::string>{"failed"});
}

TEST_F(ViewImageTest, ADuplicateIsAttachedOnceAndASemicolonListNamesTwo) {
    // There is no line break, so the semicolon separates. The second entry is the absolute form of
    // the first, which means that duplicates are found by the resolved path and not by the text.
    const ToolRunResult twice = Run("red.png;" + P("red.png"));
    EXPECT_EQ(twice.toolImages, (Images{{P("red.png"), "image/png"}}));
    // The repeat is dropped silently: it is no failure, and the picture is attached already.
    EXPECT_EQ(twice.body.find("Skipped:"), std::string::npos);
    // The echo still shows both entries as they were given.
    EXPECT_EQ(twice.commandEcho, "/view_image red.png; " + P("red.png"));

    // With a line break the semicolon belongs to the one path.
    const ToolRunResult one = Run("red.png;photo.jpg\n");
    EXPECT_TRUE(one.toolImages.empty());
    // The undivided text is looked up as one file name, and the reason quotes it whole.
    EXPECT_NE(one.error.find("  - " + P("red.png;photo.jpg") + " -- file not found"), std::string::npos)
        << one.error;
}

// The key and connection stores are never attached, whatever their bytes and
// however they are reached.
TEST(ViewImageStores, TheStoresAreRefusedOnEveryRoad) {
    cvtest::TempDir dir;
    const std::string data = dir.Sub("data"), work = dir.Sub("work");
    cvtest::MakeDirs(work + "/linked");
    // The stores here begin with the first bytes of real picture types. The check of the bytes
    // would let them through, so a refusal can come only from the guard.
    cvtest::WriteFile(data + "/secrets.json", "\x89PNG\r\n\x1a\n{\"openai\":\"sk-SECRET\"}");
    cvtest::WriteFile(data + "/secrets.json.20260101.bak", "GIF89a sk-BACKUP");
    cvtest::WriteFile(data + "/endpoints.json", "\xff\xd8\xff endpoints");
    cvtest::WriteFile(data + "/keys/secrets.key", "BM-KEYBYTES");
    // The links have picture endings, so the check of the ending does not stop them either.
    ASSERT_EQ(::symlink((data + "/keys/secrets.key").c_str(), (work + "/key.bmp").c_str()), 0);
    // These three lie in a folder that is passed by its own name, to show that files found by
    // listing a folder are checked like files named directly.
    ASSERT_EQ(::symlink((data + "/secrets.json").c_str(), (work + "/linked/s.png").c_str()), 0);
    ASSERT_EQ(::symlink((data + "/secrets.json.20260101.bak").c_str(), (work + "/linked/b.gif").c_str()), 0);
    // The hard link cannot be resolved to the store's path and has to be recognised as the same
    // file.
    ASSERT_EQ(::link((data + "/endpoints.json").c_str(), (work + "/linked/e.jpg").c_str()), 0);

    ToolContext context;
    context.workingDir = work;
    context.protectedStoreFiles = {data + "/secrets.json", data + "/endpoints.json"};
    context.protectedStoreFolders = {data + "/keys"};
    // Five entries lead to seven refusals: "linked" opens into its three files, while the store
    // folder "keys" is refused as a whole and its content is not listed.
    const DispatchOutcome outcome = ExecuteViewImageTool(
        Call("key.bmp\nlinked\n" + data + "/secrets.json\n" + data + "/keys\n" + data + "/keys/secrets.key"),
        context, DispatchDeps());
    const ToolRunResult& result = outcome.result;
    EXPECT_TRUE(result.toolImages.empty());
    EXPECT_TRUE(result.presentedFiles.empty());
    EXPECT_EQ(result.chips, std::vector<std::string>{"failed"});
    const std::string refused =
        " -- refused: it belongs to Corvantis's own key and connection stores, which tools never read\n";
    // Each refusal names the path that was used, not the store behind a link. The entries are
    // looked up one by one, so their order is not fixed here.
    for (const std::string& entry :
         {work + "/key.bmp", work + "/linked/b.gif", work + "/linked/e.jpg", work + "/linked/s.png",
          data + "/secrets.json", data + "/keys", data + "/keys/secrets.key"})
        EXPECT_NE(result.error.find("  - " + entry + refused), std::string::npos) << entry << "\n"
                                                                                  << result.error;
    for (const char* secret : {"sk-SECRET", "sk-BACKUP", "KEYBYTES", "endpoints\n"})
        EXPECT_EQ(result.error.find(secret), std::string::npos);
    // Nothing was copied for the model either.
    EXPECT_FALSE(cvtest::Exists(work + "/Viewed Images"));
}

// A picture outside the folders the request builder reads is copied into
// the conversation; the copy is what goes out, the listing keeps the original.
TEST(ViewImageCopies, AnOutsidePictureReachesTheModelThroughACopy) {
    // The conversation and the pictures below are made in this temporary home, so it has to exist
    // before the first path is asked for.
    cvtest::TempHome home;
    const std::string file = NewConversationFilePath();
    ASSERT_TRUE(GetOrCreateConversationFolder(file, "pictures"));
    const std::string conversation = GetConversationFolder(file);
    const std::string work = conversation + "/Workspace";
    cvtest::MakeDirs(work);
    const std::string outside = home.Sub("Pictures/holiday/red.png");
    cvtest::MakeDirs(home.Sub("Pictures/holiday"));
    Convert("xc:red", "png:" + outside);
    Convert("xc:blue", "png:" + work + "/inside.png");
    // The link lies inside the working folder but its target does not, so its own place is not
    // enough to accept it.
    ASSERT_EQ(::symlink(outside.c_str(), (work + "/via-link.png").c_str()), 0);
    // A file of that name is already there and is never written over.
    const std::string copies = conversation + "/Viewed Images";
    cvtest::WriteFile(copies + "/red.png", "someone else's file");

    ToolContext context;
    context.workingDir = work;
    // The request builder accepts pictures only below these folders. They are the measure for what
    // the tool may report as attached.
    const std::vector<std::string> builderRoots = {conversation, work};
    const DispatchOutcome outcome =
        ExecuteViewImageTool(Call(outside + "\ninside.png"), context, DispatchDeps());
    const ToolRunResult& result = outcome.result;
    ASSERT_EQ(result.toolImages.size(), 2u) << result.error;
    // The name red.png is taken by a file with other bytes, so the copy gets the next free number,
    // 2.
    const std::string copy = copies + "/red_2.png";
    EXPECT_EQ(result.toolImages[0], (std::pair<std::string, std::string>{copy, "image/png"}));
    // A picture that is already in the working folder is attached where it lies, without a copy.
    EXPECT_EQ(result.toolImages[1].first, work + "/inside.png");
    EXPECT_EQ(cvtest::ReadFile(copy), cvtest::ReadFile(outside));
    EXPECT_EQ(cvtest::ReadFile(copies + "/red.png"), "someone else's file");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The copy can be read and written by its owner only, whatever rights the original had.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(result.body.find("  1. red.png  (image/png, "), std::string::npos);
    // The user and the model are shown the original path; the copy matters only for sending the
    // pixels.
    EXPECT_NE(result.body.find(")  " + outside + "\n"), std::string::npos);
    EXPECT_EQ(result.presentedFiles[0].diskPath, outside);

    // The request builder's own rule takes every image that was reported.
    for (const auto& image : result.toolImages)
        EXPECT_FALSE(ResolveToolImagePath(image.first, builderRoots).empty()) << image.first;
    // The original is turned down by the same rule. Reported without a copy, it would be promised
    // in the text and then missing from the request.
    EXPECT_TRUE(ResolveToolImagePath(outside, builderRoots).empty());

    // A link in the working folder that leads outside is copied too; the
    // same bytes again reuse the copy made before.
    const DispatchOutcome again = ExecuteViewImageTool(Call("via-link.png"), context, DispatchDeps());
    ASSERT_EQ(again.result.toolImages.size(), 1u) << again.result.error;
    EXPECT_FALSE(ResolveToolImagePath(again.result.toolImages[0].first, builderRoots).empty());
    const DispatchOutcome third = ExecuteViewImageTool(Call(outside), context, DispatchDeps());
    ASSERT_EQ(third.result.toolImages.size(), 1u);
    // The search for a name passes red.png, whose bytes differ, and stops at red_2.png, whose
    // bytes are the same. No red_3.png is made.
    EXPECT_EQ(third.result.toolImages[0].first, copy);
    // The link's picture is kept under the link's name, although red_2.png holds the same bytes:
    // only copies of the same base name are compared.
    EXPECT_EQ(cvtest::ListDir(copies).size(), 3u);  // red.png, red_2.png, via-link.png
}

TEST(ViewImageCopies, AFailedCopyIsSkippedNotPromised) {
    cvtest::TempDir dir;
    Convert("xc:red", "png:" + dir.Sub("outside.png"));
    cvtest::MakeDirs(dir.Sub("elsewhere"));
    // The copies' folder cannot be made (a file holds its name), or its name
    // is a link that leads out of the chat.
    const std::function<void(const std::string&)> blockers[] = {
        [](const std::string& folder) { cvtest::WriteFile(folder, "in the way"); },
        [&](const std::string& folder) {
            ASSERT_EQ(::symlink(dir.Sub("elsewhere").c_str(), folder.c_str()), 0);
        },
    };
    for (size_t i = 0; i < 2; ++i) {
        // Each case has its own working folder, so the first obstacle is not in the way of the
        // second.
        const std::string work = dir.Sub("work" + std::to_string(i));
        cvtest::MakeDirs(work);
        // This working folder belongs to no conversation, so the copies would go directly into it.
        // In the test before, they went beside the Workspace folder.
        blockers[i](work + "/Viewed Images");
        ToolContext context;
        context.workingDir = work;
        const DispatchOutcome outcome =
            ExecuteViewImageTool(Call(dir.Sub("outside.png")), context, DispatchDeps());
        EXPECT_TRUE(outcome.result.toolImages.empty()) << i;
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"failed"});
        // The text stops at the opening bracket because the reason inside differs between the two
        // cases.
        EXPECT_NE(
            outcome.result.error.find("  - " + dir.Sub("outside.png") +
                                      " -- not attached: it lies outside this chat's folders and could not "
                                      "be copied into the conversation ("),
            std::string::npos)
            << outcome.result.error;
        // The report must not announce a picture that could not be copied, or the model would be
        // told to look at something it never gets.
        EXPECT_EQ(outcome.result.error.find("Queued"), std::string::npos);
    }
    // Nothing was written through the link, not even a file that was begun and then given up.
    EXPECT_TRUE(cvtest::ListDir(dir.Sub("elsewhere")).empty());
}

}  // namespace
