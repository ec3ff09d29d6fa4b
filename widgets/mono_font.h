#pragma once

// Fixed-width fonts by face name. The faces the design names ("Consolas",
// "Cascadia Code") are rarely installed here, so a missing face falls back to
// DejaVu Sans Mono and fixed-width boxes stay aligned.

#include <wx/font.h>
#include <wx/string.h>

// The face itself when installed, else "DejaVu Sans Mono" (else the face,
// leaving the choice to the teletype family).
wxString ResolveMonospaceFace(const wxString& face);

// Teletype family, normal style, the given size and weight.
wxFont MakeMonospaceFont(const wxString& face, int points, wxFontWeight weight = wxFONTWEIGHT_NORMAL);
