#include "platform/win/present_x11/gtk_file_chooser.h"

#include "core/logger.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/present_x11/gtk_session.h"
#include "platform/win/present_x11/x11_presenter.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace win {

namespace fs = std::filesystem;

namespace {

std::string WithExtension(const std::string& name, const std::string& ext)
{
    if (ext.empty()) return name;
    const size_t dot = name.rfind('.');
    const std::string stem = (dot != std::string::npos && dot > 0) ? name.substr(0, dot) : name;
    return stem + "." + ext;
}

// The patterns of one filter, matched as the platform does (case does not
// count, "*.*" is everything).
gboolean MatchesPatterns(const GtkFileFilterInfo* info, gpointer data)
{
    const auto* patterns = static_cast<const std::vector<std::string>*>(data);
    if (!info->display_name) return FALSE;
    for (const std::string& p : *patterns) {
        if (WildcardMatch(p, info->display_name)) return TRUE;
    }
    return FALSE;
}

void FreePatterns(gpointer data)
{
    delete static_cast<std::vector<std::string>*>(data);
}

// One showing of the chooser, from creation to its answer.
class ChooserRun {
public:
    ChooserRun(const FileDialogRequest& request, HWND owner) : m_request(request), m_owner(owner) {}
    ~ChooserRun()
    {
        if (m_dialog) gtk_widget_destroy(m_dialog);
        if (m_ownerWindow) g_object_unref(m_ownerWindow);
        FlushGtk();
    }
    ChooserRun(const ChooserRun&) = delete;
    ChooserRun& operator=(const ChooserRun&) = delete;

    void Build();
    void Place();
    // Shows the chooser and waits for the user; GTK_RESPONSE_ACCEPT or another
    // response.
    int Run();
    // The accepted answer; false when it must be asked again (a refused
    // folder, an overwrite the user declined).
    bool Take(FileDialogAnswer& answer);

    static void FlushGtk() { DispatchGtkEvents(); }

private:
    GtkFileChooser* Chooser() const { return GTK_FILE_CHOOSER(m_dialog); }
    const FilterEntry* CurrentEntry() const;
    bool Confirm(const std::string& question) const;
    void Tell(const std::string& text) const;
    static int RunBox(GtkWidget* box);
    // Over the owner's middle, kept on the screen, for the size the chooser
    // takes (it restores the size it had last time).
    void Centre();
    static void OnResponse(GtkDialog*, gint response, gpointer self);
    static void OnFilterChanged(GObject*, GParamSpec*, gpointer self);
    static gboolean OnMapped(GtkWidget* widget, GdkEvent*, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer);

    const FileDialogRequest& m_request;
    HWND m_owner;
    GtkWidget* m_dialog = nullptr;
    GdkWindow* m_ownerWindow = nullptr;
    std::vector<FilterEntry> m_entries;
    std::vector<GtkFileFilter*> m_filters;  // owned by the dialog
    int m_response = 0;
    bool m_answered = false;
};

void ChooserRun::Build()
{
    const bool open = m_request.open;
    const std::string title = m_request.title.empty() ? (open ? "Open" : "Save As") : m_request.title;
    m_dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr,
                                           open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE,
                                           "_Cancel", GTK_RESPONSE_CANCEL, open ? "_Open" : "_Save",
                                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(m_dialog), TRUE);
    gtk_file_chooser_set_local_only(Chooser(), TRUE);
    gtk_file_chooser_set_select_multiple(Chooser(), open && (m_request.flags & OFN_ALLOWMULTISELECT));
    gtk_file_chooser_set_do_overwrite_confirmation(Chooser(), !open && (m_request.flags & OFN_OVERWRITEPROMPT));

    m_entries = ParseFilter(m_request.filter);
    for (const FilterEntry& entry : m_entries) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, MatchesPatterns,
                                   new std::vector<std::string>(entry.patterns), FreePatterns);
        gtk_file_chooser_add_filter(Chooser(), filter);
        m_filters.push_back(filter);
    }
    const size_t index = static_cast<size_t>(std::max(1, m_request.filterIndex) - 1);
    if (index < m_filters.size()) gtk_file_chooser_set_filter(Chooser(), m_filters[index]);

    const ChooserStart start = StartOfFileDialog(m_request);
    gtk_file_chooser_set_current_folder(Chooser(), start.folder.c_str());
    if (!open && !start.name.empty()) {
        gtk_file_chooser_set_current_name(Chooser(), start.name.c_str());
    } else if (open && !start.name.empty()) {
        const std::string path = (fs::path(start.folder) / start.name).string();
        std::error_code error;
        if (fs::is_regular_file(path, error)) gtk_file_chooser_select_filename(Chooser(), path.c_str());
    }
    g_signal_connect(m_dialog, "response", G_CALLBACK(OnResponse), this);
    if (!open) g_signal_connect(m_dialog, "notify::filter", G_CALLBACK(OnFilterChanged), this);
    g_signal_connect(m_dialog, "map-event", G_CALLBACK(OnMapped), this);
    // Escape and the close box answer; the chooser stays for a second asking.
    g_signal_connect(m_dialog, "delete-event", G_CALLBACK(OnDelete), nullptr);
}

