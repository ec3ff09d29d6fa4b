// A chat's three project fields: which calls count as a change of the
// conversation (and so reach its next save) and which leave it alone.

#include <gtest/gtest.h>

#include <string>

#include "conversation/chat_history.h"

namespace {

struct Fields {
    std::string id, name, root;
};

// before is what the chat holds when ClearProject is called; changes says whether that call must
// count.
struct ClearCase {
    const char* what;
    Fields before;
    bool changes;
};

// A chat counts as holding a project when it has a name, or an id and a root together. An id alone
// or a root alone is left in place and the counter stays.
TEST(ChatProjectFields, ClearProjectChangesOnlyAChatThatHoldsSomething) {
    const ClearCase cases[] = {
        {"a whole project", {"p1", "Alpha", "/p/alpha"}, true},
        {"only a name", {"", "Alpha", ""}, true},
        {"an id and a root without a name", {"p1", "", "/p/alpha"}, true},
        {"nothing", {"", "", ""}, false},
        {"an id alone", {"p1", "", ""}, false},
        {"a root alone", {"", "", "/p/alpha"}, false},
    };
    for (const ClearCase& c : cases) {
        ChatHistory history;
        history.SetProject(c.before.id, c.before.name, c.before.root);
        // Read after SetProject, which counts too; clearing three fields then adds exactly 1, not
        // 3.
        const uint64_t counter = history.GetChangeCounter();
        history.ClearProject();
        EXPECT_EQ(history.GetChangeCounter(), counter + (c.changes ? 1 : 0)) << c.what;
        if (c.changes) {
            EXPECT_TRUE(history.IsDirty()) << c.what;
            EXPECT_TRUE(history.GetProjectId().empty() && history.GetProjectName().empty() &&
                        history.GetProjectRoot().empty())
                << c.what;
        } else {
            // Left exactly as it was.
            EXPECT_EQ(history.GetProjectId(), c.before.id) << c.what;
            // The name needs no check: it is empty in each case that changes nothing.
            EXPECT_EQ(history.GetProjectRoot(), c.before.root) << c.what;
        }
    }
}

TEST(ChatProjectFields, SetProjectCountsOnlyARealChange) {
    ChatHistory history;
    history.SetProject("p1", "Alpha", "/p/alpha");
    const uint64_t counter = history.GetChangeCounter();
    history.SetProject("p1", "Alpha", "/p/alpha");
    EXPECT_EQ(history.GetChangeCounter(), counter);

    // Any one field that differs stores all three.
    const Fields changed[] = {
        {"p2", "Alpha", "/p/alpha"}, {"p2", "Renamed", "/p/alpha"}, {"p2", "Renamed", "/p/b"}};
    // Each row differs from the one before it in a single field, first the id, then the name, then
    // the root, so the expected counter climbs by 1 per row, to counter + 3.
    uint64_t expected = counter;
    for (const Fields& f : changed) {
        history.SetProject(f.id, f.name, f.root);
        EXPECT_EQ(history.GetChangeCounter(), ++expected) << f.name << " " << f.root;
        EXPECT_EQ(history.GetProjectId(), f.id);
        EXPECT_EQ(history.GetProjectName(), f.name);
        EXPECT_EQ(history.GetProjectRoot(), f.root);
    }
}

}  // namespace
