/*
 * Turns a settings result and the stored values into a plan of flags, clamped numbers and texts,
 * without touching a window or a store. The changed flags come from the result, and the stored
 * values are compared again so that an equal value is neither stored nor logged. DropServerChanges
 * has to run before the plan is built, because the plan and its model step read the flags it
 * clears. The remaining functions build notice texts from plain arguments.
 */
#include "frame/settings_apply.h"

#include <algorithm>

namespace {

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

}  // namespace

// 2000 becomes 4096 and 300000 becomes 262144; values between the limits pass unchanged, with no
// rounding to a step.
int ClampContextLength(int tokens) {
    return std::clamp(tokens, 4096, 262144);
}

int ClampChatFontSize(int points) {
    return std::clamp(points, 10, 24);
}

bool ChangesLocalServer(const SettingsResult& r) {
    // A connection model makes this false even with server flags set, in line with
    // ChooseModelStep, which then picks no local step.
    return r.connectionModelId.empty() && (r.modelChanged || r.modelsFolderChanged ||
                                           r.contextLengthChanged || r.kvCacheChanged || r.mtpChanged);
}

// Clears flags only: the values beside them stay in the result, so a reader must test the flag
// before using the value.
void DropServerChanges(SettingsResult& r) {
    r.modelChanged = false;
    r.modelsFolderChanged = false;
    r.contextLengthChanged = false;
    r.kvCacheChanged = false;
    r.mtpChanged = false;
}

SettingsModelStep ChooseModelStep(const SettingsResult& r) {
    if (!r.connectionModelId.empty()) return SettingsModelStep::ConnectionModel;
    // The folder wins over a local model: with both flags set, the newly picked model is not
    // loaded.
    if (r.modelsFolderChanged) return SettingsModelStep::ModelsFolder;
    if (r.modelChanged) return SettingsModelStep::LocalModel;
    // Goes by the flags, not by a real difference, so a reload can be planned although no value is
    // stored.
    if (r.contextLengthChanged || r.kvCacheChanged || r.mtpChanged) return SettingsModelStep::Reload;
    return SettingsModelStep::None;
}

SettingsApplyPlan BuildSettingsApplyPlan(const SettingsResult& r, const SettingsCurrentValues& current) {
    SettingsApplyPlan plan;
    if (r.contextLengthChanged) {
        const int clamped = ClampContextLength(r.contextLength);
        // Compared after clamping: with 262144 stored, a request for 300000 clamps to the same
        // number and stores nothing.
        if (clamped != current.contextLength) {
            SettingsStoredValue value{SettingsStoredValue::ContextLength, clamped, false, std::string()};
            value.log = "Context length changed from " + std::to_string(current.contextLength) + " to " +
                        std::to_string(clamped);
            plan.stored.push_back(value);
        }
    }
    if (r.kvCacheChanged && r.kvCacheQ8 != current.kvCacheQ8)
        plan.stored.push_back({SettingsStoredValue::KvCache, 0, r.kvCacheQ8,
                               std::string("8-bit KV cache changed to ") + OnOff(r.kvCacheQ8)});
    if (r.mtpChanged && r.mtp != current.mtp)
        plan.stored.push_back({SettingsStoredValue::Mtp, 0, r.mtp,
                               std::string("Multi-token prediction changed to ") + OnOff(r.mtp)});

    plan.modelStep = ChooseModelStep(r);

    plan.applyFont = r.fontSizeChanged;
    // Filled in even when the size did not change; the closing notice uses it too, so a request
    // for 40 reads 24pt.
    plan.fontSize = ClampChatFontSize(r.fontSize);
    plan.applyTheme = r.themeChanged;
    if (r.agentDefaultChanged && r.agentDefault != current.agentDefault) {
        plan.storeAgentDefault = true;
        plan.agentDefaultLog = std::string("Agent default changed to ") + OnOff(r.agentDefault);
    }
    plan.resetContextUsage = r.modelChanged || r.modelsFolderChanged;
    // The meter has no changed flag here, so the two values alone decide.
    if (r.contextMeter != current.contextMeter) {
        plan.storeContextMeter = true;
        plan.contextMeterLog = std::string("Context meter changed to ") + OnOff(r.contextMeter);
    }
    plan.endAfterContextMeter = r.modelChanged;
    // Leaves rebuildTranscript false and closingNotices empty, even when the theme or the font
    // size changed as well.
    if (plan.endAfterContextMeter) return plan;

    plan.rebuildTranscript =
        !r.modelsFolderChanged && (r.themeChanged || r.fontSizeChanged) && current.hasMessages;
    // A context length or folder change silences these notices, while a KV cache or MTP change
    // does not.
    if (!r.contextLengthChanged && !r.modelsFolderChanged) {
        if (r.themeChanged && r.fontSizeChanged)
            plan.closingNotices.push_back("Theme and font size updated.");
        else if (r.themeChanged)
            plan.closingNotices.push_back("Theme changed to " + r.themeName + ".");
        else if (r.fontSizeChanged)
            plan.closingNotices.push_back("Font size set to " + std::to_string(plan.fontSize) + "pt.");
        if (r.agentDefaultChanged) {
            const bool on = plan.storeAgentDefault ? r.agentDefault : current.agentDefault;
            plan.closingNotices.push_back(on ? "New chats will start with agent mode enabled."
                                             : "New chats will start with agent mode disabled.");
        }
    }
    return plan;
}

std::string ReloadNotice(int contextLength, bool kvCacheQ8, bool mtp) {
    // Whole division drops the remainder: 8192 reads 8k, and 10000 reads 9k.
    return "Reloading with " + std::to_string(contextLength / 1024) + "k context" +
           (kvCacheQ8 ? ", q8 KV cache" : ", f16 KV cache") + (mtp ? ", MTP auto..." : ", MTP off...");
}

std::string InstallBlockedReasonText(bool thisWindowBusy, bool otherWindowBusy) {
    if (thisWindowBusy || otherWindowBusy)
        return "A chat is still running. Stop it or let it finish, then install the update.";
    return std::string();
}

// The reason must be a full sentence with its own full stop, since another sentence follows it
// directly.
std::string InstallNotInstalledNotice(const std::string& reason) {
    return "Update not installed: " + reason + " Open About to try again.";
}

std::string InstallFailedNotice(const std::string& error) {
    return "Update failed: " + error;
}
