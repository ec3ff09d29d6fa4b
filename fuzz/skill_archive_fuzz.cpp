// Skill archives: the input as a .zip (or, with an even first byte, as the
// entries of one built here) through ImportSkillZip and on into the Skills
// folder. A refused archive changes nothing on disk and leaves no
// extraction folder; an accepted one writes only inside its new folder,
// never a link, within the caps, and the Skill it holds is imported under a
// name that never comes from the temporary folder.
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/app_folders.h"
#include "fuzz/fuzz_files.h"
#include "projects/project_manager.h"

namespace {

std::string g_home, g_tmp, g_zip;

void BuildZip(const std::vector<std::string>& chunks) {
    wxFFileOutputStream file(wxString::FromUTF8(g_zip), "wb");
    wxZipOutputStream zip(file, -1, wxConvUTF8);
    for (size_t i = 0; i < chunks.size(); i += 2) {
        const wxString name = wxString::FromUTF8(chunks[i]);
        const std::string data = i + 1 < chunks.size() ? chunks[i + 1] : std::string();
        if (name.empty()) continue;
        if (name.EndsWith("/")) {
            zip.PutNextDirEntry(name);
            continue;
        }
        zip.PutNextEntry(name);
        zip.Write(data.data(), data.size());
    }
    zip.Close();
    file.Close();
}

// The home without the input archive and the staging folders it may hold.
fuzz::Tree HomeTree() {
    fuzz::Tree tree = fuzz::ReadTree(g_home);
    tree.erase("input");
    tree.erase("input/My Skill v2.zip");
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartConsoleToolkit();
    g_home = fuzz::PrivateHome();
    g_tmp = g_home + "/tmp";
    ::mkdir((g_home + "/input").c_str(), 0700);
    g_zip = g_home + "/input/My Skill v2.zip";
    fuzz::WriteFile(g_home + "/outside.txt", "sentinel");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 131072) return 0;
    if (data[0] & 1) {
        fuzz::WriteFile(g_zip, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    } else {
        BuildZip(fuzz::Chunks(fuzz::Split(data + 1, size - 1)));
    }
    const fuzz::Tree before = HomeTree();

    std::string temp, folder, error;
    const bool ok = ProjectManager::ImportSkillZip(g_zip, temp, folder, error);
    if (!ok) {
        fuzz::Check(!error.empty(), "a refused archive says why");
        fuzz::Check(temp.empty() && folder.empty(), "a refused archive hands back no folder");
        fuzz::Check(HomeTree() == before, "a refused archive changes nothing on disk", error);
        return 0;
    }
    fuzz::Check(error.empty(), "an accepted archive has no error", error);
    fuzz::Check(temp.rfind(g_tmp + "/CvSkillImport-", 0) == 0, "the extraction folder is a new temporary one",
                temp);
    fuzz::Check(folder == temp || folder.rfind(temp + "/", 0) == 0, "the Skill folder lies inside it",
                folder);
    const fuzz::Tree extracted = fuzz::ReadTree(temp);
    fuzz::Check(
        extracted.count((folder == temp ? std::string() : folder.substr(temp.size() + 1) + "/") +
                        "SKILL.md") &&
            extracted.at((folder == temp ? std::string() : folder.substr(temp.size() + 1) + "/") + "SKILL.md")
                    .type == 'f',
        "the Skill folder holds SKILL.md");
    size_t files = 0, folders = 0;
    uint64_t bytes = 0;
    for (const auto& [path, entry] : extracted) {
        fuzz::Check(entry.type == 'f' || entry.type == 'd', "an archive writes only files and folders", path);
        files += entry.type == 'f';
        folders += entry.type == 'd';
        bytes += entry.bytes.size();
    }
    fuzz::Check(files >= 1 && files <= 400, "at most 400 files", std::to_string(files));
    // 400 folder entries, the Skill's own folder, and the parents a file's
    // path of at most 8 parts makes.
    fuzz::Check(folders <= 401 + 7 * files, "at most 400 folders and those the files' paths need",
                std::to_string(folders));
    fuzz::Check(bytes <= 67108864, "at most 64 MB");
    // Outside the new folder, nothing changed.
    fuzz::Tree after = HomeTree();
    for (auto it = after.begin(); it != after.end();)
        it = it->first == temp.substr(g_home.size() + 1) ||
                     it->first.rfind(temp.substr(g_home.size() + 1) + "/", 0) == 0
                 ? after.erase(it)
                 : std::next(it);
    fuzz::Check(after == before, "an accepted archive writes only inside its new folder");

    // On into the Skills folder, as the window does.
    SkillImportPreview preview;
    ProjectWorkflowInfo imported;
    if (ProjectManager::ValidateSkillFolder(folder, preview, error) &&
        ProjectManager::ImportSkillFolder(folder, imported, error)) {
        const std::string skills = GetUserRootDir() + "/Skills/";
        fuzz::Check(imported.path.rfind(skills, 0) == 0, "the Skill lands in the Skills folder",
                    imported.path);
        const std::string name =
            imported.path.substr(skills.size(), imported.path.find('/', skills.size()) - skills.size());
        fuzz::Check(name.rfind("cvskillimport", 0) != 0, "a Skill is never named after the temporary folder",
                    name);
    }
    fuzz::RemoveTree(temp);
    fuzz::RemoveTree(GetUserRootDir());
    return 0;
}
