/*
 * Stands in for the application's dialogs in tests, so code that asks the user something can run
 * unattended. A test queues its answers first, then runs the code under test; each dialog override
 * notes its arguments in a public vector and then takes the front reply from the queue for its
 * kind. Noting comes first, so a dialog nobody scripted is still listed. Replies keep their order
 * within a queue, but nothing checks the order between queues. The four pickers share one queue,
 * so their relative order does matter. Nothing here is locked, so calls must not overlap between
 * threads.
 */
#pragma once

// The UiServices of window tests: records every dialog, launch, bell and
// lightbox with its texts, shows and launches nothing, and answers each
// dialog from a queue of scripted replies, one queue per kind of dialog.
// A message box with only an OK button is answered wxOK and needs no reply;
// any other dialog without a reply waiting fails the test and is answered as
// cancelled. A reply left unused when the recorder goes fails the test too.
// Header only, so any test folder can use it with the widgets library.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/window.h>

#include "widgets/ui_services.h"

namespace cvtest {

class UiRecorder : public UiServices {
public:
    // Filled by position in the three question methods, so the order of the fields must match
    // their braces. The parent pointer is only noted, not owned, and may outlive its window:
    // compare it, but don't follow it later.
    struct Message {
        std::string text;
        std::string caption;
        long style = 0;
        wxWindow* parent = nullptr;
        std::string yesLabel;  // AskYesNo and AskYesNoCancel only
        std::string noLabel;
        std::string cancelLabel;  // AskYesNoCancel only
    };
    // `initial` is the text the caller passed in, taken before a scripted reply overwrites it.
    struct Prompt {
        std::string caption;
        std::string prompt;
        std::string okLabel;
        std::string initial;
        wxWindow* parent = nullptr;
    };
    struct Choice {
        UiChoiceRequest request;
        wxWindow* parent = nullptr;
    };
    // Tags both the record of a picker and its scripted reply; the two must agree for the reply to
    // be used.
    enum class PickerKind { OpenFile, OpenFiles, SaveFile, Folder };
    // `title` holds the picker's message. `suggestedName` is filled by the save picker alone, and
    // a folder picker leaves `wildcard` empty as well.
    struct Picker {
        PickerKind kind = PickerKind::OpenFile;
        std::string title;
        std::string folder;
        std::string suggestedName;
        std::string wildcard;
        wxWindow* parent = nullptr;
    };
    struct Modal {
        std::string title;
        bool dismissOnClick = false;
        wxWindow* parent = nullptr;
    };
    // Keeps the size of the image but not its pixels; an invalid image is noted as 0 by 0.
    struct Lightbox {
        wxSize size;
        wxColour background;
        wxColour foreground;
        std::string caption;
        std::vector<CvLightboxAction> actions;
        wxWindow* parent = nullptr;
    };

    UiRecorder() = default;
    // A copy would carry the same unused replies and report them a second time when destroyed.
    UiRecorder(const UiRecorder&) = delete;
    UiRecorder& operator=(const UiRecorder&) = delete;
    // ADD_FAILURE doesn't return from the function, so it can be used in a destructor. The
    // recorder has to be destroyed while its test is still running for the failure to count
    // against that test.
    ~UiRecorder() override {
        if (UnusedReplies() > 0)
            ADD_FAILURE() << UnusedReplies() << " scripted dialog replies were never asked for";
    }

    // ---- scripted replies ----
    // The button of the next question (wxYES, wxNO, wxCANCEL, or wxOK).
    void ReplyMessage(int button) { m_messageReplies.push_back(button); }
    // An empty string here is an accepted answer, unlike in the pickers; cancelling needs
    // CancelText, which queues an empty optional.
    void ReplyText(const std::string& value) { m_textReplies.push_back(value); }
    void CancelText() { m_textReplies.push_back(std::nullopt); }
    // The index chosen (-1 cancels), or a reply that sees the request and
    // may use its delete callback first.
    void ReplyChoice(int index) {
        // The fixed index is wrapped in a function that ignores the request, so both overloads can
        // share one queue.
        m_choiceReplies.push_back([index](const UiChoiceRequest&) { return index; });
    }
    // `reply` must hold a callable: an empty std::function would throw when the choice is asked
    // for.
    void ReplyChoice(std::function<int(const UiChoiceRequest&)> reply) {
        m_choiceReplies.push_back(std::move(reply));
    }
    // "" (or no paths) cancels the picker.
    void ReplyOpenFile(const std::string& path) { m_pickerReplies.push_back({PickerKind::OpenFile, {path}}); }
    void ReplyOpenFiles(std::vector<std::string> paths) {
        m_pickerReplies.push_back({PickerKind::OpenFiles, std::move(paths)});
    }
    void ReplySaveFile(const std::string& path) { m_pickerReplies.push_back({PickerKind::SaveFile, {path}}); }
    void ReplyFolder(const std::string& path) { m_pickerReplies.push_back({PickerKind::Folder, {path}}); }
    // The modal result of the next dialog run modally: a code, or a reply
    // that gets the built dialog (it may show it with ShowAndAnswer).
    void ReplyModal(int result) {
        // Returns the code without ever showing the dialog, so nothing that happens only on
        // showing it will run.
        m_modalReplies.push_back([result](wxDialog&) { return result; });
    }
    void ReplyModal(std::function<int(wxDialog&)> reply) { m_modalReplies.push_back(std::move(reply)); }

