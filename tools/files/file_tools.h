#pragma once

// The executors and validators of the file-changing tools, for the tool
// catalogue's rows: delete, mkdir, edit and the write family.

#include "tools/files/delete_tool.h"
#include "tools/files/edit_tool.h"
#include "tools/files/mkdir_tool.h"
#include "tools/files/write_file_tool.h"
