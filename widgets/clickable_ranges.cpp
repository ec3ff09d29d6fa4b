/*
 * Keeps clickable text ranges in step with edits and finds the one under a position. Entries stay
 * sorted by start, which Add() ensures on insertion and MapRanges() restores by sorting; Hit()
 * depends on that order to stop early. ApplyEdit() passes every entry through AdjustRangeForEdit()
 * and discards those whose text was removed.
 */
#include "widgets/clickable_ranges.h"

#include <algorithm>

long AdjustPointForEdit(long pos, const TextEdit& edit) {
    if (pos < 0) return pos;
    // An insertion exactly at the position pushes it along: 10 with 3 characters inserted at 10
    // becomes 13. A replacement that begins there leaves it at 10.
    if (edit.removed == 0) return pos >= edit.at ? pos + edit.inserted : pos;
    long removedEnd = edit.at + edit.removed;
    if (pos < edit.at) return pos;
    if (pos >= removedEnd) return pos + edit.inserted - edit.removed;
    return edit.at;
}

bool AdjustRangeForEdit(long& start, long& end, const TextEdit& edit) {
    // A negative start means the range has no position yet; it is kept untouched.
    if (start < 0) return true;
    if (edit.removed == 0) {
        if (start >= edit.at) {
            start += edit.inserted;
            end += edit.inserted;
        } else if (end > edit.at) {
            end += edit.inserted;
        }
        return true;
    }
    long removedEnd = edit.at + edit.removed;
    if (start >= edit.at && end <= removedEnd && end > start) return false;
    long delta = edit.inserted - edit.removed;
    long newStart = start;
    if (start >= removedEnd) {
        newStart = start + delta;
    } else if (start >= edit.at) {
        // The start was removed, so the range begins after the replacement text. For [12, 20) with
        // 5 characters at 10 replaced by 2, start becomes 12 and end 17: the 5 surviving
        // characters.
        newStart = edit.at + edit.inserted;
    }
    long newEnd = end;
    if (end >= removedEnd) {
        newEnd = end + delta;
    } else if (end > edit.at) {
        newEnd = edit.at;
    }
    start = newStart;
    // An empty range inside the removed text is not dropped above, and its end could fall before
    // its start without this.
    end = std::max(newStart, newEnd);
    return true;
}

uint64_t ClickableRanges::Add(ClickableRange range) {
    range.id = m_nextId++;
    // upper_bound places a new entry after those with the same start, so equal starts keep their
    // order of insertion.
    auto at = std::upper_bound(m_entries.begin(), m_entries.end(), range.start,
                               [](long start, const ClickableRange& e) { return start < e.start; });
    uint64_t id = range.id;
    m_entries.insert(at, std::move(range));
    return id;
}

bool ClickableRanges::Remove(uint64_t id) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [id](const ClickableRange& e) { return e.id == id; });
    if (it == m_entries.end()) return false;
    m_entries.erase(it);
    return true;
}

void ClickableRanges::Clear() {
    m_entries.clear();
}

void ClickableRanges::DropFrom(long position) {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [position](const ClickableRange& e) { return e.start >= position; }),
                    m_entries.end());
}

void ClickableRanges::ApplyEdit(const TextEdit& edit) {
    std::vector<ClickableRange> kept;
    kept.reserve(m_entries.size());
    for (auto& entry : m_entries) {
        // No sorting is needed afterwards, because the adjustment never moves one start past
        // another.
        if (AdjustRangeForEdit(entry.start, entry.end, edit)) kept.push_back(std::move(entry));
    }
    m_entries = std::move(kept);
}

void ClickableRanges::Shift(long position, long delta, uint64_t skipOwner) {
    if (delta == 0) return;
    for (auto& entry : m_entries) {
        if (skipOwner != 0 && entry.owner == skipOwner) continue;
        if (entry.start >= position) entry.start += delta;
        // An end equal to `position` moves too, so an entry that stops exactly there grows, unlike
        // with an insertion through ApplyEdit().
        if (entry.end >= position) entry.end += delta;
    }
}

void ClickableRanges::MapRanges(const std::function<void(long& start, long& end)>& map) {
    for (auto& entry : m_entries) map(entry.start, entry.end);
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const ClickableRange& a, const ClickableRange& b) { return a.start < b.start; });
}

// The result points into m_entries, so adding or removing entries can invalidate it. Among
// overlapping entries of the same kind the earliest in the order wins.
const ClickableRange* ClickableRanges::Hit(long position) const {
    const ClickableRange* best = nullptr;
    for (const auto& entry : m_entries) {
        if (entry.start > position) break;
        if (entry.kind == ClickKind::Marker) continue;
        if (position < entry.end && (!best || static_cast<int>(entry.kind) < static_cast<int>(best->kind))) {
            best = &entry;
        }
    }
    return best;
}

const ClickableRange* ClickableRanges::Find(uint64_t id) const {
    for (const auto& entry : m_entries) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}
