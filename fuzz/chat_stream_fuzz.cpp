// The chat-completions server-sent event stream, whole and in chunks.
#include "fuzz/stream_decoder_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::DecodeBothWays(data, size, false);
}
