// Tool commands typed by the user, approvals and the tool context.

#include "frame/my_frame.h"

void MyFrame::HandleCdCommand(const std::string& argument) {}

void MyFrame::RunSlashToolCommand(const std::string& toolName, const std::string& arguments) {}
