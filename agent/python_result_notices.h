#pragma once

// The last touches of a Python run's card: a title after the files a
// script produced, and an install suggestion in place of the output of a
// run that failed on a missing module. Each comes in the loop's form and in
// the form used outside a turn; the differences are deliberate.

#include <string>
#include <utility>
#include <vector>

#include "tools/core/presented_file.h"
#include "tools/core/python_run_result.h"
#include "tools/core/tool_run_result.h"

// The text after the last dot of the name (else the disk path), lower-cased,
// a leading dot counting (the transcript's file labels read it otherwise);
// empty without one.
std::string ArtifactFileExtension(const PresentedFile& file);

// (icon, title); both empty for no files. The loop's form knows fewer
// image types and no plural for text documents or images.
std::pair<std::string, std::string> ArtifactCardTitle(const std::vector<PresentedFile>& files);
std::pair<std::string, std::string> ArtifactCardTitleForResults(const std::vector<PresentedFile>& files);

std::string TrimModuleToken(const std::string& token);
bool ReadNameAfterMarker(const std::string& text, const std::string& marker, std::string& name);
std::string PipPackageForModule(const std::string& module);

// The module a failed run could not import and the package to install;
// `supported`: python_install_package takes the name. The loop's form asks
// the installer's own name check.
bool DetectMissingPythonPackage(const std::string& output, const std::string& error, std::string& module,
                                std::string& package, bool& supported);
bool FindMissingPythonModule(const std::string& output, const std::string& error, std::string& module,
                             std::string& package, bool& supported);

// The run relayed another machine's output: only the remote helper's own
// markers say so. A local traceback names POSIX paths too, so frame paths
// prove nothing.
bool IsRemoteRunOutput(const std::string& text);

// A failed run's card becomes the install suggestion; anything else is
// left alone.
void BuildMissingPackageCard(ToolRunResult& card, const PythonRunResult& record);
void BuildMissingPackageNotice(ToolRunResult& card, const PythonRunResult& record);
