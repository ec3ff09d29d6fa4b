#pragma once

// What the connection dialog tests share: a ConnectionUi whose message
// boxes and sub-dialogs go to a UiRecorder (so a test answers them by
// script) and whose wizard is a recorded stand-in, and small helpers to
// read and drive the lists.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/listctrl.h>

#include "app/path_helpers.h"
#include "connections/connection_ui.h"
#include "tests/support/gui_test.h"
#include "tests/support/ui_recorder.h"

namespace cvtest {

// The connection wizard's stand-in: records each request and answers from
// a queue; an unscripted wizard fails the test and is cancelled.
class WizardScript {
public:
    void Reply(int result, const std::string& selection = std::string()) {
        m_replies.push_back([result, selection](const WizardRequest&) {
            return WizardOutcome{result, selection};
        });
    }
    void Reply(std::function<WizardOutcome(const WizardRequest&)> reply) {
        m_replies.push_back(std::move(reply));
    }
    ~WizardScript() {
        if (!m_replies.empty())
            ADD_FAILURE() << m_replies.size() << " scripted wizard replies were never used";
    }

    WizardOutcome Run(const WizardRequest& request) {
        requests.push_back(request);
        if (m_replies.empty()) {
            ADD_FAILURE() << "unexpected wizard \"" << request.title.utf8_string() << "\"";
            return {wxID_CANCEL, std::string()};
        }
        auto reply = std::move(m_replies.front());
        m_replies.pop_front();
        return reply(request);
    }

    std::vector<WizardRequest> requests;

private:
    std::deque<std::function<WizardOutcome(const WizardRequest&)>> m_replies;
};

// Boxes and sub-dialogs through `ui`; the wizard through `wizard`, or the
// product's when none is given.
inline ConnectionUi ScriptedConnectionUi(UiRecorder& ui, WizardScript* wizard = nullptr) {
    ConnectionUi out;
    out.ui = &ui;
    out.runModal = [&ui](wxDialog& dialog) {
        wxWindow* parent = dialog.GetParent() ? dialog.GetParent() : &dialog;
        return ui.RunModal(*parent, dialog, false);
    };
    if (wizard)
        out.runWizard = [wizard](const WizardRequest& request, const std::function<int(wxDialog&)>&) {
            return wizard->Run(request);
        };
    return out;
}

// Every row of a report list, its columns joined by " | ".
inline std::vector<std::string> ListRows(wxListCtrl* list) {
    std::vector<std::string> rows;
    for (long row = 0; row < list->GetItemCount(); ++row) {
        std::string text;
        for (int column = 0; column < list->GetColumnCount(); ++column) {
            if (column) text += " | ";
            text += WxToUtf8(list->GetItemText(row, column));
        }
        rows.push_back(text);
    }
    return rows;
}

inline long SelectedRow(wxListCtrl* list) {
    return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// Selects `row` the way a click does, so the list's selection event runs.
inline void SelectRow(wxListCtrl* list, long row) {
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    Settle();
}

}  // namespace cvtest
