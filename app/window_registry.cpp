/*
 * Keeps three tables for the process: window to open conversation, trusted conversations, and
 * conversation to granted folders. Conversation paths go through NormalizeConversationKey before
 * they reach a table, so two spellings that normalize alike share one entry. An empty path gives
 * an empty key, which the setters refuse to store, so lookups with it come back null, false or
 * empty. Nothing here locks.
 */
#include "app/window_registry.h"

#include <wx/toplevel.h>

#include "app/path_helpers.h"

std::string NormalizeConversationKey(const std::string& path) {
    return path.empty() ? std::string() : NormalizePathKey(path);
}

void WindowRegistry::SetWindowConversation(wxTopLevelWindow* window, const std::string& path) {
    if (!window) return;
    const std::string key = NormalizeConversationKey(path);
    if (key.empty())
        m_windowConversations.erase(window);
    else
        m_windowConversations[window] = key;
}

void WindowRegistry::ClearWindowConversation(wxTopLevelWindow* window) {
    if (window) m_windowConversations.erase(window);
}

wxTopLevelWindow* WindowRegistry::FindWindowHoldingConversation(const std::string& path,
                                                                const wxTopLevelWindow* self) const {
    const std::string key = NormalizeConversationKey(path);
    if (key.empty()) return nullptr;
    // The map is ordered by window pointer, so with several holders the match is not necessarily
    // the window opened first. The dynamic_cast below needs a live object, so a window has to be
    // cleared from the map before it is destroyed.
    for (const auto& [window, held] : m_windowConversations)
        if (window != self && held == key)
            return dynamic_cast<wxTopLevelWindow*>(const_cast<wxWindow*>(window));
    return nullptr;
}

std::string WindowRegistry::ConversationKeyOf(const wxTopLevelWindow* window) const {
    const auto found = m_windowConversations.find(window);
    return found == m_windowConversations.end() ? std::string() : found->second;
}

void WindowRegistry::TrustConversation(const std::string& conversationPath) {
    const std::string key = NormalizeConversationKey(conversationPath);
    if (!key.empty()) m_trustedConversations.insert(key);
}

bool WindowRegistry::IsConversationTrusted(const std::string& conversationPath) const {
    const std::string key = NormalizeConversationKey(conversationPath);
    return !key.empty() && m_trustedConversations.count(key) != 0;
}

std::vector<std::string> WindowRegistry::GrantedWriteRoots(const std::string& conversationPath) const {
    const auto found = m_grantedWriteRoots.find(NormalizeConversationKey(conversationPath));
    return found == m_grantedWriteRoots.end() ? std::vector<std::string>() : found->second;
}

void WindowRegistry::RegisterConversationTrackedFile(const std::string& conversationPath,
                                                     const std::string& grantedPath) {
    const std::string key = NormalizeConversationKey(conversationPath);
    if (key.empty() || grantedPath.empty()) return;
    // Runs after the empty checks, because operator[] creates the conversation's list if it has
    // none yet.
    std::vector<std::string>& granted = m_grantedWriteRoots[key];
    const std::string grantedKey = NormalizeConversationKey(grantedPath);
    for (const std::string& known : granted)
        if (NormalizeConversationKey(known) == grantedKey) return;
    // Stored as given, not as a key, which is why the loop above normalizes each known folder
    // again to compare.
    granted.push_back(grantedPath);
}
