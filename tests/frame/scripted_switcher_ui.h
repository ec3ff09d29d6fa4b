#pragma once

// The model switcher's popup menu and model dialogs in window tests: each
// menu is recorded as it was built (labels, ticks, separators) and answered
// by picking the entry with a scripted label; the two dialogs run a scripted
// body (deleting files, writing a "downloaded" model) and give its result.
// A menu or dialog with no reply waiting fails the test.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wx/menu.h>

#include "frame/model_switcher_ui.h"

namespace cvtest {

class ScriptedSwitcherUi : public ModelSwitcherUi {
public:
    struct MenuLine {
        std::string label;  // "-" for a separator
        bool checked = false;
        bool submenu = false;
    };
    struct ManageCall {
        std::string loadedModel;
        std::string selectedModel;
    };

    ~ScriptedSwitcherUi() override {
        if (!m_picks.empty() || !m_manage.empty() || !m_downloads.empty())
            ADD_FAILURE() << "scripted switcher replies were never asked for";
    }

    // The next menu: choose the entry with this label ("" closes it).
    void Pick(const std::string& label) { m_picks.push_back(label); }
    void OnManageModels(std::function<void()> body) { m_manage.push_back(std::move(body)); }
    void OnDownloader(std::function<DownloaderOutcome()> body) { m_downloads.push_back(std::move(body)); }

    void PopupMenu(wxWindow&, wxMenu& menu, const wxPoint&) override {
        std::vector<MenuLine> lines;
        for (wxMenuItem* item : menu.GetMenuItems()) {
            if (item->IsSeparator())
                lines.push_back({"-", false, false});
            else
                lines.push_back({item->GetItemLabelText().utf8_string(),
                                 item->IsCheckable() && item->IsChecked(), item->IsSubMenu()});
        }
        menus.push_back(lines);
        if (m_picks.empty()) {
            ADD_FAILURE() << "a model menu opened with no scripted pick";
            return;
        }
        const std::string label = m_picks.front();
        m_picks.pop_front();
        if (label.empty()) return;
        for (wxMenuItem* item : menu.GetMenuItems())
            if (!item->IsSeparator() && item->GetItemLabelText().utf8_string() == label) {
                menu.SendEvent(item->GetId(), item->IsCheckable() ? 1 : -1);
                return;
            }
        ADD_FAILURE() << "no menu entry \"" << label << "\"";
    }
    int RunManageModels(wxWindow&, UiServices&, const ThemeData*, const std::string& loadedModel,
                        const std::string& selectedModel) override {
        manageCalls.push_back({loadedModel, selectedModel});
        if (m_manage.empty()) {
            ADD_FAILURE() << "Manage Models opened with no scripted body";
            return wxID_CANCEL;
        }
        std::function<void()> body = std::move(m_manage.front());
        m_manage.pop_front();
        body();
        return wxID_CLOSE;
    }
    DownloaderOutcome RunFirstRunDownloader(wxWindow&, UiServices&, const ThemeData*) override {
        ++downloaderRuns;
        if (m_downloads.empty()) {
            ADD_FAILURE() << "the downloader opened with no scripted body";
            return {};
        }
        std::function<DownloaderOutcome()> body = std::move(m_downloads.front());
        m_downloads.pop_front();
        return body();
    }

    std::vector<std::vector<MenuLine>> menus;
    std::vector<ManageCall> manageCalls;
    int downloaderRuns = 0;

private:
    std::deque<std::string> m_picks;
    std::deque<std::function<void()>> m_manage;
    std::deque<std::function<DownloaderOutcome()>> m_downloads;
};

}  // namespace cvtest
