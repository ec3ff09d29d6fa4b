#pragma once

// What the process keeps across its main windows: which conversation each
// window has open (by conversation key), the conversations whose tools the
// user trusted for the whole chat, and the folders granted for writing per
// conversation in this run. The application object is the one registry;
// windows and their controllers are handed it. GUI thread only.

#include <map>
#include <set>
#include <string>
#include <vector>

class wxTopLevelWindow;
class wxWindow;

// Paths are case-sensitive here, so the key keeps case; "" for no path.
std::string NormalizeConversationKey(const std::string& path);

class WindowRegistry {
public:
    virtual ~WindowRegistry() = default;

    // An empty path forgets the window's entry.
    void SetWindowConversation(wxTopLevelWindow* window, const std::string& path);
    void ClearWindowConversation(wxTopLevelWindow* window);
    // The first window other than `self` that has the conversation open.
    wxTopLevelWindow* FindWindowHoldingConversation(const std::string& path,
                                                    const wxTopLevelWindow* self) const;
    // The key of the conversation the window has open, "" for none.
    std::string ConversationKeyOf(const wxTopLevelWindow* window) const;

    // Remembers that the user trusted every tool of the conversation.
    void TrustConversation(const std::string& conversationPath);
    bool IsConversationTrusted(const std::string& conversationPath) const;
    // Remembers a folder granted in the conversation, for whichever window
    // opens it next: once per path key, in the form first given.
    void RegisterConversationTrackedFile(const std::string& conversationPath, const std::string& grantedPath);
    // The folders granted in the conversation, in the order first given.
    std::vector<std::string> GrantedWriteRoots(const std::string& conversationPath) const;

private:
    std::map<const wxWindow*, std::string> m_windowConversations;
    std::set<std::string> m_trustedConversations;
    std::map<std::string, std::vector<std::string>> m_grantedWriteRoots;
};
