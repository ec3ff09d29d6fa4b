#pragma once

#include <cstdint>
#include <string_view>

// FNV-1a 64 with the program's own offset basis (not the usual
// 0xcbf29ce484222325): prompt cache keys and the names of stored elided
// texts depend on exactly these values.
constexpr uint64_t kContentHashBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kContentHashPrime = 0x100000001b3ull;

inline uint64_t ContentHash(std::string_view text) {
    uint64_t hash = kContentHashBasis;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= kContentHashPrime;
    }
    return hash;
}
