#pragma once

// The wording of failed system calls lives with the tool records, so the
// web tools share it.
#include "tools/core/file_error_text.h"