// Over its owner, kept on the screen, and known to the window manager as
// the owner's dialog.
void ChooserRun::Place()
{
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    gtk_window_set_default_size(GTK_WINDOW(m_dialog), std::min(820, screenWidth - 40),
                                std::min(560, screenHeight - 60));
    // Realized, the chooser has taken the size it had last time.
    gtk_widget_realize(m_dialog);
    Centre();
    const unsigned long xowner = m_owner ? X11Presenter::XFrameOf(m_owner) : 0;
    GdkWindow* own = gtk_widget_get_window(m_dialog);
    if (xowner && own) {
        m_ownerWindow = gdk_x11_window_foreign_new_for_display(gdk_window_get_display(own), xowner);
        if (m_ownerWindow) gdk_window_set_transient_for(own, m_ownerWindow);
    }
}

void ChooserRun::Centre()
{
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(m_dialog), &width, &height);
    // Never larger than the screen.
    if (width > screenWidth || height > screenHeight) {
        width = std::min(width, screenWidth);
        height = std::min(height, screenHeight);
        gtk_window_resize(GTK_WINDOW(m_dialog), width, height);
    }
    CRect area(0, 0, screenWidth, screenHeight);
    if (m_owner && ::IsWindow(m_owner)) area = CRect(WindowSystem::Get().WindowRectScreen(m_owner));
    const int x = std::clamp(static_cast<int>(area.left + (area.Width() - width) / 2), 0, std::max(0, screenWidth - width));
    const int y =
        std::clamp(static_cast<int>(area.top + (area.Height() - height) / 2), 0, std::max(0, screenHeight - height));
    gtk_window_move(GTK_WINDOW(m_dialog), x, y);
}

int ChooserRun::Run()
{
    m_answered = false;
    gtk_widget_show(m_dialog);
    gtk_window_present(GTK_WINDOW(m_dialog));
    // The program's own windows go on painting (and its timers running)
    // while the chooser waits; the owner takes no input meanwhile. A
    // program that is ending (a stop signal) takes the chooser as cancelled.
    if (!WaitForGtkAnswer(m_answered)) return GTK_RESPONSE_CANCEL;
    gtk_widget_hide(m_dialog);
    FlushGtk();
    return m_response;
}

const FilterEntry* ChooserRun::CurrentEntry() const
{
    GtkFileFilter* current = gtk_file_chooser_get_filter(Chooser());
    for (size_t i = 0; i < m_filters.size(); ++i) {
        if (m_filters[i] == current) return &m_entries[i];
    }
    return nullptr;
}

bool ChooserRun::Take(FileDialogAnswer& answer)
{
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(Chooser());
    for (GSList* n = names; n; n = n->next) {
        paths.emplace_back(static_cast<const char*>(n->data));
        g_free(n->data);
    }
    g_slist_free(names);
    if (paths.empty()) return false;
    const FilterEntry* entry = CurrentEntry();
    if (!m_request.open) {
        // A name typed without an extension gets the type's; the chooser
        // asked about overwriting the name as typed, so the full name is
        // asked about here.
        std::string& path = paths.front();
        const std::string name = fs::path(path).filename().string();
        if (!HasExtension(name)) {
            path = WithDefaultExtension(path, ExtensionForFilter(entry, m_request.defaultExt));
            std::error_code error;
            if ((m_request.flags & OFN_OVERWRITEPROMPT) && fs::exists(path, error) &&
                !Confirm("A file named \"" + fs::path(path).filename().string() +
                         "\" already exists. Do you want to replace it?"))
                return false;
        }
        if (!InLockedFolder(m_request, path)) {
            Tell("The file has to be saved in the folder " + ResolvePath(m_request.lockedFolder) + ".");
            gtk_file_chooser_set_current_folder(Chooser(), ResolvePath(m_request.lockedFolder).c_str());
            return false;
        }
    }
    answer.ok = true;
    answer.paths = paths;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (&m_entries[i] == entry) answer.filterIndex = static_cast<int>(i) + 1;
    }
    return true;
}

