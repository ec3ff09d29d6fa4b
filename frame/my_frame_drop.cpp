// Dropped files and the per-type attach functions shared with the file
// picker: images and small texts attach directly, documents, archives and
// large texts go through the DropImporter into the working folder first.

#include <sys/stat.h>

#include <optional>

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/dnd.h>

#include "app/app_state.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/file_kinds.h"
#include "conversation/pending_attachments.h"
#include "frame/composer_paste.h"
#include "frame/drop_routing.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tools/files/drop_importer.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"

namespace {

// Takes dropped and picked files into the composer. A drop arrives as toolkit strings, becomes
// UTF-8 paths and goes to HandleDroppedFiles, which finds a route per path and lets AttachByRoute
// choose the attach function. Images and small texts go straight to m_attachments; the other
// routes hand the path to m_dropImporter with an item built from its callbacks, and those
// callbacks add the result to the same m_attachments. CreateDropImporter therefore has to run
// before documents can be imported; until then ImportThroughDropImporter returns false.
class ImageDropTarget : public wxFileDropTarget {
public:
    explicit ImageDropTarget(MyFrame* frame) : m_frame(frame) {}

    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
        std::vector<std::string> paths;
        paths.reserve(names.size());
        for (const wxString& name : names) paths.push_back(name.utf8_string());
        return m_frame->HandleDroppedFiles(paths);
    }

private:
    MyFrame* m_frame;
};

}  // namespace

// Needs m_input and m_attachments in place, since both are used without a check. A wxWidgets
// window owns its drop target and deletes it, so the frame, the input panel and the text control
// each get an object of their own; one shared target would be deleted more than once.
void MyFrame::InstallComposerHooks() {
    SetDropTarget(new ImageDropTarget(this));
    if (m_inputPanel) m_inputPanel->SetDropTarget(new ImageDropTarget(this));
    m_input->SetDropTarget(new ImageDropTarget(this));

    // False means that nothing was attached. A busy window takes neither images nor text from the
    // clipboard.
    m_input->m_onPasteImage = [this] {
        if (IsBusy()) return false;
        return PasteClipboardImage();
    };
    m_input->m_onPasteText = [this] {
        if (IsBusy() || m_closing) return false;
        return PasteAsTextAttachment();
    };
    if (m_attachButton) m_attachButton->Bind(wxEVT_BUTTON, &MyFrame::OnAttachFiles, this);
    m_attachments->m_onChanged = [this] { RebuildAttachmentChips(); };
    m_thumbnailCache = std::make_shared<AttachmentThumbnailCache>();
}

// The callbacks read the window's members when they are called, so the busy state and the working
// folder are those of the moment of the import, not of this setup. The import callbacks pass on
// the result of m_attachments as their own.
void MyFrame::CreateDropImporter() {
    DropImporter::Callbacks callbacks;
    callbacks.isBusy = [this](const std::string&, const DropImportItem&) { return IsBusy(); };
    callbacks.postStatus = [this](const std::string& text) {
        if (m_display) m_display->InsertSystemMessage(text);
    };
    callbacks.workingFolder = [this] { return m_session->GetToolWorkingDirectory(); };
    callbacks.afterImport = [this] { RestoreComposerFocusDeferred(); };
    callbacks.afterCopy = [this] {
        if (!m_history) return;
        m_history->NoteAttachmentsChanged();
    };
    callbacks.importPdf = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddPdf(full, relative);
    };
    callbacks.importSpreadsheet = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddSpreadsheet(full, relative);
    };
    callbacks.importWordDocument = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddWordDocument(full, relative);
    };
    callbacks.importCsv = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddCsv(full, relative);
    };
    callbacks.importZip = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddZip(full, relative);
    };
    // AttachTextFile sends only texts above kDirectTextMaxBytes this way; smaller ones go to
    // AddTextFile.
    callbacks.importText = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddLargeTextAsVariable(full, relative);
    };
    m_dropImporter = std::make_shared<DropImporter>(std::move(callbacks));
}

// An empty result means that the route has no attach function here, while false means that one was
// tried and declined. HandleDroppedFiles treats both as not accepted.
std::optional<bool> MyFrame::AttachByRoute(FileRoute route, const std::string& path) {
    switch (route) {
        case FileRoute::Pdf:
            return ImportPdf(path);
        case FileRoute::Spreadsheet:
            return ImportSpreadsheet(path);
        case FileRoute::WordDocument:
            return ImportWordDocument(path);
        case FileRoute::Csv:
            return ImportCsv(path);
        case FileRoute::Zip:
            return ImportZip(path);
        case FileRoute::Image:
            return AttachImageFile(path);
        case FileRoute::Text:
            return AttachTextFile(path);
        default:
            return std::nullopt;
    }
}

// True when at least one path was attached, so three files with one failure still count as
// accepted. An empty list gives false.
bool MyFrame::HandleDroppedFiles(const std::vector<std::string>& paths) {
    bool accepted = false;
    for (const std::string& path : paths) {
        const FileRoute route = RouteForFile(path, true);
        // A macro document is turned away with a notice and the loop goes on, so the files after
        // it are still attached. The callback is tested first because calling an empty
        // std::function throws.
        if (route == FileRoute::MacroWordDocument) {
            if (m_dropImporter && m_dropImporter->GetCallbacks().postStatus)
                m_dropImporter->GetCallbacks().postStatus(MacroDocumentNotice(path));
            continue;
        }
        // The call has to stand left of ||: with accepted first, the short circuit would skip
        // every file after the first success.
        accepted = AttachByRoute(route, path).value_or(false) || accepted;
    }
    return accepted;
}

bool MyFrame::AttachImageFile(const std::string& path) {
    if (IsBusy() || !m_attachments) return false;
    if (!m_attachments->AddImageFile(path)) return false;
    RestoreComposerFocusDeferred();
    return true;
}

bool MyFrame::AttachTextFile(const std::string& path) {
    if (IsBusy() || !m_attachments) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // The limit is inclusive: a text of exactly kDirectTextMaxBytes attaches directly, one byte
    // more goes through the importer.
    if (static_cast<uint64_t>(st.st_size) <= kDirectTextMaxBytes) {
        if (!m_attachments->AddTextFile(path)) return false;
        RestoreComposerFocusDeferred();
        return true;
    }
    if (!ImportThroughDropImporter(path, static_cast<int>(FileRoute::Text))) return false;
    RestoreComposerFocusDeferred();
    return true;
}

// route carries a FileRoute as an int and is cast back for the item lookup, so callers must pass
// the value of an enumerator.
bool MyFrame::ImportThroughDropImporter(const std::string& path, int route) {
    if (!m_dropImporter) return false;
    const DropImportItem item =
        DropImportItemFor(static_cast<FileRoute>(route), m_dropImporter->GetCallbacks());
    return m_dropImporter->ImportDroppedFile(path, item);
}

bool MyFrame::ImportPdf(const std::string& path) {
    return ImportThroughDropImporter(path, static_cast<int>(FileRoute::Pdf));
}

bool MyFrame::ImportSpreadsheet(const std::string& path) {
    return ImportThroughDropImporter(path, static_cast<int>(FileRoute::Spreadsheet));
}

bool MyFrame::ImportWordDocument(const std::string& path) {
    return ImportThroughDropImporter(path, static_cast<int>(FileRoute::WordDocument));
}

bool MyFrame::ImportCsv(const std::string& path) {
    return ImportThroughDropImporter(path, static_cast<int>(FileRoute::Csv));
}

bool MyFrame::ImportZip(const std::string& path) {
    return ImportThroughDropImporter(path, static_cast<int>(FileRoute::Zip));
}
