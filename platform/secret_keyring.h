#pragma once

// The desktop keyring (Secret Service on the session bus, through libsecret)
// as the home of the program's one protection key. Every call is bounded: it
// runs on a private main context and gives up at its deadline, so a keyring
// that waits on an unlock prompt, or a service that never answers, costs at
// most the bound. No session bus is ever started here: without one (no
// address and no $XDG_RUNTIME_DIR/bus) the keyring simply does not answer.

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// The label a user sees in the keyring's window.
extern const char* const kKeyringItemLabel;  // "Corvantis key protection"
// The item's attributes, as `secret-tool search application corvantis` finds it.
extern const char* const kKeyringApplication;  // "corvantis"
extern const char* const kKeyringPurpose;      // "secret-protection"

// How long one keyring step may take before the caller falls back.
constexpr std::chrono::milliseconds kKeyringBound{3000};

struct KeyringItem {
    std::string label;
    std::string secret;  // the item's bytes, wiped when the item goes
    KeyringItem() = default;
    KeyringItem(const KeyringItem&) = default;
    KeyringItem& operator=(const KeyringItem&) = default;
    ~KeyringItem();
};

struct KeyringAnswer {
    // False when no Secret Service answered in time, or it answered with the
    // items still locked (an unlock prompt dismissed); `reason` says which.
    bool answered = false;
    std::string reason;
    std::vector<KeyringItem> items;  // the program's items, unlocked
};

// Looks up the program's items.
KeyringAnswer FindProtectionKeyItems(std::chrono::milliseconds bound = kKeyringBound);

// Stores `secret` as the program's item in the default collection, then
// reads the items back into `readBack` (answered false there when the store
// was refused or timed out, with the reason).
void StoreProtectionKeyItem(const std::string& secret, KeyringAnswer* readBack,
                            std::chrono::milliseconds bound = kKeyringBound);

}  // namespace platform
