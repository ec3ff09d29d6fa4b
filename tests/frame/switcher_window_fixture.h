#pragma once

// Window tests of the model pill and switching: the real model service
// launches the stand-in llama-server (on the fixture's free launch port) for
// files in the real models folder, connections live in endpoints.json, and
// the picker menu and model dialogs answer through a scripted switcher UI.

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include <wx/app.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "models/model_files.h"
#include "models/model_service.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/frame/scripted_switcher_ui.h"
#include "tests/support/gui_test.h"
#include "tests/support/llama_standin_script.h"
#include "transport/endpoint_store.h"
#include "widgets/chat_display.h"
#include "widgets/status_dot.h"

namespace cvtest {

class SwitcherWindowTest : public FrameWindowTest {
protected:
    void SetUp() override {
        FrameWindowTest::SetUp();
        ASSERT_TRUE(UseLlamaStandin(*m_records));
        m_modelsFolder = GetModelsFolder();
        MakeDirs(m_modelsFolder);
    }
    void TearDown() override {
        FrameWindowTest::TearDown();
        StopUsingLlamaStandin();
    }

    std::string AddModel(const std::string& name) {
        const std::string path = JoinPath(m_modelsFolder, name);
        WriteFile(path, "GGUF");
        return path;
    }
    static EndpointStore::Endpoint Connection(const std::string& id, const std::string& name,
                                              const std::vector<std::string>& models) {
        EndpointStore::Endpoint endpoint;
        endpoint.id = id;
        endpoint.displayName = name;
        endpoint.baseUrl = "http://127.0.0.1:9";
        endpoint.authScheme = EndpointStore::AuthScheme::None;
        endpoint.protocol = kToolProtocolXml;
        for (const std::string& model : models) {
            EndpointStore::ModelEntry entry;
            entry.id = model;
            entry.displayName = model;
            endpoint.models.push_back(entry);
        }
        return endpoint;
    }
    // endpoints.json holds exactly these, before the first window reads it.
    static void StoreConnections(const std::vector<EndpointStore::Endpoint>& endpoints) {
        EndpointStore store;
        store.m_endpoints = endpoints;
        EXPECT_TRUE(store.Save());
    }
    static void SetFirstRunPending() {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        ASSERT_TRUE(config);
        config->Write("FirstRunCompleted", false);
        config->Flush();
    }
    static std::string StoredModelSetting() {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        wxString value;
        if (config) config->Read("Model", &value);
        return value.utf8_string();
    }

    // A new window on the scripted switcher UI, shown, its start-up run.
    MyFrame* Open(MyFrame*& slot) {
        slot = NewWindow();
        slot->Switcher()->SetSwitcherUi(m_switcherUi);
        slot->Show(true);
        Settle();
        return slot;
    }
    MyFrame* Open() { return Open(m_frame); }

    // The transcript's text without the dump's style marks and blank lines,
    // so a system line's text can be found with its line breaks.
    static std::string TranscriptOf(MyFrame* frame) {
        std::string text;
        std::istringstream lines(frame->Display()->DumpTranscript());
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] == '[' && line.find(']') != std::string::npos)
                line = line.substr(line.find(']') + 1);
            if (!line.empty()) text += line + "\n";
        }
        return text;
    }
    // `text` as TranscriptOf shows it.
    static std::string AsShown(std::string text) {
        for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n"))
            text.erase(at, 1);
        return text;
    }
    bool Shows(const std::string& text, MyFrame* frame = nullptr) {
        return TranscriptOf(frame ? frame : m_frame).find(AsShown(text)) != std::string::npos;
    }
    bool WaitForText(const std::string& text, MyFrame* frame = nullptr, int ms = 20000) {
        return WaitUntil([&] { return Shows(text, frame); }, std::chrono::milliseconds(ms));
    }
    static size_t CountOf(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }
    // The model files of every launch so far, in order.
    std::vector<std::string> LaunchedModels() const {
        std::vector<std::string> models;
        const std::string file = m_records->Sub("launches.jsonl");
        if (!Exists(file)) return models;
        const std::string text = ReadFile(file);
        const std::string key = "\"-m\",\"";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const size_t start = at + key.size();
            models.push_back(text.substr(start, text.find('"', start) - start));
        }
        return models;
    }

    // A mouse button released over one part of the model pill.
    static void Release(wxWindow* part, wxEventType type = wxEVT_LEFT_UP) {
        wxMouseEvent up(type);
        up.SetEventObject(part);
        part->GetEventHandler()->ProcessEvent(up);
    }
    static wxWindow* Pill(MyFrame* frame) { return frame->Switcher()->ModelLabel()->GetParent(); }
    static std::string PillText(MyFrame* frame) {
        return frame->Switcher()->ModelLabel()->GetLabel().utf8_string();
    }
    static bool DotLit(MyFrame* frame) { return frame->Switcher()->Dot()->m_active; }

    ModelService& Service() { return *wxGetApp().m_modelService; }
    AppState& State() { return *wxGetApp().m_appState; }

    ScriptedSwitcherUi m_switcherUi;
    std::string m_modelsFolder;
};

}  // namespace cvtest
