#include "connections/model_checklist.h"

#include <wx/arrstr.h>
#include <wx/checklst.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace {

// While the rows are replaced the tree view is detached from its store:
// attached, every removed and inserted row reaches the view on its own
// (row signals, selection and cursor updates), which costs more than the
// rows themselves. The store is the list's own, so the list's calls keep
// working on it meanwhile; the view is given it back whole.
class DetachedRows {
public:
    explicit DetachedRows(wxCheckListBox* list) : m_list(list) {
#ifdef __WXGTK__
        GtkTreeView* view = list->m_treeview;
        GtkListStore* store = list->m_liststore;
        if (!view || !store || gtk_tree_view_get_model(view) != GTK_TREE_MODEL(store)) return;
        // The view may hold the store's only reference.
        g_object_ref(store);
        list->GTKDisableEvents();
        gtk_tree_view_set_model(view, nullptr);
        m_detached = true;
#endif
    }
    ~DetachedRows() {
#ifdef __WXGTK__
        if (!m_detached) return;
        gtk_tree_view_set_model(m_list->m_treeview, GTK_TREE_MODEL(m_list->m_liststore));
        m_list->GTKEnableEvents();
        g_object_unref(m_list->m_liststore);
#endif
    }
    DetachedRows(const DetachedRows&) = delete;
    DetachedRows& operator=(const DetachedRows&) = delete;

private:
    wxCheckListBox* m_list;
    bool m_detached = false;
};

}  // namespace

void FillModelChecklist(wxCheckListBox* list, const std::vector<ChecklistRow>& rows) {
    wxArrayString labels;
    labels.reserve(rows.size());
    for (const ChecklistRow& row : rows) labels.push_back(row.label);
    list->Freeze();
    {
        const DetachedRows detached(list);
        list->Set(labels);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].checked) list->Check(static_cast<unsigned>(i), true);
    }
    list->Thaw();
}
