#pragma once

// Fills the wizard's model checklist with its rows in one pass, frozen, with
// the GTK tree view detached from its store meanwhile.

#include <vector>

#include "connections/model_checklist_rows.h"

class wxCheckListBox;

void FillModelChecklist(wxCheckListBox* list, const std::vector<ChecklistRow>& rows);
