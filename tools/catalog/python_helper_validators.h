#pragma once

// The validators of the Python helper rows (their executors are
// python_helper_executors.h): they give the messages models learn from, so a
// malformed call is refused before it starts anything; they check the text's
// form alone (no file access, no state, no throw).

#include <string>

bool ValidatePythonHealthArgs(const std::string& args, std::string& error);
bool ValidateCsvInspectArgs(const std::string& args, std::string& error);
bool ValidateCsvReportArgs(const std::string& args, std::string& error);
bool ValidateCsvToXlsxArgs(const std::string& args, std::string& error);
bool ValidateXlsxInspectArgs(const std::string& args, std::string& error);
bool ValidateXlsxReportArgs(const std::string& args, std::string& error);
bool ValidateXlsxCreateWorkbookArgs(const std::string& args, std::string& error);
bool ValidatePdfExtractTextArgs(const std::string& args, std::string& error);
bool ValidatePdfInspectFormArgs(const std::string& args, std::string& error);
bool ValidatePdfFillFormArgs(const std::string& args, std::string& error);
bool ValidateDocxExtractTextArgs(const std::string& args, std::string& error);
bool ValidateDocxInspectArgs(const std::string& args, std::string& error);
bool ValidateZipInspectArgs(const std::string& args, std::string& error);
bool ValidateZipExtractArgs(const std::string& args, std::string& error);
bool ValidatePythonRunScriptArgs(const std::string& args, std::string& error);
bool ValidatePythonInstallPackageArgs(const std::string& args, std::string& error);