    // Shows `dialog` modally and runs `answer` inside its modal loop; the
    // answer ends it the way a user would (a button click). A dialog the
    // answer leaves open fails the test and is cancelled.
    static int ShowAndAnswer(wxDialog& dialog, std::function<void(wxDialog&)> answer) {
        // Queued before ShowModal because that call blocks until the dialog ends; the modal loop
        // then runs the answer. Capturing the dialog by reference works because it outlives that
        // loop, while `answer` is copied into the event.
        dialog.CallAfter([&dialog, answer] {
            answer(dialog);
            // An answer that clicked a closing button has already ended the modal state, and
            // ending it twice must be avoided.
            if (!dialog.IsModal()) return;
            ADD_FAILURE() << "the scripted reply left the dialog \"" << dialog.GetTitle().utf8_string()
                          << "\" open";
            // Without this ShowModal would not return and the whole test run would hang.
            dialog.EndModal(wxID_CANCEL);
        });
        return dialog.ShowModal();
    }

    // Sums all five queues, so a test can also check midway that everything scripted so far was
    // used.
    size_t UnusedReplies() const {
        return m_messageReplies.size() + m_textReplies.size() + m_choiceReplies.size() +
               m_pickerReplies.size() + m_modalReplies.size();
    }

    // "caption: text" of every message box, in order.
    std::vector<std::string> MessageLines() const {
        std::vector<std::string> lines;
        for (const Message& message : messages) lines.push_back(message.caption + ": " + message.text);
        return lines;
    }

