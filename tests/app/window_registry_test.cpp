// What the registry keeps per conversation: keyed and compared by exact
// path, each granted folder stored once in the form first given.

#include "app/window_registry.h"

#include <gtest/gtest.h>

// Registers folders and trust on a fresh registry in each test and reads them back through paths
// that differ in dot segments or letter case. Dot segments are resolved before paths are compared,
// while case counts, so chat_a.json and CHAT_A.json hold separate state. An empty path is never
// stored, neither as a conversation nor as a folder.
TEST(WindowRegistry, GrantedFoldersAreStoredOncePerExactPathKey) {
    WindowRegistry registry;
    const std::string chat = "/home/u/chats/chat_a.json";
    registry.RegisterConversationTrackedFile(chat, "/work/Project/./src");
    registry.RegisterConversationTrackedFile(chat, "/work/Project/src");  // same folder
    registry.RegisterConversationTrackedFile(chat, "/work/project/src");  // another folder
    // Both arguments carry dot segments: the first resolves to chat and the second to
    // /work/Project/src, so this call adds nothing to the list.
    registry.RegisterConversationTrackedFile("/home/u/chats/../chats/chat_a.json", "/work/x/../Project/src");
    registry.RegisterConversationTrackedFile(chat, "");
    registry.RegisterConversationTrackedFile("", "/work/other");
    // The spelling given first is kept, with its /./ part, and the folders stay in the order of
    // registration.
    const std::vector<std::string> expected{"/work/Project/./src", "/work/project/src"};
    EXPECT_EQ(registry.GrantedWriteRoots(chat), expected);
    EXPECT_EQ(registry.GrantedWriteRoots("/home/u/chats/./chat_a.json"), expected);
    EXPECT_TRUE(registry.GrantedWriteRoots("").empty());
    // Letter case names another conversation.
    EXPECT_TRUE(registry.GrantedWriteRoots("/home/u/chats/CHAT_A.json").empty());
    registry.RegisterConversationTrackedFile("/home/u/chats/CHAT_A.json", "/work/Project/src");
    EXPECT_EQ(registry.GrantedWriteRoots("/home/u/chats/CHAT_A.json"),
              std::vector<std::string>{"/work/Project/src"});
    EXPECT_EQ(registry.GrantedWriteRoots(chat), expected);
}

TEST(WindowRegistry, TrustIsKeptPerExactPathKeyAndNeverForNoPath) {
    WindowRegistry registry;
    registry.TrustConversation("");
    EXPECT_FALSE(registry.IsConversationTrusted(""));
    registry.TrustConversation("/home/u/chats/../chats/chat_a.json");
    EXPECT_TRUE(registry.IsConversationTrusted("/home/u/chats/chat_a.json"));
    EXPECT_FALSE(registry.IsConversationTrusted("/home/u/chats/CHAT_A.json"));
    EXPECT_FALSE(registry.IsConversationTrusted("/home/u/chats/chat_b.json"));
}
