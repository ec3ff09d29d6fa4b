/*
 * Checks a service-key entry and writes it to the key store. A failed check comes back as data for
 * a message box, so the rules work without a window. Storing does no checking of its own and
 * expects an entry that has passed. An edit first settles a blank value from the old entry, then
 * drops that entry if the name changed, and finally stores through the same function as an add.
 */
#include "connections/service_key_form.h"

#include <wx/defs.h>

#include "app/path_helpers.h"
#include "settings/lowercase_identifier.h"
#include "transport/secrets_store.h"

namespace {

ServiceKeyProblem Missing(ServiceKeyField field, const char* text) {
    return {field, "Missing field", text, wxOK | wxICON_INFORMATION};
}

// Lower-cases only A to Z for the caption: "Provider name" gives "Invalid provider name", while
// the message keeps its capital.
ServiceKeyProblem InvalidName(ServiceKeyField field, const std::string& name, const std::string& example) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return {field, "Invalid " + lower,
            name + " must use lowercase letters, numbers, and underscores only.\n\nExample: " + example,
            wxOK | wxICON_WARNING};
}

}  // namespace

std::optional<ServiceKeyProblem> CheckServiceKeyForm(const ServiceKeyForm& form, bool editingStoredValue) {
    // Both emptiness checks come before the format checks, so a blank name is reported as missing,
    // not as malformed.
    if (form.provider.empty()) return Missing(ServiceKeyField::Provider, "Provider name is required.");
    if (form.key.empty()) return Missing(ServiceKeyField::Key, "Key name is required.");
    if (!IsLowercaseIdentifier(Utf8ToWx(form.provider)))
        return InvalidName(ServiceKeyField::Provider, "Provider name", "gmail");
    if (!IsLowercaseIdentifier(Utf8ToWx(form.key)))
        return InvalidName(ServiceKeyField::Key, "Key name", "api_key");
    // A reference always needs its variable name. A blank literal value passes only while a stored
    // value is edited, because ApplyServiceKeyEdit then fills it in.
    if (form.value.empty() && (form.isEnvReference || !editingStoredValue))
        return Missing(ServiceKeyField::Value, form.isEnvReference ? "Environment variable name is required."
                                                                   : "API key value is required.");
    return std::nullopt;
}

std::string ServiceKeyStorageHint(bool isEnvReference, bool editingStoredValue) {
    if (isEnvReference) return "Name of the environment variable holding the actual key, e.g. GMAIL_API_KEY.";
    std::string hint =
        "Stored encrypted in secrets.json in your Corvantis data folder; it is never shown again.";
    if (editingStoredValue) hint += " Leave the field blank to keep the saved value.";
    return hint;
}

void StoreServiceKey(SecretsStore& store, const ServiceKeyForm& form) {
    if (form.isEnvReference)
        store.SetEnvReference(form.provider, form.key, form.value);
    else
        store.SetValue(form.provider, form.key, form.value);
}

void ApplyServiceKeyEdit(SecretsStore& store, const std::string& oldProvider, const std::string& oldKey,
                         const ServiceKeyForm& form) {
    ServiceKeyForm entry = form;
    SecretsStore::SecretInfo old;
    // The old entry is read before anything is removed, as its value may have to move to the new
    // name.
    const bool hadOld = store.Describe(oldProvider, oldKey, old);
    if (!entry.isEnvReference && entry.value.empty()) {
        // Nothing to store: a blank field over a reference is refused by the form.
        if (!hadOld || old.isEnvRef) return;
        entry.value = old.value;
    }
    // Reached only once the entry has its final value, so a rename from gmail.api_key to
    // gmail.token with a blank field carries the old value over. With an unchanged name the store
    // call alone replaces the entry.
    if (entry.provider != oldProvider || entry.key != oldKey) store.Remove(oldProvider, oldKey);
    StoreServiceKey(store, entry);
}
