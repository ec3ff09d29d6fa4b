/*
 * Appends the arguments of each request to a list in call order, or counts it in the case of the
 * bell, and returns at once, so code that would wait on a dialog runs straight through. A test
 * sets the answer fields before it triggers a request and reads the lists afterwards. An answer is
 * not used up: it is given again until the test changes it. The lists are not emptied here either,
 * so counts add up over the recorder's life.
 */
#pragma once

// A UiServices that records every request instead of showing or launching
// anything; answers come from its public fields.

#include <string>
#include <vector>

#include "widgets/ui_services.h"

namespace cvtest {

class UiRecorder : public UiServices {
public:
    struct Message {
        std::string text;
        std::string caption;
        long style = 0;
        wxWindow* parent = nullptr;
    };
    struct SaveDialog {
        std::string title;
        std::string suggestedName;
        std::string wildcard;
        wxWindow* parent = nullptr;
    };
    struct Lightbox {
        wxSize size;
        wxColour background;
        wxColour foreground;
        std::string caption;
        std::vector<CvLightboxAction> actions;
        wxWindow* parent = nullptr;
    };

    int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption, long style) override {
        // The braces fill Message in the order of its fields, so the parent comes last although it
        // is the first parameter.
        messages.push_back({message, caption, style, parent});
        return wxOK;
    }
    std::string ChooseSaveFile(wxWindow* parent, const std::string& title, const std::string& suggestedName,
                               const std::string& wildcard) override {
        saveDialogs.push_back({title, suggestedName, wildcard, parent});
        return saveAnswer;
    }
    bool OpenWithDefaultApp(const std::string& path, std::string* error) override {
        opened.push_back(path);
        // The text is written only on failure and only if the caller passed a place for it. The
        // path is recorded in both cases.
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
        // Keeps the size and not the pixels; an invalid image is recorded with an empty size. The
        // actions are stored whole, so a test can run them later as the viewer's buttons would.
        lightboxes.push_back({image.IsOk() ? image.GetSize() : wxSize(), background, foreground, caption,
                              std::move(actions), parent});
    }

    std::vector<Message> messages;
    std::vector<SaveDialog> saveDialogs;
    std::vector<std::string> opened;
    std::vector<std::string> shownInFolder;
    std::vector<Lightbox> lightboxes;
    int bells = 0;

    std::string saveAnswer;  // "" cancels the save dialog
    bool openSucceeds = true;
    bool showSucceeds = true;
};

}  // namespace cvtest
