/*
 * Chooses an installed face and builds a fixed-width font from it. The lookup cache is a plain
 * static map without a lock, so calls must come from one thread.
 */
#include "widgets/mono_font.h"

#include <wx/fontenum.h>

#include <map>

namespace {
const char kFallbackFace[] = "DejaVu Sans Mono";
}

wxString ResolveMonospaceFace(const wxString& face) {
    // Enumerating faces is slow; the answer does not change while we run.
    static std::map<wxString, wxString> cache;
    auto found = cache.find(face);
    if (found != cache.end()) return found->second;
    wxString resolved = face;
    if (!wxFontEnumerator::IsValidFacename(face) && wxFontEnumerator::IsValidFacename(kFallbackFace)) {
        resolved = kFallbackFace;
    }
    // Keyed by the requested face, so a missing face also skips the enumeration next time.
    cache.emplace(face, resolved);
    return resolved;
}

wxFont MakeMonospaceFont(const wxString& face, int points, wxFontWeight weight) {
    return wxFont(wxFontInfo(points)
                      .Family(wxFONTFAMILY_TELETYPE)
                      .FaceName(ResolveMonospaceFace(face))
                      .Weight(static_cast<int>(weight)));
}
