#pragma once

#include <cstdint>

// Byte and count breakdown of the last request body, for the context report.
struct RequestBreakdown {
    uint64_t m_bodyBytes = 0;
    uint64_t m_systemBytes = 0;
    uint64_t m_toolDefinitionBytes = 0;
    uint64_t m_userBytes = 0;
    uint64_t m_assistantBytes = 0;
    uint64_t m_toolResultBytes = 0;
    uint64_t m_imageBytes = 0;
    int32_t m_imageCount = 0;
    int32_t m_messageCount = 0;
    int32_t m_elidedToolResults = 0;
};
