/*
 * Returns a version text fixed at compile time; building without one fails.
 */
#include "settings/app_version.h"

#ifndef CORVANTIS_VERSION
#error "CORVANTIS_VERSION comes from the project version in the build files"
#endif

const char* AppVersionText() {
    return CORVANTIS_VERSION;
}
