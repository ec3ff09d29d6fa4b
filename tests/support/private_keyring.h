#pragma once

// A real Secret Service for one test process: a session bus of its own,
// started through dbus-run-session with a configuration that activates no
// service (so nothing starts behind the test's back), and
// gnome-keyring-daemon on it, keeping its keyrings in the test's
// XDG_DATA_HOME. The bus lives until the process ends; each daemon until
// its test stops it. Nothing started here outlives the test process.

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace cvtest {

class PrivateKeyring {
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Points DBUS_SESSION_BUS_ADDRESS at the process's private bus (started
    // on first use) and starts the daemon there. With `loginKeyring` the
    // daemon unlocks (creating on first start) a login keyring that is the
    // default collection; without, it has no collection, so it answers
    // searches and refuses every write. False with the reason when either
    // cannot start.
    bool Start(bool loginKeyring, std::string* why);
    // Stops the daemon (its keyrings stay on disk for the next Start).
    void Stop();
    // Only the bus, with no Secret Service on it.
    static bool StartBusOnly(std::string* why);

    // How many items `secret-tool search --all application <application>`
    // lists.
    static int CountItems(const std::string& application);
    // Runs secret-tool on the private bus; its exit code, output in `out`.
    static int SecretTool(const std::vector<std::string>& args, const std::string& input = std::string(),
                          std::string* out = nullptr);

private:
    std::unique_ptr<platform::ChildProcess> m_daemon;
};

}  // namespace cvtest
