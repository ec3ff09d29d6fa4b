#pragma once

// Clickable pieces of the transcript (file rows, tool block links and arrows,
// approval buttons, ...) with their positions, kept right while the text
// before them grows, shrinks or is discarded.

#include <cstdint>
#include <functional>
#include <vector>

#include "widgets/transcript_sink.h"

// A position after the edit; -1 stays -1. A position inside removed text
// moves to where the removal happened.
long AdjustPointForEdit(long pos, const TextEdit& edit);
// Moves [start, end) for the edit; false when the range lay entirely inside
// the removed text (it no longer exists). Text inserted at the range's start
// goes before it; text inserted inside it makes it longer.
bool AdjustRangeForEdit(long& start, long& end, const TextEdit& edit);

// Kinds in the order a click checks them.
enum class ClickKind : int {
    FileRow = 1,
    ToolDetails = 2,
    ToolArrow = 3,
    ApprovalButton = 4,
    Image = 5,
    // Not clickable: a range kept at its place as the text around it moves
    // (an approval card's header).
    Marker = 6,
};

struct ClickableRange {
    uint64_t id = 0;
    ClickKind kind = ClickKind::FileRow;
    long start = -1;
    long end = -1;
    uint64_t owner = 0;             // e.g. the tool block a link belongs to; 0 none
    bool needsInteractive = false;  // ignored (bell) while the transcript is not interactive
    std::function<void()> action;
};

class ClickableRanges {
public:
    // Returns the new entry's id (never 0).
    uint64_t Add(ClickableRange range);
    bool Remove(uint64_t id);
    void Clear();
    // Drops every entry that starts at or after `position`.
    void DropFrom(long position);

    void ApplyEdit(const TextEdit& edit);
    // Adds `delta` to every stored position >= `position`, except the entries
    // of `skipOwner` (0 skips none).
    void Shift(long position, long delta, uint64_t skipOwner = 0);

    // Moves every entry through `map` (its start and end together), then
    // puts the entries back in the order of the text.
    void MapRanges(const std::function<void(long& start, long& end)>& map);

    // The entry under `position`, the first kind in click order when several
    // overlap; null when none.
    const ClickableRange* Hit(long position) const;
    const ClickableRange* Find(uint64_t id) const;

    const std::vector<ClickableRange>& Entries() const { return m_entries; }
    bool Empty() const { return m_entries.empty(); }

private:
    std::vector<ClickableRange> m_entries;  // in the order of the text
    uint64_t m_nextId = 1;
};
