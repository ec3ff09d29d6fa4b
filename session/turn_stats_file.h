#pragma once

// The two statistics files of a conversation folder: turn_stats.tsv (one row
// per reply: timings, tokens, speeds) and ctx_calibration.tsv (request size
// against the prompt tokens the server counted). Tab-separated, LF line ends
// (CR LF read), append-only; numbers always in the C locale.
// Every file error is silent: the functions answer false and change nothing
// further.

#include <cstdint>
#include <string>
#include <vector>

#include "transport/turn_stats.h"

// The 18 column names joined by tabs.
const std::string& TurnStatsHeader();
const std::string& ContextCalibrationHeader();

// Local time "2024-05-01 14:03:22".
std::string TurnStatsTimeText();

// Fields split on tabs, CR and LF dropped; an empty line is one empty field.
// (Named apart from the calibration reader's splitter, which also trims.)
std::vector<std::string> SplitTurnStatsFields(const std::string& line);
std::string FormatTurnStatsRow(const TurnStats& stats, const std::string& timeText,
                               const std::string& fallbackModel);
bool ParseTurnStatsRow(const std::vector<std::string>& header, const std::string& line, TurnStats& stats);
std::vector<TurnStats> LoadTurnStatsFile(const std::string& text);

// Appends one row to folder/turn_stats.tsv, with the current header first
// unless the file's last header is the current one. Never creates the folder.
bool AppendTurnStatsFile(const std::string& folder, const TurnStats& stats, const std::string& timeText);

std::string FormatContextCalibrationRow(const std::string& timeText, const std::string& model,
                                        uint64_t requestBytes, long long promptTokens, long long elided);
// Appends one row to folder/ctx_calibration.tsv; the header only when the
// file did not exist.
bool AppendContextCalibrationFile(const std::string& folder, const std::string& row);
// Appends one row to a tab-separated file, writing `header` first when the
// file is new.
bool AppendTsvRow(const std::string& path, const std::string& header, const std::string& row);

// Reads folder/turn_stats.tsv; false when it cannot be read.
bool ReadTurnStatsFile(const std::string& folder, std::vector<TurnStats>& rows);

// Display helpers of the one-line statistics text.
std::string FormatTokenCount(long long n);
std::string FormatSeconds(double ms);
std::string FormatTurnStatsLine(const TurnStats& stats);
