#pragma once

// The window's current conversation as a holder sees it: asked for at each
// use, so when the session replaces the conversation every holder reaches
// the new one without a reference to the session's slot. GUI thread only.

#include <functional>
#include <utility>

class ChatHistory;

class CurrentHistory {
public:
    CurrentHistory() = default;
    explicit CurrentHistory(std::function<ChatHistory*()> lookup) : m_lookup(std::move(lookup)) {}

    ChatHistory* get() const { return m_lookup ? m_lookup() : nullptr; }
    ChatHistory* operator->() const { return get(); }
    ChatHistory& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    std::function<ChatHistory*()> m_lookup;
};
