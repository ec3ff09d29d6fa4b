#pragma once

// The model picker's entries without a window: the local model files, then
// the models the stored connections offer in the picker, with the ticks of
// the window's current choice. The switcher turns them into a popup menu.

#include <cstddef>
#include <string>
#include <vector>

class EndpointStore;
class SecretsStore;

struct ModelPickerEntry {
    enum class Kind { Local, Remote, Separator };
    Kind kind = Kind::Local;
    std::string label;
    bool checked = false;
    size_t fileIndex = 0;  // Local: index into the file list
    std::string remoteId;  // Remote: "remote:" + connection id + "/" + model id
};

// What the ticks follow: the deferred model, else the model name requests
// carry, else the Model setting.
std::string ModelPickerMark(const std::string& pendingModelId, const std::string& requestModelId,
                            const std::string& modelSetting);

// A local file is ticked when it is the marked file (normalised paths,
// compared with their case: "A.gguf" and "a.gguf" are two models); a
// connection model when its bare id is the mark, so every connection that
// offers the active remote model shows a tick; a name left empty in the
// store shows as its id. Entries hidden from the
// picker are left out, and the separator before the connection section
// only appears when there are files and that section has an entry.
// Whether a connection offers a model in the picker that a request could
// go to now: its key is at hand, or it needs none. The connection a fresh
// home is seeded with has no key yet and so offers nothing.
bool OffersUsableConnectionModel(const EndpointStore* store, const SecretsStore* secrets);

std::vector<ModelPickerEntry> BuildModelPickerEntries(const std::vector<std::string>& files,
                                                      const std::string& mark, const EndpointStore* store);
