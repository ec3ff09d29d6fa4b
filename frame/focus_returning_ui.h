#pragma once

// The window's dialogs, each followed by a call that gives the composer its
// focus back: a dialog closing leaves the focus where the toolkit puts it
// (the button that opened it, or nowhere), so the first key typed is lost.
// Everything else goes to the services it wraps unchanged.

#include <functional>
#include <string>
#include <vector>

#include "widgets/ui_services.h"

class FocusReturningUi : public UiServices {
public:
    // `inner` outlives this object; `afterDialog` runs after each dialog.
    FocusReturningUi(UiServices& inner, std::function<void()> afterDialog);

    int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption,
                    long style) override;
    int AskYesNo(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                 const std::string& yesLabel, const std::string& noLabel) override;
    int AskYesNoCancel(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                       const std::string& yesLabel, const std::string& noLabel,
                       const std::string& cancelLabel) override;
    bool EnterText(wxWindow* parent, const ThemeData& theme, const std::string& caption,
                   const std::string& prompt, const std::string& okLabel, std::string& value) override;
    int ChooseOne(wxWindow* parent, const ThemeData& theme, const UiChoiceRequest& request) override;
    std::string ChooseOpenFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& wildcard) override;
    std::vector<std::string> ChooseOpenFiles(wxWindow* parent, const std::string& message,
                                             const std::string& folder, const std::string& wildcard) override;
    std::string ChooseSaveFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& suggestedName, const std::string& wildcard) override;
    std::string ChooseFolder(wxWindow* parent, const std::string& message,
                             const std::string& folder) override;
    bool OpenWithDefaultApp(const std::string& path, std::string* error) override;
    bool ShowInFolder(const std::string& path, std::string* error) override;
    void Bell() override;
    void ShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                           const wxColour& foreground, const std::string& caption,
                           std::vector<CvLightboxAction> actions) override;
    int RunModal(wxWindow& parent, wxDialog& dialog, bool dismissOnClick) override;

    UiServices& Inner() const { return m_inner; }

private:
    // Runs `dialog`, then the focus call, also when the dialog throws.
    template <typename F>
    auto Then(F&& dialog) -> decltype(dialog());

    UiServices& m_inner;
    std::function<void()> m_afterDialog;
};
