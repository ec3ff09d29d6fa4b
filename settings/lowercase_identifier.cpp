/*
 * Compares code points with ASCII ranges, so 'é' fails in any locale.
 */
#include "settings/lowercase_identifier.h"

bool IsLowercaseIdentifier(const wxString& text) {
    // The loop alone would accept empty text.
    if (text.empty()) return false;
    for (const wxUniChar c : text) {
        const wxUniChar::value_type v = c.GetValue();
        const bool ok = (v >= 'a' && v <= 'z') || (v >= '0' && v <= '9') || v == '_';
        if (!ok) return false;
    }
    return true;
}
