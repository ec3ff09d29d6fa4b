#pragma once

// The composer's attachments: the pending list the next message carries,
// large pastes that become workspace files, pasted images, the "Attach
// files" dialog, dropped files and their per-type routes, the chip row and
// its thumbnails, and the composer's height with its resize grip. It prepares
// the conversation's folder the attachments and the tools write into. GUI
// thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversation/current_history.h"

enum class FileRoute;
class AppState;
class AttachmentThumbnailCache;
class ChatInputCtrl;
class DropImporter;
class PendingAttachments;
class UiServices;
class wxBoxSizer;
class wxButton;
class wxCommandEvent;
class wxFrame;
class wxImage;
class wxKeyEvent;
class wxPanel;
class wxSizeEvent;
class wxSizer;
class wxWrapSizer;
struct AttachNotice;
struct PendingAttachment;
struct ThemeData;

class ComposerAttachments {
public:
    struct Deps {
        // The window: parent of the dialogs, drop target, and whose height caps the composer.
        wxFrame* window = nullptr;
        UiServices* ui = nullptr;
        AppState* app = nullptr;
        CurrentHistory history;
        std::shared_ptr<bool> alive;
        std::function<bool()> isBusy;
        std::function<bool()> closing;
        std::function<void()> focusComposer;
        // Focus back to the composer once the toolkit is done with a drop, pick or paste.
        std::function<void()> restoreFocusDeferred;
        // A line in the transcript.
        std::function<void(const std::string&)> postStatus;
        // The folder the tools work in, where dropped documents are copied.
        std::function<std::string()> workingFolder;
    };

    // The window's composer parts, built by its layout.
    struct Widgets {
        ChatInputCtrl* input = nullptr;
        wxPanel* inputPanel = nullptr;
        wxBoxSizer* inputRowSizer = nullptr;
        wxPanel* chatColumn = nullptr;
        wxPanel* resizeGrip = nullptr;
        wxButton* attachButton = nullptr;
    };

    explicit ComposerAttachments(Deps deps);
    ~ComposerAttachments();
    ComposerAttachments(const ComposerAttachments&) = delete;
    ComposerAttachments& operator=(const ComposerAttachments&) = delete;

    // Construction, in this order: the chip row into the chat column's sizer
    // (second from the top), the composer's parts with the height saved last
    // time, the drop importer, then the hooks.
    void BuildChipRow(wxPanel* column, wxSizer* columnSizer, const ThemeData& theme);
    void SetWidgets(const Widgets& widgets, long savedHeight);
    void CreateDropImporter();
    // Drop targets, paste hooks, the attach button and the chip row's refresh.
    void InstallHooks();
    void ApplyTheme(const ThemeData& theme);

    // The pending attachments of the next message.
    PendingAttachments* Attachments() const { return m_attachments.get(); }

    // The composer's paste hooks: true when the paste was taken over.
    bool PasteAsTextAttachment();
    bool PasteClipboardImage();
    // Ctrl+Shift+V pastes straight into the draft; true when the key was it.
    bool HandlePlainPasteKey(const wxKeyEvent& event);
    void OnAttachFiles(wxCommandEvent& event);

    // The per-type functions of drops and of the file picker; true when attached.
    bool AttachImageFile(const std::string& path);
    bool AttachTextFile(const std::string& path);
    bool ImportPdf(const std::string& path);
    bool ImportSpreadsheet(const std::string& path);
    bool ImportWordDocument(const std::string& path);
    bool ImportCsv(const std::string& path);
    bool ImportZip(const std::string& path);
    // A drop as the drop targets hand it over; true when any file was accepted.
    bool HandleDroppedFiles(const std::vector<std::string>& paths);
    // The per-type function of `route`; nullopt when the route attaches nothing.
    std::optional<bool> AttachByRoute(FileRoute route, const std::string& path);

    // Gives the conversation a file path and creates its folder once per path.
    void EnsureConversationPath();

    void RebuildAttachmentChips();
    wxImage AttachmentThumbnail(const PendingAttachment& item);
    // The height the composer's lines ask for, and applying it with the grip's.
    int ComposerAutoHeight() const;
    void ApplyComposerHeight();

    // Read access for tests.
    wxPanel* ChipPanel() const { return m_chipPanel; }
    wxPanel* ResizeGrip() const { return m_widgets.resizeGrip; }
    int ManualInputHeight() const { return m_inputAreaHeight; }
    size_t ThumbnailCacheSize() const;

private:
    void BindResizeGrip();
    void OnWindowSize(wxSizeEvent& event);
    void LayoutComposer();
    int ShowNotice(const AttachNotice& notice);
    std::string PasteWorkspaceFolder();
    bool ImportThroughDropImporter(const std::string& path, FileRoute route);
    void OpenImageChip(size_t index);

    Deps m_deps;
    Widgets m_widgets;
    std::unique_ptr<PendingAttachments> m_attachments;
    std::shared_ptr<DropImporter> m_dropImporter;
    std::shared_ptr<AttachmentThumbnailCache> m_thumbnailCache;
    wxPanel* m_chipPanel = nullptr;
    wxWrapSizer* m_chipSizer = nullptr;
    std::string m_conversationPathPrepared;
    // The height the user dragged the composer to; 0 for automatic.
    int m_inputAreaHeight = 0;
    bool m_gripDragging = false;
    int m_gripStartScreenY = 0;
    int m_gripStartHeight = 0;
    int m_gripStartAutoHeight = 0;
};
