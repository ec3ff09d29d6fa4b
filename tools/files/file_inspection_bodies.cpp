/*
 * Reads text files for the read, read_head and read_range tools and shapes the bytes into a
 * ToolResult. OpenInspectedFile either hands over an open descriptor or has already filled the
 * result with the reason, so a reader returns at once when it fails. Each reader then keeps no
 * more bytes than its limit allows and turns binary content into a hex preview before it reports
 * lines. The range readers share ScanRanges, which relies on sorted, merged ranges. The tool
 * bodies in use sit in one process-wide set that ScopedFileInspectionBodies replaces and later
 * puts back.
 */
#include "tools/files/file_inspection_bodies.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/path_helpers.h"
#include "tools/core/tool_format.h"
#include "tools/files/inspected_file.h"

namespace {

// Built on the first call, so it is ready even when a static object in another source file asks
// for it during start-up.
FileInspectionBodies& Bodies() {
    static FileInspectionBodies bodies;
    return bodies;
}

constexpr uint64_t kReadCeilingBytes = 524288;
constexpr uint64_t kHeadWindowBytes = 131072;
constexpr uint64_t kHeadDefaultLines = 40;
constexpr uint64_t kHeadMaxLines = 500;
constexpr size_t kMaxRanges = 20;
// Applies to one range as written, to each merged range and to the sum of the merged ranges.
constexpr uint64_t kMaxRangeLines = 1000;
constexpr size_t kRangeChunkBytes = 1u << 20;

std::string Decimal(uint64_t value) {
    return std::to_string(value);
}

// Line feeds, plus one for a last line without one.
uint64_t CountTextLines(const std::string& text) {
    // back() on an empty string is undefined, so this test comes first. "a\nb" has one feed and an
    // open last line, which gives 2; "a\nb\n" has two feeds and nothing after them, also 2.
    if (text.empty()) return 0;
    const uint64_t feeds = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (text.back() == '\n' ? 0 : 1);
}

// The size chip shows the whole file, not the bytes in `head`. The elapsed chip is left to the
// caller because it must come last.
void SetBinaryPreview(ToolResult& result, uint64_t fileSize, const std::string& head) {
    result.chips.push_back(FormatByteSize(fileSize));
    result.chips.push_back("binary");
    result.chips.push_back("hex preview");
    result.output = FormatHexPreview(head);
}

bool ReadFailed(ToolResult& result, int64_t startNs, const InspectedFile& file) {
    result = ToolResult::Fail(result, startNs, "Could not read file: " + file.path);
    return false;
}

// The lines a range call asks for, gathered in one pass over the file in
// chunks: no more than one chunk and the wanted lines are held, however
// large the file. Ranges are sorted, merged and non-empty.
struct RangeScan {
    std::vector<std::string> slices;  // one per range, lines with their LF
    std::vector<uint64_t> copied;     // lines copied per range
    uint64_t total = 0;               // lines in the file
    uint64_t textBytes = 0;           // bytes of every copied line with its LF
    std::string head;                 // the first 4096 bytes
};

// Walks the file once, with `line` as the current line number and `range` as the range being
// filled. False means a read error. True with a binary head means the scan stopped early and the
// total was not set, so callers must test the head before they use the slices or the counts.
bool ScanRanges(int fd, const LineRanges& ranges, uint64_t keepBytes, RangeScan& scan) {
    scan.slices.assign(ranges.size(), std::string());
    scan.copied.assign(ranges.size(), 0);
    std::string chunk(kRangeChunkBytes, '\0');
    uint64_t line = 1;      // the line the next byte belongs to
    size_t range = 0;       // the first range not wholly passed
    bool lineOpen = false;  // bytes of `line` seen, its LF not yet
    uint64_t kept = 0;
    // The upper end needs no test: `range` moves on as soon as the last line of a range is
    // complete.
    auto wanted = [&](uint64_t n) { return range < ranges.size() && n >= ranges[range].first; };
    auto take = [&](const char* data, size_t length) {
        // Counted before the limit applies, so the caller learns the full size without holding it.
        // Callers pass budget + 1 and refuse when textBytes exceeds the budget, so a slice cut
        // short here is not shown.
        scan.textBytes += length;
        if (kept >= keepBytes) return;
        const size_t room = static_cast<size_t>(std::min<uint64_t>(length, keepBytes - kept));
        scan.slices[range].append(data, room);
        kept += room;
    };
    while (true) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        const char* p = chunk.data();
        const char* end = p + got;
        // Short reads may deliver the first 4096 bytes in pieces, so the head fills over several
        // rounds and the binary test is repeated on what it holds.
        if (scan.head.size() < 4096)
            scan.head.append(p, std::min<size_t>(static_cast<size_t>(got), 4096 - scan.head.size()));
        if (LooksBinary(scan.head)) return true;
        while (p < end) {
            // The scan goes on to the end of the file because the callers report the total and
            // check start lines against it.
            if (range >= ranges.size()) {
                // Past the last wanted line: only count.
                const uint64_t feeds = static_cast<uint64_t>(std::count(p, end, '\n'));
                line += feeds;
                lineOpen = end[-1] != '\n';
                p = end;
                break;
            }
            // Takes one line, or the part of it in this chunk. Without a feed the line stays open,
            // and the next chunk continues it under the same number and in the same slice.
            const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* stop = feed ? feed + 1 : end;
            if (wanted(line)) take(p, static_cast<size_t>(stop - p));
            if (!feed) {
                lineOpen = true;
                p = end;
                break;
            }
            if (wanted(line)) ++scan.copied[range];
            lineOpen = false;
            if (range < ranges.size() && line >= ranges[range].second) ++range;
            ++line;
            p = stop;
        }
    }
    // After "a\nb\n" `line` is 3 with nothing open, so the total is 2. After "a\nb" it is 2 and
    // open, so the total is 2 as well. An empty file gives 1 - 1 = 0.
    if (lineOpen) {
        // A last line without a line feed gains one.
        if (wanted(line)) {
            take("\n", 1);
            ++scan.copied[range];
        }
        scan.total = line;
    } else {
        scan.total = line - 1;
    }
    return true;
}

