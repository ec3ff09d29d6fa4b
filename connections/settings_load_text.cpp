/*
 * Joins one load-failure message from the cause, the state of the backup and the meaning of each
 * choice.
 */
#include "connections/settings_load_text.h"

std::string SettingsLoadFailureText(const std::string& what, const std::string& path,
                                    const std::string& error, const std::string& backupPath) {
    // The full stop after the error is added here, so `error` should arrive without one.
    std::string text = "Corvantis couldn't load your saved " + what + ":\n" + path + "\n\n" + error +
                       ".\n\n" + "To protect that file, Corvantis won't save any changes over it.\n";
    if (!backupPath.empty())
        text += "A copy was kept at:\n" + backupPath + "\n";
    else
        text += "No copy could be made, so Start Fresh would replace the only copy.\n";
    // These names must match the button labels PromptLoadFailure passes to the dialog.
    text +=
        "\nRetry: read the file again (after fixing or restoring it).\n"
        "Start Fresh: replace it with the current settings; anything missing must be re-entered.\n"
        "Cancel: leave everything as it is for now.";
    return text;
}
