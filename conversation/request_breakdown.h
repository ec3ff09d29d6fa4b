#pragma once

#include <cstdint>

// Byte and count breakdown of the last request body, for the context report.
struct RequestBreakdown {
    uint64_t bodyBytes = 0;
    uint64_t systemBytes = 0;
    uint64_t toolDefinitionBytes = 0;
    uint64_t userBytes = 0;
    uint64_t assistantBytes = 0;
    uint64_t toolResultBytes = 0;
    uint64_t imageBytes = 0;
    int32_t imageCount = 0;
    int32_t messageCount = 0;
    int32_t m_elidedToolResults = 0;
};