std::string TooManyLines(size_t index, uint64_t start, uint64_t end) {
    return "Range " + Decimal(index) + " requests " + Decimal(end - start + 1) + " lines (" + Decimal(start) +
           ":" + Decimal(end) + "); maximum is " + Decimal(kMaxRangeLines) +
           ". Split the request into smaller inclusive ranges; sequential pages must not repeat the previous "
           "end line.";
}

// The checks of one written range; empty when it passes.
std::string CheckRange(size_t index, uint64_t start, uint64_t end) {
    // The zero and order tests come first so that end - start + 1 cannot wrap: 5:5 gives 1, 1:1000
    // gives 1000 and passes, 1:1001 gives 1001 and is refused. `index` counts from 1 for the
    // message.
    if (start == 0 || end == 0) return "Range " + Decimal(index) + " must use positive 1-based line numbers.";
    if (end < start) return "Range " + Decimal(index) + " has END before START.";
    if (end - start + 1 > kMaxRangeLines) return TooManyLines(index, start, end);
    return std::string();
}

}  // namespace

const FileInspectionBodies& ActiveFileInspectionBodies() {
    return Bodies();
}

// The active set is copied to m_previous before the body replaces it. Nested objects must end in
// reverse order of creation, as block scopes do, or an older set would be put back over a newer
// one.
ScopedFileInspectionBodies::ScopedFileInspectionBodies(FileInspectionBodies bodies) : m_previous(Bodies()) {
    Bodies() = std::move(bodies);
}

ScopedFileInspectionBodies::~ScopedFileInspectionBodies() {
    Bodies() = std::move(m_previous);
}

