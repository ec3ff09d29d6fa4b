#pragma once

// Where transcript text goes: the rich text control in the program, a plain
// model in tests. Positions count characters (code points), one for each line
// break, as the rich text control counts them.

#include <functional>
#include <string>
#include <vector>

#include "widgets/transcript_style.h"

// One edit in the middle of the text: `removed` characters at `at` were
// replaced by `inserted` characters. Appending at the end is not an edit in
// this sense, since nothing stored can lie after the end.
struct TextEdit {
    long at = 0;
    long removed = 0;
    long inserted = 0;
};

class TranscriptSink {
public:
    virtual ~TranscriptSink() = default;

    virtual long LastPosition() const = 0;
    // Appends UTF-8 text (malformed bytes become U+FFFD) in one style.
    virtual void Append(const std::string& text, const RunStyle& style) = 0;
    // Removes [from, to).
    virtual void Remove(long from, long to) = 0;
    // Inserts the runs at `at`, in order.
    virtual void Insert(long at, const std::vector<StyledRun>& runs) = 0;
    // Replaces [from, to) with the text; when the lengths are equal nothing
    // after it moves and no edit is reported.
    virtual void Replace(long from, long to, const std::string& text, const RunStyle& style) = 0;

    // Brackets a group of changes (the control stays frozen in between).
    virtual void BeginEdit(bool stickToBottom) {}
    virtual void EndEdit() {}

    // Called after every Remove, Insert and length-changing Replace, so that
    // stored positions can follow the text.
    void SetEditListener(std::function<void(const TextEdit&)> listener) { m_listener = std::move(listener); }

protected:
    void NotifyEdit(const TextEdit& edit) {
        if (m_listener && (edit.removed != 0 || edit.inserted != 0)) m_listener(edit);
    }

private:
    std::function<void(const TextEdit&)> m_listener;
};

// Scope for BeginEdit/EndEdit; does nothing for a null sink or when disabled.
class SinkEditScope {
public:
    SinkEditScope(TranscriptSink* sink, bool stickToBottom, bool enabled = true)
        : m_sink(enabled ? sink : nullptr) {
        if (m_sink) m_sink->BeginEdit(stickToBottom);
    }
    ~SinkEditScope() {
        if (m_sink) m_sink->EndEdit();
    }
    SinkEditScope(const SinkEditScope&) = delete;
    SinkEditScope& operator=(const SinkEditScope&) = delete;

private:
    TranscriptSink* m_sink;
};
