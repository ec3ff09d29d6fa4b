/*
 * Decorates another UiServices so that a stored callback runs each time a dialog call ends. Every
 * dialog method wraps its call to the inner service in a lambda and gives it to Then, which runs
 * it, fires the callback and hands back the result. OpenWithDefaultApp, ShowInFolder and Bell
 * bypass Then, so they leave the focus alone. A new dialog method has to go through Then as well,
 * or the callback is missed.
 */
#include "frame/focus_returning_ui.h"

#include <utility>

// An empty callback is allowed, as Then tests it before calling.
FocusReturningUi::FocusReturningUi(UiServices& inner, std::function<void()> afterDialog)
    : m_inner(inner), m_afterDialog(std::move(afterDialog)) {}

// Defined here rather than in the header because the callers are all in this file; a use from
// another source file would need the definition there. The return type follows the lambda's, void
// included.
template <typename F>
auto FocusReturningUi::Then(F&& dialog) -> decltype(dialog()) {
    // The destructor does the work, so the callback runs after the result has been produced but
    // before the caller receives it, and during unwinding too. Destructors are noexcept by
    // default, so a callback that throws would end the program.
    struct After {
        // A reference, not a copy: this object must still exist when the dialog returns, even if
        // events handled meanwhile close windows.
        const std::function<void()>& call;
        ~After() {
            // Calling an empty std::function would throw std::bad_function_call.
            if (call) call();
        }
    } after{m_afterDialog};
    return dialog();
}

int FocusReturningUi::ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption,
                                  long style) {
    // Capturing by reference works here and below because Then runs the lambda before it returns
    // and does not store it.
    return Then([&] { return m_inner.ShowMessage(parent, message, caption, style); });
}

int FocusReturningUi::AskYesNo(wxWindow* parent, const std::string& message, const std::string& caption,
                               long style, const std::string& yesLabel, const std::string& noLabel) {
    return Then([&] { return m_inner.AskYesNo(parent, message, caption, style, yesLabel, noLabel); });
}

int FocusReturningUi::AskYesNoCancel(wxWindow* parent, const std::string& message, const std::string& caption,
                                     long style, const std::string& yesLabel, const std::string& noLabel,
                                     const std::string& cancelLabel) {
    return Then([&] {
        return m_inner.AskYesNoCancel(parent, message, caption, style, yesLabel, noLabel, cancelLabel);
    });
}

bool FocusReturningUi::EnterText(wxWindow* parent, const ThemeData& theme, const std::string& caption,
                                 const std::string& prompt, const std::string& okLabel, std::string& value) {
    // `value` is the caller's own string, passed on by reference, so whatever the inner service
    // writes to it is in place before the callback runs.
    return Then([&] { return m_inner.EnterText(parent, theme, caption, prompt, okLabel, value); });
}

int FocusReturningUi::ChooseOne(wxWindow* parent, const ThemeData& theme, const UiChoiceRequest& request) {
    return Then([&] { return m_inner.ChooseOne(parent, theme, request); });
}

std::string FocusReturningUi::ChooseOpenFile(wxWindow* parent, const std::string& message,
                                             const std::string& folder, const std::string& wildcard) {
    return Then([&] { return m_inner.ChooseOpenFile(parent, message, folder, wildcard); });
}

std::vector<std::string> FocusReturningUi::ChooseOpenFiles(wxWindow* parent, const std::string& message,
                                                           const std::string& folder,
                                                           const std::string& wildcard) {
    return Then([&] { return m_inner.ChooseOpenFiles(parent, message, folder, wildcard); });
}

std::string FocusReturningUi::ChooseSaveFile(wxWindow* parent, const std::string& message,
                                             const std::string& folder, const std::string& suggestedName,
                                             const std::string& wildcard) {
    return Then([&] { return m_inner.ChooseSaveFile(parent, message, folder, suggestedName, wildcard); });
}

std::string FocusReturningUi::ChooseFolder(wxWindow* parent, const std::string& message,
                                           const std::string& folder) {
    return Then([&] { return m_inner.ChooseFolder(parent, message, folder); });
}

bool FocusReturningUi::OpenWithDefaultApp(const std::string& path, std::string* error) {
    return m_inner.OpenWithDefaultApp(path, error);
}

bool FocusReturningUi::ShowInFolder(const std::string& path, std::string* error) {
    return m_inner.ShowInFolder(path, error);
}

void FocusReturningUi::Bell() {
    m_inner.Bell();
}

void FocusReturningUi::ShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                                         const wxColour& foreground, const std::string& caption,
                                         std::vector<CvLightboxAction> actions) {
    // The lambda returns nothing, so Then returns void. Moving `actions` out is fine because Then
    // calls the lambda exactly once.
    Then([&] {
        m_inner.ShowImageLightbox(parent, image, background, foreground, caption, std::move(actions));
    });
}

int FocusReturningUi::RunModal(wxWindow& parent, wxDialog& dialog, bool dismissOnClick) {
    // When one dialog opens another through this object, the callback runs as the second ends,
    // with the first still up; it has to cope with that.
    return Then([&] { return m_inner.RunModal(parent, dialog, dismissOnClick); });
}