ToolResult RunReadTool(const std::string& path, const ToolContext& context) {
    const int64_t start = SteadyNowNs();
    ToolResult result;
    InspectedFile file;
    if (!OpenInspectedFile("read", path, context, start, "File too large to read: ", result, file))
        return result;
    const uint64_t budget = ContextByteBudget(context.contextTokens, kReadCeilingBytes);
    const bool truncated = file.size > budget;
    std::string buffer;
    if (!ReadUpTo(file.fd.Get(), std::min(file.size, budget), buffer)) {
        ReadFailed(result, start, file);
        return result;
    }
    if (LooksBinary(buffer)) {
        SetBinaryPreview(result, file.size, buffer);
        result.chips.push_back(FormatElapsedChip(start));
        return result;
    }
    // The cut at the budget may fall inside a multi-byte character. Dropping the incomplete tail
    // keeps it from showing up as a replacement character.
    if (truncated) TrimIncompleteUtf8Tail(buffer);
    // Counted before the notice is added, so the chip covers only lines of the file; a last line
    // cut in the middle counts as one.
    const uint64_t lines = CountTextLines(buffer);
    if (truncated) {
        if (!buffer.empty() && buffer.back() != '\n') buffer += '\n';
        buffer += "\n[... truncated: showing " + FormatByteSize(buffer.size()) + " of " +
                  FormatByteSize(file.size) +
                  " to fit model context (ctx=" + std::to_string(context.contextTokens) + " tokens) ...]\n";
    }
    result.chips.push_back(FormatByteSize(file.size));
    result.chips.push_back(Decimal(lines) + (truncated ? " shown lines" : " lines"));
    if (truncated) result.chips.push_back("truncated");
    // Bytes that are not UTF-8 reach the model as U+FFFD.
    result.output = RepairUtf8(buffer);
    result.detail = FileToolLanguageLabel(file.path);
    result.chips.push_back(FormatElapsedChip(start));
    return result;
}

ToolResult RunReadHeadTool(const std::string& path, const ToolContext& context, uint64_t lineCount) {
    const int64_t start = SteadyNowNs();
    const uint64_t wanted = lineCount == 0 ? kHeadDefaultLines : std::min(lineCount, kHeadMaxLines);
    ToolResult result;
    InspectedFile file;
    if (!OpenInspectedFile("read_head", path, context, start, "File too large to preview: ", result, file))
        return result;
    // Beyond the window nothing is read, however few lines were found in it, so such a preview is
    // always marked as cut.
    const bool windowShort = file.size > kHeadWindowBytes;
    std::string buffer;
    if (!ReadUpTo(file.fd.Get(), std::min(file.size, kHeadWindowBytes), buffer)) {
        ReadFailed(result, start, file);
        return result;
    }
    if (windowShort) TrimIncompleteUtf8Tail(buffer);
    if (LooksBinary(buffer)) {
        SetBinaryPreview(result, file.size, buffer);
        result.chips.push_back(FormatElapsedChip(start));
        return result;
    }
    std::string preview;
    preview.reserve(std::min<size_t>(buffer.size(), 32768));
    uint64_t copied = 0;
    size_t at = 0;
    while (copied < wanted && at < buffer.size()) {
        const size_t feed = buffer.find('\n', at);
        // A last piece without a feed counts as one line. When the window ended inside a long
        // line, that piece is only its beginning.
        const size_t stop = feed == std::string::npos ? buffer.size() : feed + 1;
        preview.append(buffer, at, stop - at);
        ++copied;
        at = stop;
    }
    // Text remains either inside the window (40 lines wanted, 60 there) or behind it. A small file
    // of exactly 40 lines leaves `at` at the end of the buffer, so no notice is added.
    const bool cut = at < buffer.size() || windowShort;
    if (cut) {
        if (!preview.empty() && preview.back() != '\n') preview += '\n';
        preview += "\n[... preview: showing first " + Decimal(copied) + " line(s) of " +
                   FormatByteSize(file.size) + " file ...]\n";
    }
    result.chips.push_back(FormatByteSize(file.size));
    result.chips.push_back(Decimal(copied) + " shown lines");
    result.chips.push_back("preview");
    if (cut) result.chips.push_back("truncated");
    result.output = RepairUtf8(preview);
    result.detail = FileToolLanguageLabel(file.path);
    result.chips.push_back(FormatElapsedChip(start));
    return result;
}

