// The window's model choice in a real window: the model name a request
// carries against the selection a conversation keeps, restoring a saved
// selection, and the states in which nothing may be sent.

#include <gtest/gtest.h>

#include <fstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/app_folders.h"
#include "app/app_log.h"
#include "app/app_state.h"
#include "app/events.h"
#include "app/glyphs.h"
#include "app/conversation_folders.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "session/turn_stats_file.h"
#include "models/model_service.h"
#include "platform/process.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/openai_standin.h"
#include "transport/endpoint_store.h"
#include "widgets/status_dot.h"

using cvtest::FrameWindowTest;

namespace {

// Finds the fixtures from the path this source was compiled under, so they are read from the
// source tree. If that path is relative, the test has to run from the folder it is relative to.
std::string HereDir() {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/'));
}

// Text that is not JSON, or whose top level is not an object, throws here and fails the test, so
// callers get no null pointer from bad input.
Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

std::string BodyModel(const std::string& body) {
    if (body.empty()) return "(no request)";
    return ParseObject(body)->getValue<std::string>("model");
}

// Makes a connection that needs no key, so a request can go out without any secrets being set up.
// The id doubles as display name. Tests that want a model hidden from the picker clear its flag on
// the result before storing it.
EndpointStore::Endpoint Connection(const std::string& id, const std::string& baseUrl,
                                   const std::vector<std::string>& models,
                                   const std::string& chatPath = "/v1/chat/completions") {
    EndpointStore::Endpoint endpoint;
    endpoint.id = id;
    endpoint.displayName = id;
    endpoint.baseUrl = baseUrl;
    endpoint.chatPath = chatPath;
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

// Counts matches that do not overlap, as the search goes on behind the last one: "aa" is found
// twice in "aaaa". The part must not be empty, or the search would stay on the same spot for ever.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Adds short ways to the switcher, the connection store and the log of the running app. The
// helpers reach through the window or the app object at each call, so a window has to be open
// before Switcher() is used.
class ModelSwitcherWindowTest : public FrameWindowTest {
protected:
    ModelSwitcher& Switcher() { return *m_frame->Switcher(); }
    // This is the app's own store, not a copy, so a connection added or removed here is what the
    // next lookup by the window sees.
    EndpointStore& Store() { return *wxGetApp().m_appState->GetEndpointStore(); }
    // A log that does not exist yet reads as empty text, so counting warnings before the first one
    // gives 0.
    std::string LogText() const {
        const std::string path = JoinPath(GetLogsDir(), kAppLogFileName);
        return cvtest::Exists(path) ? cvtest::ReadFile(path) : std::string();
    }
    // A saved chat with one exchange, its model list and selection.
    std::string SaveChat(const std::string& name, const std::string& model, const std::string& selection) {
        // The chat is written straight to a file without going through the window, so its model
        // and selection can be combinations the window itself might not produce, such as a model
        // with no selection.
        ChatHistory history;
        history.AppendUserMessage("an earlier question", "", {});
        history.AppendAssistantMessage("an earlier answer", model);
        history.SetModelSelection(selection);
        const std::string path = JoinPath(GetConversationsDir(), name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(history.Save(path, {model}, true));
        return path;
    }
};

// Follows one model through the places that name it. The switcher and the file's "model_selection"
// hold "remote:peer/gpt-4"; the request, the statistics row and the file's "models" list hold
// "gpt-4".
TEST_F(ModelSwitcherWindowTest, RequestStatsAndFileCarryTheBareModelIdWhileTheFileKeepsTheSelection) {
    ASSERT_TRUE(m_standin.Start({"--text", "from the peer", "--usage", "12,3"}, m_records->Path()));
    MyFrame* frame =
        OpenWindowWithConnection(Connection("peer", m_standin.BaseUrl(), {"gpt-4"}), "remote:peer/gpt-4");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Switcher().CurrentModelId(), "remote:peer/gpt-4");

    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(Transcript().find("from the peer"), std::string::npos) << Transcript();
    // Recorded requests are counted from 1, so this is the body of the first one.
    EXPECT_EQ(BodyModel(RecordedBody(1)), "gpt-4");

    std::vector<TurnStats> rows;
    // The statistics are found through the conversation's file path, which the session has once
    // the first turn is saved. One turn must have left exactly one row.
    ASSERT_TRUE(ReadTurnStatsFile(GetConversationFolder(frame->Session().History()->GetFilePath()), rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].model, "gpt-4");
    // The bare name alone does not tell a remote model from a local one, so the row keeps that in
    // a field of its own.
    EXPECT_EQ(rows[0].modelRemote, 1);

    const Poco::JSON::Object::Ptr file = ParseObject(ConversationFileText());
    EXPECT_EQ(file->optValue<std::string>("model_selection", ""), "remote:peer/gpt-4");
    ASSERT_TRUE(file->getArray("models"));
    EXPECT_EQ(file->getArray("models")->getElement<std::string>(0), "gpt-4");
}

// The same rule on the other request route: the chat path of the connection, "/v1/responses",
// decides where the request goes, and the model name must be just as bare there.
TEST_F(ModelSwitcherWindowTest, ResponsesRequestCarriesTheBareModelId) {
    std::vector<std::string> events;
    {
        // The fixture holds one event per line. Blank lines are skipped, and the check below keeps
        // a missing or empty fixture from passing as a reply without events.
        std::ifstream in(HereDir() + "/../transport/fixtures/responses/text_reply.jsonl", std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) events.push_back(line);
    }
    ASSERT_FALSE(events.empty());
    cvtest::OpenAiStandin server;
    server.SetDefaultReply(cvtest::SseReply(events));
    ASSERT_TRUE(server.Start());
    MyFrame* frame = OpenWindowWithConnection(
        Connection("peer", server.BaseUrl(), {"gpt-4"}, "/v1/responses"), "remote:peer/gpt-4");
    ASSERT_NE(frame, nullptr);

    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    const std::vector<cvtest::StandinRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/responses");
    EXPECT_EQ(BodyModel(requests[0].body), "gpt-4");
    // C3 B6 is the UTF-8 form of the letter o with two dots, so the check also shows that text
    // outside ASCII arrives whole.
    EXPECT_NE(Transcript().find("Hello, w\xC3\xB6rld!"), std::string::npos) << Transcript();
}

// The saved model name decides first. A file is taken as it is; otherwise a selection counts if it
// names that same model; otherwise the model is looked up in the connections, and exactly one must
// offer it.
TEST_F(ModelSwitcherWindowTest, RestoreMatchesAFileTheSelectionOrExactlyOneConnection) {
    ASSERT_TRUE(m_standin.Start({"--text", "ok"}, m_records->Path()));
    ASSERT_NE(OpenWindow(m_standin.BaseUrl()), nullptr);
    EndpointStore::Endpoint hidden = Connection("solo", m_standin.BaseUrl(), {"hidden-model"});
    // Hidden from the picker but still offered by the connection, so restoring an old chat may
    // find it.
    hidden.models[0].showInPicker = false;
    Store().Upsert(hidden);
    Store().Upsert(Connection("a", m_standin.BaseUrl(), {"shared-model"}));
    // The shared model is second in this list, so the lookup has to go through all the models of a
    // connection to see that there are two offers.
    Store().Upsert(Connection("b", m_standin.BaseUrl(), {"other", "shared-model"}));
    const std::string modelFile = m_home->Sub("Local-Model.gguf");
    cvtest::WriteFile(modelFile, "GGUF");

    // The last field counts for restored rows alone; for a refused row the expectation is the
    // choice from before the call.
    struct Case {
        const char* name;
        std::string modelName;
        std::string selection;
        bool restored;
        std::string current;
    };
    // In the third row the connection "gone" is not in the store and the selection is still
    // restored, since it names the model; the missing connection is left for the send to report.
    // In the fourth the selection names shared-model while the chat used hidden-model, so it is
    // dropped and the lookup finds "solo".
    const Case cases[] = {
        {"no model name", "", "remote:a/shared-model", false, ""},
        {"a file ignores the selection", modelFile, "remote:a/shared-model", true, modelFile},
        {"the selection names the model", "gpt-4", "remote:gone/gpt-4", true, "remote:gone/gpt-4"},
        {"the selection names another model", "hidden-model", "remote:a/shared-model", true,
         "remote:solo/hidden-model"},
        {"one connection, hidden from the picker", "hidden-model", "", true, "remote:solo/hidden-model"},
        {"two connections", "shared-model", "", false, ""},
        {"no connection", "missing-model", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the choice from the service again, so a refused row is compared with that state
        // and not with what the row before restored.
        Switcher().SyncFromService();
        const std::string before = Switcher().CurrentModelId();
        EXPECT_EQ(Switcher().RestoreConversationModel(c.modelName, c.selection), c.restored);
        EXPECT_EQ(Switcher().CurrentModelId(), c.restored ? c.current : before);
        if (c.restored) {
            // For a remote model this is the bare name, for a local one the file's path, which in
            // both cases is the name the chat was saved with.
            EXPECT_EQ(Switcher().ActiveModelId(), c.modelName);
            EXPECT_FALSE(Switcher().IsConversationModelUnmatched());
        }
    }
}

// With two possible connections the window must not pick one by itself. The chat opens without a
// current model, resolving gives an error text, and sending shows that text in place of a request.
TEST_F(ModelSwitcherWindowTest, AChatWhoseModelTwoConnectionsOfferSendsNothing) {
    ASSERT_TRUE(m_standin.Start({"--text", "ok"}, m_records->Path()));
    ASSERT_NE(OpenWindow(m_standin.BaseUrl()), nullptr);
    Store().Upsert(Connection("a", m_standin.BaseUrl(), {"shared-model"}));
    Store().Upsert(Connection("b", m_standin.BaseUrl(), {"shared-model"}));
    // Saved without a selection, so the model name is all there is to go by.
    const std::string path = SaveChat("chat_shared.json", "shared-model", "");

    ASSERT_TRUE(m_frame->Conversations()->LoadConversation(path));
    ModelSwitcher& switcher = Switcher();
    EXPECT_TRUE(switcher.IsConversationModelUnmatched());
    EXPECT_TRUE(switcher.CurrentModelId().empty());
    // Pending although the current id is empty, so an empty id must not be read as nothing left to
    // settle.
    EXPECT_TRUE(switcher.HasPendingRemoteSelection());
    EXPECT_EQ(switcher.ModelIdForConversation(), "");
    // The count is taken around a single call, since opening the window and the chat may already
    // have written to the log. This refusal must add no warning, unlike the one for a deleted
    // connection.
    const size_t warningsBefore = CountOf(LogText(), "ResolveTargetForConversation");
    const ChatTarget target = switcher.ResolveTargetForConversation();
    EXPECT_FALSE(target.isLocal);
    // The target still names the model even though it cannot be used, next to the error that
    // explains why.
    EXPECT_EQ(target.modelId, "shared-model");
    EXPECT_EQ(target.error,
              "This conversation was saved with \"shared-model\", which can't be matched to a single "
              "AI connection. Choose a model from the model menu before sending. No request was "
              "sent.");
    EXPECT_EQ(CountOf(LogText(), "ResolveTargetForConversation"), warningsBefore);
    EXPECT_FALSE(switcher.Dot()->m_active);

    // A state event from the service does not pick a model for the chat.
    wxGetApp().m_modelService->PublishState(kModelServiceRemoteActive, std::string());
    // Lets the window handle what was published; without this the next check could pass simply
    // because nothing had been handled yet.
    cvtest::Settle();
    EXPECT_TRUE(switcher.IsConversationModelUnmatched());

    TypeAndSend("still there?");
    // The outcome of the wait is not asserted here. The expectation below repeats the condition
    // and prints the transcript when it fails.
    cvtest::WaitUntil([&] { return Transcript().find(target.error) != std::string::npos; });
    // Gives a request sent by mistake time to arrive, so that the empty record below means
    // something.
    cvtest::Settle();
    EXPECT_NE(Transcript().find(target.error), std::string::npos) << Transcript();
    EXPECT_TRUE(RecordedBody(1).empty());
}

// Here the selection is clear but its connection is gone. The choice is kept as saved, and the
// trouble is reported when the target is resolved, not when the chat is opened.
TEST_F(ModelSwitcherWindowTest, ADeletedConnectionIsReportedAtResolutionAndNothingIsSent) {
    ASSERT_TRUE(m_standin.Start({"--text", "ok"}, m_records->Path()));
    ASSERT_NE(OpenWindow(m_standin.BaseUrl()), nullptr);
    Store().Upsert(Connection("peer", m_standin.BaseUrl(), {"gpt-4"}));
    const std::string path = SaveChat("chat_peer.json", "gpt-4", "remote:peer/gpt-4");
    // Removed before the chat is opened, so loading already meets a selection whose connection is
    // missing.
    Store().Remove("peer");

    ASSERT_TRUE(m_frame->Conversations()->LoadConversation(path));
    ModelSwitcher& switcher = Switcher();
    EXPECT_EQ(switcher.CurrentModelId(), "remote:peer/gpt-4");
    EXPECT_TRUE(switcher.HasPendingRemoteSelection());
    // The id is kept for the file as well, so saving this chat again would not lose which
    // connection it belonged to.
    EXPECT_EQ(switcher.ModelIdForConversation(), "remote:peer/gpt-4");
    const std::string warning = "ResolveTargetForConversation: Selected AI connection is unavailable.";
    const size_t warningsBefore = CountOf(LogText(), warning);
    const ChatTarget target = switcher.ResolveTargetForConversation();
    EXPECT_FALSE(target.isLocal);
    EXPECT_EQ(target.modelId, "gpt-4");
    EXPECT_EQ(target.error,
              "Selected AI connection is unavailable. Unknown remote endpoint: peer Restore that "
              "connection or explicitly select another provider/model. No request was sent.");
    // One call to resolve must write exactly one warning.
    EXPECT_EQ(CountOf(LogText(), warning), warningsBefore + 1);

    TypeAndSend("anyone?");
    cvtest::WaitUntil(
        [this] { return Transcript().find("Unknown remote endpoint: peer") != std::string::npos; });
    cvtest::Settle();
    EXPECT_NE(Transcript().find("Unknown remote endpoint: peer"), std::string::npos) << Transcript();
    EXPECT_TRUE(RecordedBody(1).empty());
}

// Opening a chat only selects its model; the send makes it the service's model. The checks before
// and after the send show the two halves.
TEST_F(ModelSwitcherWindowTest, AChatRestoredToAnotherConnectionActivatesItOnSend) {
    ASSERT_TRUE(m_standin.Start({"--text", "ok"}, m_records->Path()));
    ASSERT_NE(OpenWindow(m_standin.BaseUrl()), nullptr);
    EndpointStore::Endpoint solo = Connection("solo", m_standin.BaseUrl(), {"hidden-model"});
    solo.models[0].showInPicker = false;
    Store().Upsert(solo);
    // No selection is stored, so the connection is found through the model name, which "solo"
    // alone offers.
    const std::string path = SaveChat("chat_solo.json", "hidden-model", "");

    ASSERT_TRUE(m_frame->Conversations()->LoadConversation(path));
    EXPECT_EQ(Switcher().CurrentModelId(), "remote:solo/hidden-model");
    EXPECT_TRUE(Switcher().HasPendingRemoteSelection());
    // The dot stays off because the service has not taken over this model yet.
    EXPECT_FALSE(Switcher().Dot()->m_active);

    TypeAndSend("next question");
    ASSERT_TRUE(WaitIdle());
    // After the send the request, the service and the switcher agree, and nothing is pending any
    // more.
    EXPECT_EQ(BodyModel(RecordedBody(1)), "hidden-model");
    EXPECT_EQ(wxGetApp().m_modelService->SelectedModel(), "remote:solo/hidden-model");
    EXPECT_FALSE(Switcher().HasPendingRemoteSelection());
    // The file started without a selection; the turn has written the one that was found, so the
    // next opening need not search for it.
    const Poco::JSON::Object::Ptr file = ParseObject(cvtest::ReadFile(path));
    EXPECT_EQ(file->optValue<std::string>("model_selection", ""), "remote:solo/hidden-model");
}

// Goes through the states of a local choice in order: served, another file, the same name in
// another case, loading, ready. Later steps build on the service state left by earlier ones.
TEST_F(ModelSwitcherWindowTest, ALocalSelectionWaitsForTheServiceAndIsNotStoredAsASelection) {
    const std::string model = m_home->Sub("models/Local-Model-Q4.gguf");
    cvtest::WriteFile(model, "GGUF");
    ASSERT_NE(OpenWindowOnLocalStandin({}, model), nullptr);
    ModelSwitcher& switcher = Switcher();
    ModelService& service = *wxGetApp().m_modelService;
    EXPECT_TRUE(switcher.PendingModelId().empty());
    EXPECT_TRUE(switcher.Dot()->m_active);
    // Empty even though a model is active: a local choice is not kept as a selection, as the
    // chat's model name already holds the file.
    EXPECT_EQ(switcher.ModelIdForConversation(), "");

    // Another local file: pending, but not a remote selection to activate.
    const std::string other = m_home->Sub("models/Other-Q8.gguf");
    cvtest::WriteFile(other, "GGUF");
    switcher.SetCurrentModelId(other);
    // Setting the id is followed by a refresh so that the dot is compared with the new choice and
    // not left from the last one.
    switcher.RefreshFromServiceState();
    EXPECT_EQ(switcher.PendingModelId(), other);
    EXPECT_FALSE(switcher.HasPendingRemoteSelection());
    EXPECT_FALSE(switcher.Dot()->m_active);
    EXPECT_EQ(switcher.ModelIdForConversation(), "");

    // The served file's name in another case is another file, not the served model.
    const std::string otherCase = m_home->Sub("models/local-model-q4.gguf");
    cvtest::WriteFile(otherCase, "GGUF");
    switcher.SetCurrentModelId(otherCase);
    switcher.RefreshFromServiceState();
    EXPECT_FALSE(switcher.InSync());
    EXPECT_EQ(switcher.PendingModelId(), otherCase);
    EXPECT_FALSE(switcher.Dot()->m_active);

    // The served model while it still loads stays pending until it is ready.
    service.RequestLocalModel(model, service.LaunchOptions());
    // Makes sure the next check falls into the loading phase; were the model ready already,
    // "pending" would be the wrong expectation.
    ASSERT_TRUE(service.IsLoading());
    switcher.SetCurrentModelId(model);
    EXPECT_EQ(switcher.PendingModelId(), model);
    // The launch's ready event.
    ASSERT_TRUE(cvtest::WaitUntil([&service] { return service.IsModelActive(); })) << service.StateMessage();
    // Brings pending state and dot up to date with the service, which has just become ready.
    switcher.RefreshFromServiceState();
    EXPECT_TRUE(switcher.PendingModelId().empty());
    EXPECT_TRUE(switcher.Dot()->m_active);

    // The pill shows the short name, its quantisation behind the dot.
    const auto pillText = [&] {
        // The label is redrawn before it is read, otherwise it could still show the model chosen
        // before.
        switcher.RefreshModelPill();
        return switcher.ModelLabel()->GetLabel().utf8_string();
    };
    EXPECT_EQ(pillText(), "Local-Model-Q4");  // one word: unchanged
    const std::string spaced = m_home->Sub("models/Gemma 3 4B f16.gguf");
    cvtest::WriteFile(spaced, "GGUF");
    switcher.SetCurrentModelId(spaced);
    // The last word is taken off as quantisation and the spaces in the rest become hyphens: "Gemma
    // 3 4B f16.gguf" gives "Gemma-3-4B", the dot, then "f16".
    EXPECT_EQ(pillText(), "Gemma-3-4B " GLYPH_MIDDLE_DOT " f16");
}

// A chat saved on one connection, reopened after another became active:
// its own model is selected and waits for the send; nothing is activated
// on opening. Files of older builds, whose model name is the whole
// "remote:" id, reopen the same way and are saved in today's form.
TEST_F(ModelSwitcherWindowTest, ASavedRemoteChatReopensWithItsModelSelectedAndNothingActivated) {
    ASSERT_TRUE(m_standin.Start({"--text", "from the peer"}, m_records->Path()));
    MyFrame* frame =
        OpenWindowWithConnection(Connection("peer", m_standin.BaseUrl(), {"gpt-4"}), "remote:peer/gpt-4");
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    const std::string saved = frame->Session().History()->GetFilePath();
    ASSERT_FALSE(saved.empty());
    // The older form: the whole remote id stands as the model name, and the selection is empty.
    const std::string legacy = SaveChat("chat_legacy.json", "remote:peer/gpt-4", "");

    // Both connections lead to the same server, so the model name in the recorded body is what
    // tells them apart.
    Store().Upsert(Connection("other", m_standin.BaseUrl(), {"gpt-5"}));
    ModelService& service = *wxGetApp().m_modelService;
    for (const std::string& path : {saved, legacy}) {
        SCOPED_TRACE(path);
        // Starts a new chat through the button's own event, so the file is opened from a fresh
        // chat and the first round leaves nothing behind for the second.
        wxCommandEvent click(wxEVT_BUTTON, frame->ButtonSet().newChat->GetId());
        click.SetEventObject(frame->ButtonSet().newChat);
        frame->ButtonSet().newChat->GetEventHandler()->ProcessEvent(click);
        cvtest::Settle();
        ASSERT_TRUE(Switcher().SelectRemoteModel("remote:other/gpt-5"));
        cvtest::Settle();
        // Read after everything has settled, so a state change made by opening the chat would show
        // as a different number below.
        const uint32_t sequence = service.StateSequence();

        ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
        cvtest::Settle();
        EXPECT_EQ(Switcher().CurrentModelId(), "remote:peer/gpt-4");
        EXPECT_EQ(Switcher().ActiveModelId(), "gpt-4");
        EXPECT_FALSE(Switcher().IsConversationModelUnmatched());
        EXPECT_TRUE(Switcher().HasPendingRemoteSelection());
        EXPECT_EQ(Switcher().ModelIdForConversation(), "remote:peer/gpt-4");
        EXPECT_FALSE(Switcher().Dot()->m_active);
        EXPECT_EQ(service.SelectedModel(), "remote:other/gpt-5");
        EXPECT_EQ(service.StateSequence(), sequence);
        // The app's active target must also still be the other connection, not just the service's
        // selected model.
        EXPECT_EQ(wxGetApp().m_appState->ActiveTarget().modelId, "gpt-5");
    }

    // The older file is sent to its own connection and saved in today's form.
    TypeAndSend("and now?");
    ASSERT_TRUE(WaitIdle());
    // The second request overall: the first was the "hello" sent before the chats were reopened.
    // The loop ended on the older file, so this message belongs to that chat.
    EXPECT_EQ(BodyModel(RecordedBody(2)), "gpt-4");
    EXPECT_EQ(service.SelectedModel(), "remote:peer/gpt-4");
    const Poco::JSON::Object::Ptr file = ParseObject(cvtest::ReadFile(legacy));
    EXPECT_EQ(file->optValue<std::string>("model_selection", ""), "remote:peer/gpt-4");
    ASSERT_TRUE(file->getArray("models"));
    EXPECT_EQ(file->getArray("models")->getElement<std::string>(0), "gpt-4");
}

// A third-party mock of an OpenAI-compatible server, answering with the
// model name it received.
TEST_F(ModelSwitcherWindowTest, AThirdPartyPeerIsAskedForTheBareModelId) {
    // A missing Node.js skips the test, while a missing mock package below fails it, so a
    // forgotten install step does not go unnoticed.
    if (platform::FindProgram("node", {}).empty())
        GTEST_SKIP()
            << "Node.js (node) is needed to run the mock-llm peer; install the Debian package nodejs.";
    const std::string fixture = HereDir() + "/fixtures/mock_llm";
    ASSERT_TRUE(cvtest::Exists(fixture + "/node_modules/@dwmkerr/mock-llm/package.json"))
        << "the mock-llm peer is not installed; run: npm ci --prefix " << fixture;
    cvtest::StandinProcess peer;
    ASSERT_TRUE(peer.StartProgram(fixture + "/serve.cjs", {"--config", fixture + "/echo_model.yaml"},
                                  m_records->Path()))
        << "the mock-llm peer did not start";
    MyFrame* frame =
        OpenWindowWithConnection(Connection("peer", peer.BaseUrl(), {"gpt-4"}), "remote:peer/gpt-4");
    ASSERT_NE(frame, nullptr);

    TypeAndSend("which model are you?");
    ASSERT_TRUE(WaitIdle());
    const std::string transcript = Transcript();
    EXPECT_NE(transcript.find("Answered by model gpt-4, as asked."), std::string::npos) << transcript;
    // The peer repeats the name it was sent, so a prefix left in the request would turn up in the
    // transcript.
    EXPECT_EQ(transcript.find("remote:peer"), std::string::npos) << transcript;
    // The window closes first, so it is not left open on a server that has already stopped.
    CloseWindow(frame);
    peer.Stop();
}

}  // namespace
