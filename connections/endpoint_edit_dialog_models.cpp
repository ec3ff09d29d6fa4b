// Page 2 of the wizard: the model checklist, the model-id editor, the
// highlighted model's options and the state of the primary and Save buttons.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/scrolwin.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/path_helpers.h"
#include "connections/connection_url.h"
#include "connections/endpoint_edit_dialog.h"
#include "connections/model_checklist.h"
#include "connections/model_id_text.h"
#include "connections/model_list_edits.h"
#include "connections/model_names.h"
#include "connections/provider_presets.h"
#include "connections/wizard_texts.h"
#include "transport/responses_request.h"

// Translates the list box selection into an index that is in range for m_rowIds, so callers may
// index that vector after testing only for a value of 0 or more. No selection (wxNOT_FOUND, which
// is -1) and a row beyond the recorded ids both give -1.
int EndpointEditDialog::HighlightedRow() const {
    const int row = m_checklist->GetSelection();
    return row >= 0 && static_cast<size_t>(row) < m_rowIds.size() ? row : -1;
}

bool EndpointEditDialog::HighlightedRowChecked() const {
    const int row = HighlightedRow();
    return row >= 0 && m_checklist->IsChecked(static_cast<unsigned>(row));
}

// Rebuilds the visible rows from m_models, the fetched ids and the search text, and keeps m_rowIds
// parallel to them. The highlight is carried over by id, not by position, because a new filter
// shifts the rows.
void EndpointEditDialog::RefreshModelList() {
    if (!m_checklist) return;
    const auto checked = VisibleModels(m_models);
    const int highlighted = HighlightedRow();
    // Copied out before m_rowIds is cleared below; a reference would dangle.
    const std::string remembered =
        highlighted >= 0 ? m_rowIds[static_cast<size_t>(highlighted)] : std::string();
    const std::vector<ChecklistRow> rows =
        BuildChecklistRows(m_models, m_fetchedIds, ChecklistFilter(m_search->GetValue()));
    m_rowIds.clear();
    m_rowIds.reserve(rows.size());
    for (const ChecklistRow& row : rows) m_rowIds.push_back(row.id);
    FillModelChecklist(m_checklist, rows);
    // With rows a, b, c and b highlighted, a filter that leaves b, c selects row 0, and one that
    // leaves only c finds no match and falls back to row 0 as well. An empty list keeps -1 and
    // selects nothing.
    int select = -1;
    if (!remembered.empty())
        for (size_t i = 0; i < m_rowIds.size() && select < 0; ++i)
            if (m_rowIds[i] == remembered) select = static_cast<int>(i);
    if (select < 0 && !rows.empty()) select = 0;
    if (select >= 0) m_checklist->SetSelection(select);
    // SetSelection sends no selection event, so the options have to be brought in line with the
    // new highlight by hand.
    UpdateModelOptions();
    UpdateModelSummary(checked.size(), rows.size());
}

// Does nothing in editor mode, where the same label shows the syntax hint set by
// ToggleModelIdEditor.
void EndpointEditDialog::UpdateModelSummary(size_t checkedCount, size_t shownRows) {
    if (m_editorMode) return;
    const bool searching = !TrimToUtf8(m_search->GetValue()).empty();
    m_modelSummary->SetLabelText(
        Utf8ToWx(ModelSummaryText(checkedCount, m_fetchedIds.size(), shownRows, searching)));
}

// Loads the option controls from the highlighted model, the opposite direction of
// ApplyModelOptions. A row can be highlighted without being checked; its id then heads the section
// but the controls stay disabled.
void EndpointEditDialog::UpdateModelOptions() {
    const int row = HighlightedRow();
    const bool valid = row >= 0;
    const bool editable = valid && !m_editorMode && HighlightedRowChecked();
    const std::string id = valid ? m_rowIds[static_cast<size_t>(row)] : std::string();
    // Only a change of model makes the test result stale here; refreshing the same row keeps it.
    if (id != m_optionsModelId) {
        m_optionsModelId = id;
        MarkTestStale();
    }
    UpdateConnectButtons();
    m_modelName->Enable(editable);
    m_allowTools->Enable(editable);
    m_generateImages->Enable(editable);
    m_testButton->Enable(editable && !m_gen.TestRunning());
    m_optionsHeader->SetLabelText(valid ? Utf8ToWx(id) : wxString("Select a model to edit its options."));

    // Start from defaults, so that a row with no match among the visible models does not keep the
    // values of the previous one. ChangeValue is used because, unlike SetValue, it sends no text
    // event.
    m_modelName->ChangeValue(wxEmptyString);
    m_allowTools->SetValue(true);
    m_generateImages->SetValue(false);
    bool routed = false;
    if (valid) {
        for (const auto& m : VisibleModels(m_models)) {
            if (m.id != id) continue;
            m_modelName->ChangeValue(Utf8ToWx(m.displayName));
            m_allowTools->SetValue(!m.noTools);
            m_generateImages->SetValue(m.imageOutput);
            // Image output rules out tools, so the tools box is locked for such a model even when
            // the row is otherwise editable.
            m_allowTools->Enable(editable && !m.imageOutput);
            break;
        }
        const std::string base = TrimToUtf8(m_baseUrl->GetValue());
        // Reads the image box after the loop has filled it; an image model is never reported as
        // routed through Responses.
        if (ProviderIndexFromHost(base) == kPresetOpenAi && !m_generateImages->GetValue())
            routed = IsResponsesPath(ChooseChatPath(base, TrimToUtf8(m_chatPath->GetValue()), id));
    }
    m_optionsNote->SetLabel(
        routed ? "This model is routed through OpenAI Responses: tools and reasoning work together at any "
                 "/think "
                 "level. Leave Allow agent tools on."
               : "Allow agent tools makes tools available when Agent mode is on. Image generation uses a "
                 "separate, tools-free request.");
    // Wrap puts line breaks into the current label, so it has to follow each SetLabel.
    m_optionsNote->Wrap(FromDIP(560));
}