bool ChooserRun::Confirm(const std::string& question) const
{
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(m_dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_YES_NO, "%s", question.c_str());
    const int response = RunBox(box);
    gtk_widget_destroy(box);
    return response == GTK_RESPONSE_YES;
}

void ChooserRun::Tell(const std::string& text) const
{
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(m_dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    RunBox(box);
    gtk_widget_destroy(box);
}

// A box over the chooser, waited for as the chooser is (not in a loop of
// GTK's own, where the program would neither paint nor see a stop signal);
// GTK_RESPONSE_CANCEL when the program ends first.
int ChooserRun::RunBox(GtkWidget* box)
{
    struct Answer {
        int response = GTK_RESPONSE_CANCEL;
        bool given = false;
    } answer;
    auto onResponse = +[](GtkDialog*, gint response, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        a->response = response;
        a->given = true;
    };
    const gulong handler = g_signal_connect(box, "response", G_CALLBACK(onResponse), &answer);
    // Escape and the close box answer; the box is destroyed by the caller.
    g_signal_connect(box, "delete-event", G_CALLBACK(OnDelete), nullptr);
    gtk_widget_show(box);
    gtk_window_present(GTK_WINDOW(box));
    const bool answered = WaitForGtkAnswer(answer.given);
    g_signal_handler_disconnect(box, handler);
    return answered ? answer.response : GTK_RESPONSE_CANCEL;
}

void ChooserRun::OnResponse(GtkDialog*, gint response, gpointer self)
{
    auto* run = static_cast<ChooserRun*>(self);
    run->m_response = response;
    run->m_answered = true;
}

// Choosing another type in a save dialog changes the name's extension to
// that type's.
void ChooserRun::OnFilterChanged(GObject*, GParamSpec*, gpointer self)
{
    auto* run = static_cast<ChooserRun*>(self);
    const FilterEntry* entry = run->CurrentEntry();
    const std::string ext = ExtensionForFilter(entry, "");
    gchar* current = gtk_file_chooser_get_current_name(run->Chooser());
    if (current && *current && !ext.empty()) {
        const std::string renamed = WithExtension(current, ext);
        gtk_file_chooser_set_current_name(run->Chooser(), renamed.c_str());
    }
    g_free(current);
}

// On the screen, the chooser has its size: it stands over the owner. And
// without a window manager nobody gives it the keyboard: it takes it.
gboolean ChooserRun::OnMapped(GtkWidget* widget, GdkEvent*, gpointer self)
{
    static_cast<ChooserRun*>(self)->Centre();
    if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_focus(window, GDK_CURRENT_TIME);
    return FALSE;
}

// The dialog has answered (GTK_RESPONSE_DELETE_EVENT) before this runs; the
// window is kept, not destroyed, and hidden by Run.
gboolean ChooserRun::OnDelete(GtkWidget*, GdkEvent*, gpointer)
{
    return TRUE;
}

}  // namespace

ChooserStart StartOfFileDialog(const FileDialogRequest& request)
{
    ChooserStart start;
    std::string given = request.lockedFolder.empty() ? request.initialDir : request.lockedFolder;
    std::string name = ToPosixPath(request.fileName);
    // A name with a folder in it names the start folder too.
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        if (given.empty()) given = slash ? name.substr(0, slash) : "/";
        name = name.substr(slash + 1);
    }
    // A file's path (the project's, a photograph's) starts in its folder; a
    // folder that is gone, in the nearest one above it that is there.
    std::string folder = given.empty() ? CurrentFolder() : ResolvePath(given);
    std::error_code error;
    while (!fs::is_directory(folder, error)) {
        const std::string parent = fs::path(folder).parent_path().string();
        if (parent.empty() || parent == folder) {
            folder = CurrentFolder();
            break;
        }
        folder = parent;
    }
    start.folder = folder;
    if (!request.open && !name.empty())
        name = WithDefaultExtension(name, ExtensionForFilter(request.filter, request.filterIndex, request.defaultExt));
    start.name = name;
    return start;
}

bool AskWithGtkChooser(const FileDialogRequest& request, HWND owner, FileDialogAnswer& answer)
{
    if (!StartGtkSession()) return false;
    answer = FileDialogAnswer{};
    answer.filterIndex = request.filterIndex;
    ChooserRun run(request, owner);
    run.Build();
    run.Place();
    const bool disableOwner = owner && ::IsWindow(owner) && !(WindowSystem::Get().Find(owner)->style & WS_DISABLED);
    if (disableOwner) ::EnableWindow(owner, FALSE);
    while (run.Run() == GTK_RESPONSE_ACCEPT) {
        if (run.Take(answer)) break;
    }
    if (disableOwner && ::IsWindow(owner)) ::EnableWindow(owner, TRUE);
    return true;
}

}  // namespace win