// Serves a lone range without a header line and reports where to read on. It checks the range
// itself because RunReadRangeTool passes it on before its own checks.
ToolResult RunReadSingleRange(const std::string& path, const ToolContext& context, uint64_t first,
                              uint64_t last) {
    const int64_t start = SteadyNowNs();
    ToolResult result;
    const std::string problem = CheckRange(1, first, last);
    if (!problem.empty()) return ToolResult::Fail(result, start, problem);
    InspectedFile file;
    if (!OpenInspectedFile("read_range", path, context, start, "File too large to read: ", result, file))
        return result;
    const uint64_t budget = ContextByteBudget(context.contextTokens);
    RangeScan scan;
    if (!ScanRanges(file.fd.Get(), {{first, last}}, budget + 1, scan)) {
        ReadFailed(result, start, file);
        return result;
    }
    if (LooksBinary(scan.head)) {
        SetBinaryPreview(result, file.size, scan.head);
        result.chips.push_back(FormatElapsedChip(start));
        return result;
    }
    const uint64_t copied = scan.copied[0];
    // The file ended before `first`. The total is exact because the scan ran to the end; an empty
    // file lands here too, with 0 lines.
    if (copied == 0) {
        result.chips.push_back(FormatByteSize(file.size));
        return ToolResult::Fail(result, start,
                                "Range starts beyond end of file: requested line " + Decimal(first) +
                                    ", file has " + Decimal(scan.total) + " line(s).");
    }
    if (scan.textBytes > budget)
        return ToolResult::Fail(result, start,
                                "Range output is " + FormatByteSize(scan.textBytes) + ", above the safe " +
                                    FormatByteSize(budget) +
                                    " limit for the active context; narrow the range or split the call.");
    // The range may reach past the end: 10:50 in a file of 20 lines copies 11, so lastShown is 10
    // + 11 - 1 = 20 and the chip reports EOF. With 10:15 it is 15 and the next line is 16.
    const uint64_t lastShown = first + copied - 1;
    result.chips.push_back("file " + FormatByteSize(file.size));
    result.chips.push_back("slice " + FormatByteSize(scan.textBytes));
    result.chips.push_back("lines " + Decimal(first) + "-" + Decimal(lastShown) + " of " +
                           Decimal(scan.total));
    result.chips.push_back(lastShown < scan.total ? "next line " + Decimal(lastShown + 1) : "reached EOF");
    result.output = RepairUtf8(scan.slices[0]);
    result.detail = FileToolLanguageLabel(file.path);
    result.outputBudgetBytes = budget;
    result.chips.push_back(FormatElapsedChip(start));
    return result;
}

