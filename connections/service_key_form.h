#pragma once

// The rules of the service-key form without its window: the checks of one
// entry with the box each failure shows, the storage hint, and how a
// confirmed Add or Edit changes the key store. A stored value never leaves
// the store through here: the form starts empty and a blank value keeps it.

#include <optional>
#include <string>

class SecretsStore;

// One entry as the form hands it back, trimmed at both ends.
struct ServiceKeyForm {
    std::string provider;
    std::string key;
    std::string value;  // the value, or the variable's name for a reference
    bool isEnvReference = false;
};

enum class ServiceKeyField { Provider, Key, Value };

// The message box of a failed check and the field that gets the focus.
struct ServiceKeyProblem {
    ServiceKeyField field = ServiceKeyField::Provider;
    std::string caption;
    std::string text;
    long style = 0;
};

// The first failing check, in the order the form asks them; none when the
// entry may be stored. `editingStoredValue`: a blank value keeps the one
// stored (value mode only).
std::optional<ServiceKeyProblem> CheckServiceKeyForm(const ServiceKeyForm& form, bool editingStoredValue);

// The line under the value field.
std::string ServiceKeyStorageHint(bool isEnvReference, bool editingStoredValue);

// Adds the entry, replacing one of the same name.
void StoreServiceKey(SecretsStore& store, const ServiceKeyForm& form);

// A confirmed edit of the entry `oldProvider`.`oldKey`: a blank value in
// value mode over a stored value keeps that value; a new name drops the old
// entry (and its provider with its last key).
void ApplyServiceKeyEdit(SecretsStore& store, const std::string& oldProvider, const std::string& oldKey,
                         const ServiceKeyForm& form);
