#pragma once

// The file names of the Python helpers that ship with Corvantis. A script
// the model creates may not take one of them, so a run by bare name always
// means what the user approved.

#include <string>

// True when the name, without ASCII case, is one of the twelve helpers.
bool IsBuiltinHelperScript(const std::string& fileName);
