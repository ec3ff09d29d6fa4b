#include "models/slot_action_queue.h"

#include <algorithm>

bool SlotActionQueue::HasQueuedLocked(const std::string& kind, const std::string& key) const {
    return std::any_of(m_actions.begin(), m_actions.end(),
                       [&](const SlotAction& action) { return action.kind == kind && action.key == key; });
}

size_t SlotActionQueue::RemoveQueuedLocked(const std::string& kind) {
    const size_t before = m_actions.size();
    if (kind.empty()) {
        m_actions.clear();
        return before;
    }
    m_actions.erase(std::remove_if(m_actions.begin(), m_actions.end(),
                                   [&](const SlotAction& action) { return action.kind == kind; }),
                    m_actions.end());
    return before - m_actions.size();
}
