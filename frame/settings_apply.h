#pragma once

// What the settings command does with a dialog result, without a window:
// the order of its steps, the clamps, and its notices and log lines. The
// window walks the plan (my_frame_settings.cpp).

#include <string>
#include <vector>

#include "app/glyphs.h"
#include "settings/settings_result.h"

inline constexpr const char* kSettingsBusyText = "Cannot change settings while generating response";
inline constexpr const char* kSettingsInterruptQuestion =
    "Another window is generating on the local model. Applying the model/server changes will interrupt "
    "it.\n\n"
    "Apply anyway?";
inline constexpr const char* kSettingsServerChangesDropped =
    "Model/server changes were not applied " GLYPH_EM_DASH
    " another window is generating. Visual settings were applied.";
inline constexpr const char* kModelsFolderChangedNotice =
    "Models folder changed. Open Settings to load a model.";
inline constexpr const char* kLocalServerLaterNotice =
    "Local server settings will apply the next time a local model is loaded.";

int ClampContextLength(int tokens);  // 4096..262144
int ClampChatFontSize(int points);   // 10..24, as the application state stores it

// The model/server changes that may interrupt another window's reply: asked
// about only when no connection model was chosen.
bool ChangesLocalServer(const SettingsResult& result);
// Clears the changed flags of the model, the models folder, the context
// length, the KV cache and MTP.
void DropServerChanges(SettingsResult& result);

enum class SettingsModelStep { None, ConnectionModel, ModelsFolder, LocalModel, Reload };
// The first model action that applies.
SettingsModelStep ChooseModelStep(const SettingsResult& result);

// The stored values the result is compared with.
struct SettingsCurrentValues {
    int contextLength = 8192;
    bool kvCacheQ8 = true;
    bool mtp = true;
    bool agentDefault = false;
    bool contextMeter = true;
    bool hasMessages = false;
};

// One stored value, in order, with its information log line.
struct SettingsStoredValue {
    enum Key { ContextLength, KvCache, Mtp };
    Key key;
    int number = 0;  // the clamped context length
    bool flag = false;
    std::string log;
};

struct SettingsApplyPlan {
    std::vector<SettingsStoredValue> stored;  // step 4
    SettingsModelStep modelStep = SettingsModelStep::None;
    bool applyFont = false;
    int fontSize = 15;  // clamped
    bool applyTheme = false;
    bool storeAgentDefault = false;
    std::string agentDefaultLog;
    bool resetContextUsage = false;
    bool storeContextMeter = false;
    std::string contextMeterLog;
    bool endAfterContextMeter = false;  // a model change ends the command there
    bool rebuildTranscript = false;
    std::vector<std::string> closingNotices;  // after the rebuild, in order
};

// `result` is the dialog's result after any DropServerChanges.
SettingsApplyPlan BuildSettingsApplyPlan(const SettingsResult& result, const SettingsCurrentValues& current);

// "Reloading with 32k context, q8 KV cache, MTP auto..."
std::string ReloadNotice(int contextLength, bool kvCacheQ8, bool mtp);

// Installing an update.
std::string InstallBlockedReasonText(bool thisWindowBusy, bool otherWindowBusy);
std::string InstallNotInstalledNotice(const std::string& reason);
inline constexpr const char* kInstallSaveFailedNotice =
    "Update paused: this conversation could not be saved, so Corvantis stayed open. Fix the save problem, "
    "then "
    "open About to try again.";
inline constexpr const char* kInstallWindowRefusedNotice =
    "Update paused: another Corvantis window could not close. Close it manually, then open About to try "
    "again.";
std::string InstallFailedNotice(const std::string& error);
