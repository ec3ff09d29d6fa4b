#pragma once

// The changing tools' side of the StoreGuard: the application's key and
// connection stores, their temporary and backup copies and the key folder
// are never written, replaced, deleted or created over, even inside a
// granted folder. Judged on the held folder's descriptor and the leaf, so
// the answer holds for the very folder the change happens in.

#include <string>

struct ToolContext;

// True when changing `leaf` inside the open folder `dirFd` would touch a
// store: the folder is protected (the key folder), the entry is a store file
// or a copy of one (by device and inode), or the folder holds a store and the
// leaf takes a name its copies use.
bool WouldChangeStore(const ToolContext& context, int dirFd, const std::string& leaf);

// The sentence for such a refusal, chip "blocked".
std::string StoreChangeRefusal(const std::string& toolName);
