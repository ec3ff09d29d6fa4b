#include "connections/model_checklist.h"

#include <wx/arrstr.h>
#include <wx/checklst.h>

void FillModelChecklist(wxCheckListBox* list, const std::vector<ChecklistRow>& rows) {
    wxArrayString labels;
    labels.reserve(rows.size());
    for (const ChecklistRow& row : rows) labels.push_back(row.label);
    list->Freeze();
    list->Set(labels);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].checked) list->Check(static_cast<unsigned>(i), true);
    list->Thaw();
}