// Writes the option controls back into every m_models entry with the highlighted id. Unchecked
// rows are ignored, and a blank name is replaced by one derived from the id.
void EndpointEditDialog::ApplyModelOptions() {
    const int row = HighlightedRow();
    if (row < 0 || !HighlightedRowChecked()) return;
    const std::string& id = m_rowIds[static_cast<size_t>(row)];
    const std::string name = TrimToUtf8(m_modelName->GetValue());
    for (auto& m : m_models) {
        if (m.id != id) continue;
        m.displayName = name.empty() ? PrettyModelName(id) : name;
        m.noTools = !m_allowTools->GetValue();
        m.imageOutput = m_generateImages->GetValue();
    }
    m_allowTools->Enable(!m_generateImages->GetValue());
    // The id text is regenerated so that the editor agrees with m_models; m_settingText is true
    // only while code, not the user, writes it.
    m_settingText = true;
    m_modelIdText->ChangeValue(FormatModelIdLines(m_models));
    m_settingText = false;
    MarkTestStale();
}

// Passes the new check state of one row to m_models, then rebuilds both the id text and the list
// from there, so the model vector remains the source for both views.
void EndpointEditDialog::OnModelChecked(int row) {
    if (row < 0 || static_cast<size_t>(row) >= m_rowIds.size()) return;
    SetModelShown(m_models, m_rowIds[static_cast<size_t>(row)],
                  m_checklist->IsChecked(static_cast<unsigned>(row)));
    m_settingText = true;
    m_modelIdText->ChangeValue(FormatModelIdLines(m_models));
    m_settingText = false;
    // Must come before RefreshModelList, which remembers the highlighted id and looks it up again
    // among the rebuilt rows.
    m_checklist->SetSelection(row);
    MarkTestStale();
    RefreshModelList();
}

// Swaps the checklist and the text editor. Typed lines are merged into m_models only on the way
// out and only if edited, before the list is rebuilt from them.
void EndpointEditDialog::ToggleModelIdEditor() {
    if (m_editorMode && m_textEdited) {
        MergeParsedModels(m_models, ParseModelIdLines(m_modelIdText->GetValue()));
        m_textEdited = false;
    }
    m_editorMode = !m_editorMode;
    m_checklist->Show(!m_editorMode);
    m_modelIdText->Show(m_editorMode);
    m_search->Enable(!m_editorMode);
    m_editorToggle->SetLabel(m_editorMode ? "Show model list" : "Advanced: model IDs");
    // Runs after the flag has flipped, because it reads m_editorMode to decide which controls are
    // enabled.
    UpdateModelOptions();
    if (m_editorMode)
        m_modelSummary->SetLabelText(
            "id = \"literal name\"   [image]   [text]   [no-tools]   - one model per line");
    else
        RefreshModelList();
    m_page2->Layout();
    if (m_editorMode) m_modelIdText->SetFocus();
}

// Sets label, tooltip and enabled state together from the page, the fetch and the highlight. A
// fetch counts as connecting only while m_connectPending is set: with a fetch running and no
// pending connect, page 1 still reads "Connect" but is disabled, and Save stays enabled.
void EndpointEditDialog::UpdateConnectButtons() {
    const bool connecting = m_connectPending && m_gen.FetchRunning();
    const bool page2 = m_book->GetSelection() == 1;
    m_primary->SetLabel(page2 ? "Save and use model" : connecting ? "Connecting..." : "Connect");
    m_save->Enable(!connecting);
    if (page2) {
        // The editor has no row to highlight, so it counts as usable by itself.
        const bool usable = m_editorMode || HighlightedRowChecked();
        m_primary->Enable(usable && !connecting);
        m_primary->SetToolTip(usable ? wxString()
                                     : wxString("Highlight a checked model to enable. Save keeps the list "
                                                "without switching."));
    } else {
        m_primary->Enable(!m_gen.FetchRunning());
        m_primary->SetToolTip(wxString());
    }
}