    // ---- UiServices ----
    int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption,
                    long style) override {
        messages.push_back({message, caption, style, parent, {}, {}, {}});
        // Only the button bits decide: wxOK | wxICON_ERROR masks to 0 and returns at once, while
        // wxOK | wxCANCEL or wxYES_NO takes a queued reply. A reply queued for an OK-only box
        // therefore stays in the queue for the next question.
        if ((style & (wxYES_NO | wxCANCEL)) == 0) return wxOK;
        return NextMessageReply(caption, message);
    }
    int AskYesNo(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                 const std::string& yesLabel, const std::string& noLabel) override {
        messages.push_back({message, caption, style, parent, yesLabel, noLabel, {}});
        // Everything but wxYES counts as No, including the wxCANCEL that stands for a missing
        // reply.
        return NextMessageReply(caption, message) == wxYES ? wxYES : wxNO;
    }
    int AskYesNoCancel(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                       const std::string& yesLabel, const std::string& noLabel,
                       const std::string& cancelLabel) override {
        messages.push_back({message, caption, style, parent, yesLabel, noLabel, cancelLabel});
        const int reply = NextMessageReply(caption, message);
        // A button this question doesn't have, such as a scripted wxOK, is turned into wxCANCEL.
        return reply == wxYES || reply == wxNO ? reply : wxCANCEL;
    }
    bool EnterText(wxWindow* parent, const ThemeData&, const std::string& caption, const std::string& prompt,
                   const std::string& okLabel, std::string& value) override {
        prompts.push_back({caption, prompt, okLabel, value, parent});
        if (m_textReplies.empty()) {
            Unexpected("text prompt", caption + ": " + prompt);
            return false;
        }
        std::optional<std::string> reply = std::move(m_textReplies.front());
        m_textReplies.pop_front();
        // On cancel `value` keeps what the caller put in it.
        if (!reply) return false;
        value = *reply;
        return true;
    }
    int ChooseOne(wxWindow* parent, const ThemeData&, const UiChoiceRequest& request) override {
        choices.push_back({request, parent});
        if (m_choiceReplies.empty()) {
            Unexpected("choice", request.caption + ": " + request.message);
            return -1;
        }
        // The reply is moved out and popped before it is called, so it may itself lead to another
        // choice, which then takes the next reply. The index it returns is passed on without a
        // check against the request.
        std::function<int(const UiChoiceRequest&)> reply = std::move(m_choiceReplies.front());
        m_choiceReplies.pop_front();
        return reply(request);
    }
    std::string ChooseOpenFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& wildcard) override {
        pickers.push_back({PickerKind::OpenFile, message, folder, {}, wildcard, parent});
        const std::vector<std::string> paths = NextPickerReply(PickerKind::OpenFile, message);
        // A scripted "" has been filtered out by now, so cancelling and a missing reply both end
        // as an empty string.
        return paths.empty() ? std::string() : paths.front();
    }
    std::vector<std::string> ChooseOpenFiles(wxWindow* parent, const std::string& message,
                                             const std::string& folder,
                                             const std::string& wildcard) override {
        pickers.push_back({PickerKind::OpenFiles, message, folder, {}, wildcard, parent});
        return NextPickerReply(PickerKind::OpenFiles, message);
    }
    std::string ChooseSaveFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& suggestedName, const std::string& wildcard) override {
        pickers.push_back({PickerKind::SaveFile, message, folder, suggestedName, wildcard, parent});
        // The answer is the scripted path alone; `suggestedName` is recorded but does not affect
        // it.
        const std::vector<std::string> paths = NextPickerReply(PickerKind::SaveFile, message);
        return paths.empty() ? std::string() : paths.front();
    }
    std::string ChooseFolder(wxWindow* parent, const std::string& message,
                             const std::string& folder) override {
        pickers.push_back({PickerKind::Folder, message, folder, {}, {}, parent});
        const std::vector<std::string> paths = NextPickerReply(PickerKind::Folder, message);
        return paths.empty() ? std::string() : paths.front();
    }
    bool OpenWithDefaultApp(const std::string& path, std::string* error) override {
        opened.push_back(path);
        // The text is written only on failure and only if the caller passed somewhere to put it;
        // the path is recorded either way.
        if (!openSucceeds && error) *error = "Could not open \"" + path + "\".";
        return openSucceeds;
    }
    bool ShowInFolder(const std::string& path, std::string* error) override {
        shownInFolder.push_back(path);
        if (!showSucceeds && error) *error = "Could not open the folder of \"" + path + "\".";
        return showSucceeds;
    }
    void Bell() override { ++bells; }
    void ShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                           const wxColour& foreground, const std::string& caption,
                           std::vector<CvLightboxAction> actions) override {
        // Asking an invalid wxImage for its size would raise a toolkit assert, hence the check
        // first.
        lightboxes.push_back({image.IsOk() ? image.GetSize() : wxSize(), background, foreground, caption,
                              std::move(actions), parent});
    }
    int RunModal(wxWindow& parent, wxDialog& dialog, bool dismissOnClick) override {
        // The title is read before the reply runs, so changes the reply makes to the dialog don't
        // show in the record.
        modals.push_back({dialog.GetTitle().utf8_string(), dismissOnClick, &parent});
        if (m_modalReplies.empty()) {
            Unexpected("modal dialog", modals.back().title);
            return wxID_CANCEL;
        }
        // Taken off the queue before it runs: a reply that shows the dialog may open a nested one,
        // which must find its own reply at the front.
        std::function<int(wxDialog&)> reply = std::move(m_modalReplies.front());
        m_modalReplies.pop_front();
        return reply(dialog);
    }

    // ---- what was shown ----
    std::vector<Message> messages;
    std::vector<Prompt> prompts;
    std::vector<Choice> choices;
    std::vector<Picker> pickers;
    std::vector<Modal> modals;
    std::vector<std::string> opened;
    std::vector<std::string> shownInFolder;
    std::vector<Lightbox> lightboxes;
    int bells = 0;

    // Set to false by a test to take the caller through its error path; these two calls use no
    // reply queue.
    bool openSucceeds = true;
    bool showSucceeds = true;

private:
    struct PickerReply {
        PickerKind kind;
        std::vector<std::string> paths;
    };

    // The failure is not fatal, so the caller goes on and returns its cancelled answer to the code
    // under test.
    static void Unexpected(const char* kind, const std::string& what) {
        ADD_FAILURE() << "unexpected " << kind << " with no scripted reply: " << what;
    }

    // Gives the button as scripted; the question methods narrow it to the buttons they offer.
    int NextMessageReply(const std::string& caption, const std::string& message) {
        if (m_messageReplies.empty()) {
            Unexpected("question", caption + ": " + message);
            return wxCANCEL;
        }
        const int reply = m_messageReplies.front();
        m_messageReplies.pop_front();
        return reply;
    }

    // Only the front reply is considered. If a folder reply is in front when a save picker opens,
    // the test fails, the picker is cancelled and the folder reply stays queued, blocking those
    // behind it until a folder is asked for.
    std::vector<std::string> NextPickerReply(PickerKind kind, const std::string& title) {
        if (m_pickerReplies.empty() || m_pickerReplies.front().kind != kind) {
            Unexpected("file or folder picker", title);
            return {};
        }
        std::vector<std::string> paths = std::move(m_pickerReplies.front().paths);
        m_pickerReplies.pop_front();
        // Drops empty paths so that "" means cancel: {""} becomes {}, and {"", "/a"} becomes
        // {"/a"}.
        paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
        return paths;
    }

    std::deque<int> m_messageReplies;
    // An empty optional means cancelled.
    std::deque<std::optional<std::string>> m_textReplies;
    std::deque<std::function<int(const UiChoiceRequest&)>> m_choiceReplies;
    std::deque<PickerReply> m_pickerReplies;
    std::deque<std::function<int(wxDialog&)>> m_modalReplies;
};

}  // namespace cvtest
