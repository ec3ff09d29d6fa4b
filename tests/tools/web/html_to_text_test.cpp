/*
 * Checks the conversion of HTML into Markdown-like text, from whole fixture pages down to single
 * steps. A page is stripped of its non-content elements first, and that one stripped string then
 * feeds both the title lookup and the text conversion. The narrower tests call the entity decoder,
 * the link resolver, the markup converter and the clean-up directly, so a golden page that fails
 * can be traced to one step. Nearly all of them are tables of input and exact output, and a
 * failing row prints its input.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/web/html_to_text.h"

namespace {

// The trailing slash matters, since page names are appended to this directly.
const std::string kGolden = CV_SOURCE_DIR "/tests/tools/web/golden/";

// Binary mode keeps line ends as stored, so the golden comparison is byte for byte. A missing file
// records a failure but still returns empty text, and the remaining pages go on running.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fetch's order: strip once, take the title and the text from the result.
TEST(HtmlToText, FixturePagesMatchTheirGoldenText) {
    struct Page {
        std::string name;
        std::string url;
        std::string title;
    };
    // Each name selects a pair of files, the ".html" input and the ".txt" result. The address is
    // the base for relative links, and an empty title means that the page must yield none.
    const std::vector<Page> pages = {
        {"structure", "https://docs.example.com/guide/intro.html", "Guide & Notes"},
        {"entities", "http://example.com/", ""},
        {"links", "https://secure.example.org/docs/page.html?q=1", ""},
        {"ipv6", "http://[2001:db8::5]:8080/dir/index.html", ""},
        {"dropped", "http://example.com/", ""},
        {"empty", "http://example.com/", ""},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        const std::string stripped = StripNonContentHtml(ReadFile(kGolden + page.name + ".html"));
        EXPECT_EQ(ExtractHtmlTitle(stripped), page.title);
        EXPECT_EQ(HtmlToText(stripped, page.url), ReadFile(kGolden + page.name + ".txt"));
    }
}

TEST(HtmlToText, EntitiesDecodeOnceAndRefusedOnesStayAsWritten) {
    // Decoded output is not scanned again, so "&amp;lt;" stops at "&lt;". Refused numbers keep
    // their spelling: zero, control characters other than tab and line feed, the surrogate D800,
    // and 110000, which is past the last code point. In "&amp&lt;" the body runs to the first
    // semicolon, giving the unknown name "amp&lt", so the whole stays as written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&AMP;", "&"},
        {"&amp;lt;", "&lt;"},
        {"&#65;&#x41;&#X41;", "AAA"},
        {"&#0;&#1;&#xD800;&#x110000;", "&#0;&#1;&#xD800;&#x110000;"},
        {"&#9;&#10;&#31;", "\t\n&#31;"},
        {"&#+65;&#x0x41;&#x;&#;", "AA&#x;&#;"},
        {"a & b", "a & b"},
        {"&abcdefghijkl;", "&abcdefghijkl;"},  // the body is 12 characters
        {"&amp&lt;", "&amp&lt;"},
        {"&NbSp;&Quot;&apos;&unknown;", " \"'&unknown;"},
        {"&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"trailing &", "trailing &"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(DecodeHtmlEntities(input), expected) << input;
}

TEST(HtmlToText, StrippingDropsElementsAndWhatUnclosedOnesTakeWithThem) {
    // A dropped element leaves one space, so the words around it do not fuse. Without an end tag,
    // script and style take the rest of the text, while nav loses only its tag: "a<nav>menu b"
    // keeps "menu b".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a<script>x</script>b", "a b"},
        {"a<SCRIPT src=x>x</Script >b", "a b"},
        {"a<script>never closed", "a "},
        {"a<nav>menu b", "a menu b"},
        // A "/" closes no script: what follows is script up to its end tag.
        {"a<script src='x'/>b", "a "},
        {"a<script src='x' / >b</script>c", "a c"},
        {"a<svg/>b", "a b"},
        {"a<!-- c -->b<!-- open", "a b "},
        {"a<navigation>b", "a<navigation>b"},
        {"a<style>x</styles>b", "a "},
        {"a<style>x</style", "a "},
        {"a<style x='>'>y</style>b", "a b"},
        {"a<svg", "a"},
        {"<!doctype html><p>x</p>", "<!doctype html><p>x</p>"},
        {"a<nav>b</nav>c<nav>d", "a c d"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(StripNonContentHtml(input), expected) << input;
}

// As the fetch runs it: nothing of a script, style, textarea, noscript or
// iframe shows, whatever look-alike end tag, "/" or stray quote it holds.
TEST(HtmlToText, HiddenElementsShowNothingOfTheirContent) {
    const std::string page = "https://docs.example.com/guide/intro.html?q=1";
    // In the stray quote row the value opened before "a.js" ends at the quote after "var s = ", so
    // the following "/>" ends the start tag. As "/" does not close a script, "steal()" is still
    // script content and goes with it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<p>Hi<script>var s = \"</scriptx>\"; steal()</script>", "Hi\n"},
        {"<p>Hi<style>p{}</style-x>steal{}</style>", "Hi\n"},
        {"<p>Hi<script src=\"a.js\"/>var k = 1;</script>", "Hi\n"},
        // The stray quote carries the tag on to the later "/>".
        {"<p>Hi<script src=\"a.js>var s = \"/>steal()</script>", "Hi\n"},
        {"<p>Hi<textarea/>t</textarea><noscript/>n</noscript><iframe src=x />f</iframe>", "Hi\n"},
        {"<p>Hi<script>x</script\t>after", "Hi after\n"},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(HtmlToText(StripNonContentHtml(html), page), text) << html;
}

// A link's address is decoded once, as NormalizeLinkUrl gives it.
TEST(HtmlToText, LinkTargetsAreDecodedOnce) {
    const std::string page = "https://docs.example.com/guide/intro.html?q=1";
    const std::string html = "<p><a href=\"?a=&amp;lt;&amp;b\">x &amp;lt;</a></p>";
    // Decoding "?a=&amp;lt;&amp;b" once gives "?a=&lt;&b"; a second pass would turn "&lt;" into
    // "<". The query-only address keeps the page's path but replaces its "?q=1". It is asserted
    // first, so that a failure below points at the conversion rather than at the resolver.
    ASSERT_EQ(NormalizeLinkUrl(page, "?a=&amp;lt;&amp;b"),
              "https://docs.example.com/guide/intro.html?a=&lt;&b");
    EXPECT_EQ(HtmlToText(html, page), "[x &lt;](https://docs.example.com/guide/intro.html?a=&lt;&b)\n");
}

TEST(HtmlToText, TitleAndHrefAreFoundByTheirRules) {
    EXPECT_EQ(ExtractHtmlTitle("<title>A &amp;   B</title>"), "A & B");
    EXPECT_EQ(ExtractHtmlTitle("<TITLE lang=en>\n T \n</TITLE>"), "T");
    EXPECT_EQ(ExtractHtmlTitle("<titles>x</titles><title>y</title>"), "y");
    EXPECT_EQ(ExtractHtmlTitle("<p>no title</p>"), "");
    EXPECT_EQ(ExtractHtmlTitle("<title"), "");
    EXPECT_EQ(ExtractHtmlTitle("<title>never closed"), "");

    // The input is the inside of a tag, without its angle brackets. A slash ending an unquoted
    // value counts as the tag's own closing slash, so "/self/" gives "/self", while the inner
    // slash of "/p/q" stays. A quoted value that merely spells "href" is passed over.
    const std::vector<std::pair<std::string, std::string>> hrefs = {
        {"a href=\"/x y\"", "/x y"},
        {"a HREF='/q'", "/q"},
        {"a href = /bare class=z", "/bare"},
        {"a href=/self/", "/self"},
        {"a href=/self/ ", "/self"},
        {"a href=/p/q", "/p/q"},
        // Only letters and digits join a name: "data-href" counts.
        {"a data-href=\"/first\" href=\"/second\"", "/first"},
        {"a title=\"href\" href=\"/yes\"", "/yes"},
        {"a hreflang=en href=\"/yes\"", "/yes"},
        {"a href", ""},
        {"a href=", ""},
        {"a href=\"/open", "/open"},
        {"a name=x", ""},
    };
    for (const auto& [inner, expected] : hrefs) EXPECT_EQ(ExtractHrefAttribute(inner), expected) << inner;
}

TEST(HtmlToText, LinkAddressesAreAbsoluteOrDropped) {
    const std::string page = "https://example.org:8443/a/b.html?p=1";
    // A fragment is cut off, so "#top" leaves the page's own address with its query. Port 80 is
    // dropped for http, but 8443 is kept. Entities are decoded before resolving, which lets
    // "&#x2F;ent" act as a path from the root. Schemes other than http and https give an empty
    // result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/x#frag", "https://example.org:8443/x"},
        {"c/d", "https://example.org:8443/a/c/d"},
        {"#top", "https://example.org:8443/a/b.html?p=1"},
        {"  HTTP://Other.example/Q  ", "http://Other.example/Q"},
        {"http://example.com:80/", "http://example.com/"},
        {"&#x2F;ent", "https://example.org:8443/ent"},
        {"JavaScript:void(0)", ""},
        {"mailto:x@y.z", ""},
        {"ftp://host/file", ""},
        {"news:comp.lang", ""},
        {"   ", ""},
    };
    for (const auto& [href, expected] : cases) EXPECT_EQ(NormalizeLinkUrl(page, href), expected) << href;
    // Without a usable base even a path from the root cannot be made absolute.
    EXPECT_EQ(NormalizeLinkUrl("not a url", "/x"), "");
}

// Empty links leave their text and lose their "[", wherever they stand; the
// line steps after them read the text as if the "[" had never been there.
TEST(HtmlToText, EmptyLinksLoseOnlyTheirBracket) {
    const std::string page = "http://example.com/";
    // In the "<br>" row the empty link leaves its line feed behind, and the break sees it and adds
    // no second one. In the nested rows each link is judged separately: an outer one with only
    // spaces around a full link loses its bracket, and an empty inner one adds just its space to
    // the outer text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a href=/e> </a>w", " w"},
        {"<a href=/e></a>w", "w"},
        {"x<a href=/e>\n</a><br>y", "x\ny"},
        {"x<a href=/e>\n</a><h2>T", "x\n\n## T"},
        {"<a href=/o> <a href=/i>in</a> </a>", " [in](http://example.com/i) "},
        {"<a href=/o>out <a href=/i> </a></a>", "[out  ](http://example.com/o)"},
        {"<pre><a href=/e>\n</a><hr>", "```\n\n---\n\n```\n"},
        {"<a href=/x>open", "[open](http://example.com/x)"},
        {"<a href=/x>  ", "  "},
        {"<a href=/x><", "[<](http://example.com/x)"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(ConvertHtmlMarkup(html, page), expected) << html;

    // Many in a row, with text between them, come out whole.
    std::string html;
    std::string expected;
    // Every round removes one bracket and keeps the next, so a removal that misplaced later
    // positions would garble the text that follows.
    for (int i = 0; i < 20000; ++i) {
        html += "<a href=/e> </a><a href=/f>t</a>";
        expected += " [t](http://example.com/f)";
    }
    EXPECT_EQ(ConvertHtmlMarkup(html, page), expected);
}

TEST(HtmlToText, CleanUpKeepsFencesAndCollapsesTheRest) {
    // Even empty input ends in one line feed. Outside a fence, runs of blanks shrink to one space
    // and several blank lines to one; inside it both stay, though the opening "```js" loses its
    // language.
    EXPECT_EQ(CleanUpConvertedText(""), "\n");
    EXPECT_EQ(CleanUpConvertedText("  a \t b  \r\n\n\n\n c\n"), "a b\n\nc\n");
    EXPECT_EQ(CleanUpConvertedText("```js\n  x  \n\n\n```\nz"), "```\n  x  \n\n\n```\nz\n");
    // A second pass changes nothing, carriage returns in a fence included.
    for (const std::string text : {"```\na\r\r\r\nb\r\n```", "<pre>a\r\r\nb</pre>"}) {
        const std::string once = CleanUpConvertedText(ConvertHtmlMarkup(text, "http://e.example/"));
        EXPECT_EQ(once.find('\r'), std::string::npos) << text;
        EXPECT_EQ(CleanUpConvertedText(once), once) << text;
    }
    EXPECT_EQ(HtmlToText("<p>a</p><p>b</p>", "http://e.example/"), "a\nb\n");
    EXPECT_EQ(HtmlToText("<table><tr><th>A</th><th>B</th></tr></table>", "http://e.example/"), "| A | B |\n");
    // A heading gets a blank line on both sides, whereas the two paragraphs above are parted by a
    // single line feed.
    EXPECT_EQ(HtmlToText("x<h2>T</h2>y", "http://e.example/"), "x\n\n## T\n\ny\n");
}

}  // namespace
