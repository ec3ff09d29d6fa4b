#pragma once

// Pictures in the transcript: thumbnails tagged with their source path that
// open the full image on click, a context menu to view, save or locate the
// file, and the viewer itself. GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include <wx/event.h>

#include "widgets/transcript_context.h"

class UiServices;
class wxMenu;

class TranscriptImages {
public:
    // Binds the control's context menu and the clicks on images that carry
    // no clickable range of their own (those of user messages).
    explicit TranscriptImages(TranscriptContext& context);

    // One thumbnail per loadable path, each on its own line, then a blank
    // line when any was written.
    void AppendImages(const std::vector<std::string>& paths);
    // Stores `path` on the image just before the end, if that is an image.
    void TagLastImage(const std::string& path);
    // The stored path of the image at `position` or just before it; "".
    std::string ImagePathAt(long position) const;

    void ShowImageViewer(const std::string& path);
    void SaveImageAs(const std::string& path);

    // Picks an entry of the image menu (1 view, 2 save, 3 show in folder) or
    // wxID_NONE. Tests replace it; by default the menu pops up at the point.
    std::function<int(wxMenu& menu, const wxPoint& clientPoint)> m_chooseFromMenu;

private:
    void OnContextMenu(wxContextMenuEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    long HitPosition(const wxPoint& clientPoint) const;

    TranscriptContext& m_context;
};

// "Show in folder" for a file: its folder opens in the file manager; the
// outcome is not reported.
void ShowFileInFolder(UiServices& ui, const std::string& path);

// "PNG image (*.png)|*.png|All files (*)|*" for "x.PNG"; all files alone
// without an extension.
std::string ImageSaveWildcard(const std::string& path);
