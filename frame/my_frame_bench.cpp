// The benchmark command.

#include "frame/my_frame.h"

void MyFrame::HandleBenchCommand(const std::string& options) {}
