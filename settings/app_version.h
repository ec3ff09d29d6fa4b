#pragma once

// The application's version text, taken from the build's project version.

const char* AppVersionText();
