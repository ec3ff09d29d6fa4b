// The folders granted per conversation: keyed and compared by exact path,
// each stored once in the form first given.

#include "app/window_registry.h"

#include <gtest/gtest.h>

TEST(WindowRegistry, GrantedFoldersAreStoredOncePerExactPathKey) {
    WindowRegistry registry;
    const std::string chat = "/home/u/chats/chat_a.json";
    registry.RegisterConversationTrackedFile(chat, "/work/Project/./src");
    registry.RegisterConversationTrackedFile(chat, "/work/Project/src");  // same folder
    registry.RegisterConversationTrackedFile(chat, "/work/project/src");  // another folder
    registry.RegisterConversationTrackedFile("/home/u/chats/../chats/chat_a.json", "/work/x/../Project/src");
    registry.RegisterConversationTrackedFile(chat, "");
    registry.RegisterConversationTrackedFile("", "/work/other");
    ASSERT_EQ(registry.m_grantedWriteRoots.size(), 1u);
    EXPECT_EQ(registry.m_grantedWriteRoots[NormalizeConversationKey(chat)],
              (std::vector<std::string>{"/work/Project/./src", "/work/project/src"}));
    // Letter case names another conversation.
    registry.RegisterConversationTrackedFile("/home/u/chats/CHAT_A.json", "/work/Project/src");
    EXPECT_EQ(registry.m_grantedWriteRoots.size(), 2u);
}