ToolResult RunReadRangeTool(const std::string& path, const ToolContext& context, const LineRanges& ranges) {
    if (ranges.size() == 1) return RunReadSingleRange(path, context, ranges[0].first, ranges[0].second);
    const int64_t start = SteadyNowNs();
    ToolResult result;
    if (ranges.empty())
        return ToolResult::Fail(result, start, "read_range requires at least one line range.");
    if (ranges.size() > kMaxRanges)
        return ToolResult::Fail(result, start,
                                "Too many read ranges: requested " + Decimal(ranges.size()) +
                                    ", maximum is " + Decimal(kMaxRanges) + ".");
    // Checked on the ranges as written, so the number in a message matches the caller's own order.
    for (size_t i = 0; i < ranges.size(); ++i) {
        const std::string problem = CheckRange(i + 1, ranges[i].first, ranges[i].second);
        if (!problem.empty()) return ToolResult::Fail(result, start, problem);
    }
    // The merge below compares only with the last merged range, and ScanRanges does not go back in
    // the file; both need ascending starts.
    LineRanges sorted = ranges;
    bool wasSorted = false;
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].first) wasSorted = true;
    if (wasSorted)
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    LineRanges merged;
    bool wasMerged = false;
    for (const auto& range : sorted) {
        // Ranges merge when they share a line: 1:10 and 10:20 become 1:20, while 1:10 and 11:20
        // stay apart with a header each. The larger end is kept for a range that lies inside
        // another, such as 10:20 in 1:50.
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
            wasMerged = true;
        } else {
            merged.push_back(range);
        }
    }
    // Lines asked for twice count once here. Ranges that passed one by one can still fail: 1:800
    // and 700:1500 merge to 1:1500, which is 1500 lines.
    uint64_t span = 0;
    for (const auto& [first, last] : merged) {
        const uint64_t lines = last - first + 1;
        if (lines > kMaxRangeLines)
            return ToolResult::Fail(result, start,
                                    "Overlapping ranges merge to " + Decimal(first) + ":" + Decimal(last) +
                                        " (" + Decimal(lines) + " lines); maximum is " +
                                        Decimal(kMaxRangeLines) + ". Request fewer lines.");
        span += lines;
        if (span > kMaxRangeLines)
            return ToolResult::Fail(result, start,
                                    "Combined read-range span exceeds " + Decimal(kMaxRangeLines) +
                                        " lines; narrow the ranges or split the call.");
    }
    if (wasSorted) result.chips.push_back("ranges sorted");
    if (wasMerged) result.chips.push_back("ranges merged");

    InspectedFile file;
    if (!OpenInspectedFile("read_range", path, context, start, "File too large to read: ", result, file))
        return result;
    const uint64_t budget = ContextByteBudget(context.contextTokens);
    RangeScan scan;
    if (!ScanRanges(file.fd.Get(), merged, budget + 1, scan)) {
        ReadFailed(result, start, file);
        return result;
    }
    if (LooksBinary(scan.head)) {
        SetBinaryPreview(result, file.size, scan.head);
        result.chips.push_back(FormatElapsedChip(start));
        return result;
    }
    if (scan.total == 0)
        return ToolResult::Fail(result, start, "Cannot read ranges from an empty file: " + file.path);
    // One start beyond the end refuses the whole call instead of returning the ranges that exist.
    // The number in the message counts merged ranges, not those the caller wrote.
    for (size_t j = 0; j < merged.size(); ++j)
        if (merged[j].first > scan.total)
            return ToolResult::Fail(
                result, start,
                "Range " + Decimal(j + 1) + " starts beyond end of file: requested line " +
                    Decimal(merged[j].first) + ", file has " + Decimal(scan.total) + " line(s).");
    std::vector<std::string> headers;
    uint64_t outputBytes = scan.textBytes;
    uint64_t copied = 0;
    for (size_t j = 0; j < merged.size(); ++j) {
        std::string header = j == 0 ? std::string() : std::string("\n");  // a blank line between slices
        header += "[range " + Decimal(j + 1) + ": lines " + Decimal(merged[j].first) + "-" +
                  Decimal(std::min(merged[j].second, scan.total)) + " of " + Decimal(scan.total) + "]\n";
        outputBytes += header.size();
        copied += scan.copied[j];
        headers.push_back(std::move(header));
    }
    // Headers count towards the budget as well. When the sum fits, the text alone fits too, so
    // ScanRanges has stored the slices in full.
    if (outputBytes > budget)
        return ToolResult::Fail(result, start,
                                "Combined range output is " + FormatByteSize(outputBytes) +
                                    ", above the safe " + FormatByteSize(budget) +
                                    " limit for the active context; narrow the ranges or split the call.");
    std::string output;
    output.reserve(static_cast<size_t>(outputBytes));
    for (size_t j = 0; j < merged.size(); ++j) output += headers[j] + scan.slices[j];
    result.chips.push_back("file " + FormatByteSize(file.size));
    result.chips.push_back("slice " + FormatByteSize(outputBytes));
    result.chips.push_back(Decimal(merged.size()) + " ranges");
    result.chips.push_back(Decimal(copied) + " lines of " + Decimal(scan.total));
    result.chips.push_back("request complete");
    result.chips.push_back(FormatElapsedChip(start));
    result.output = RepairUtf8(output);
    result.detail = FileToolLanguageLabel(file.path);
    result.outputBudgetBytes = budget;
    return result;
}
