#include "platform/win/present_x11/gtk_session.h"

#include "core/logger.h"
#include "platform/win/present_x11/x11_presenter.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/wnd.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace win {

namespace {

// 0 not tried yet, 1 started, -1 refused.
int g_gtk = 0;
// GTK's connection to the presenter's display while the presenter runs.
GdkDisplay* g_display = nullptr;

}  // namespace

bool StartGtkSession()
{
    if (g_gtk < 0) return false;
    if (g_display) return true;
    const std::string displayName = X11Presenter::DisplayName();
    if (g_gtk > 0) {
        // GTK started on a display the presenter has closed since: it opens
        // the one the presenter shows the program on now.
        g_display = gdk_display_open(displayName.empty() ? nullptr : displayName.c_str());
        if (!g_display) {
            Logger::log("ERROR StartGtkSession GTK cannot open the display %s", 1, displayName.c_str());
            return false;
        }
        gdk_display_manager_set_default_display(gdk_display_manager_get(), g_display);
        return true;
    }
    gdk_set_allowed_backends("x11");  // the dialogs stand over our X windows
    // GTK would take the user's locale for everything: decimal commas would
    // then reach the numbers the program writes (PDF pages, project files).
    gtk_disable_setlocale();
    // Without a session bus GTK's settings store cannot save (and says so at
    // every change): the chooser then keeps its settings for the run only.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("GSETTINGS_BACKEND", "memory", 0);
    std::string program = "fendrake", option = "--display", name = displayName;
    char* args[] = {program.data(), option.data(), name.data(), nullptr};
    int count = displayName.empty() ? 1 : 3;
    char** argv = args;
    g_gtk = gtk_init_check(&count, &argv) ? 1 : -1;
    if (g_gtk < 0) Logger::log("ERROR StartGtkSession GTK cannot open the display %s", 1, displayName.c_str());
    else g_display = gdk_display_get_default();
    return g_gtk > 0;
}

void StopGtkSession()
{
    if (!g_display) return;
    DispatchGtkEvents();
    // GTK remembers a selection it held even after another program took it
    // (and that program may have gone since): a record naming a window of
    // this display would be told of the next display's copy. Dropping it
    // with the oldest time leaves the selection itself to whoever holds it
    // now, since the X server ignores a change older than the last one.
    for (GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY})
        gtk_selection_owner_set_for_display(g_display, nullptr, selection, 1);
    // GTK keeps one tooltip per display (made as soon as a window of its,
    // the file chooser, has been shown), which it lets go only when the
    // display closes: its disposal, run from the display's "closed" signal,
    // then disconnects from a null instance (a GLib-GObject CRITICAL on
    // standard error at every end of a program that showed the chooser,
    // after a save as after anything else). Let go of it here, while the
    // display is whole; GTK makes a new one should the display be used again.
    g_object_set_data(G_OBJECT(g_display), "gdk-display-current-tooltip", nullptr);
    GdkDisplay* display = g_display;
    g_display = nullptr;
    gdk_display_close(display);
}

bool GtkSessionRunning()
{
    return g_display != nullptr;
}

void DispatchGtkEvents()
{
    if (!g_display) return;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

int GtkSessionConnection()
{
    return g_display ? ConnectionNumber(gdk_x11_display_get_xdisplay(g_display)) : -1;
}

namespace {

// Answers every modal dialog of GTK's on the screen as cancelled, so that a
// loop of GTK's own waiting for one returns.
void CancelGtkDialogs()
{
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) g_object_ref(w->data);  // an answer may destroy one
    for (GList* w = windows; w; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        if (GTK_IS_DIALOG(widget) && gtk_widget_get_visible(widget) && gtk_window_get_modal(GTK_WINDOW(widget)))
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    }
    g_list_free_full(windows, g_object_unref);
}

// Under a dialog the program waits for, GTK may wait in a loop of its own
// (the save chooser's question before it replaces a file): the program's
// messages, a stop signal's among them, would wait with it. This source,
// which every loop of GTK's looks at, serves them from such a loop, and once
// the program is ending answers GTK's dialogs as cancelled so that the loop
// returns.
class InnerGtkLoopWatch {
public:
    InnerGtkLoopWatch() : m_source(g_timeout_add(50, &Look, nullptr)) {}
    ~InnerGtkLoopWatch() { g_source_remove(m_source); }
    InnerGtkLoopWatch(const InnerGtkLoopWatch&) = delete;
    InnerGtkLoopWatch& operator=(const InnerGtkLoopWatch&) = delete;

private:
    static gboolean Look(gpointer)
    {
        // Depth 1 is the program's own wait (DispatchGtkEvents), which
        // serves the messages itself.
        if (g_main_depth() < 2) return G_SOURCE_CONTINUE;
        PumpPendingMessages();
        if (MessageQueue::Get().QuitPending() || ModalLoopsEnding()) CancelGtkDialogs();
        return G_SOURCE_CONTINUE;
    }

    guint m_source;
};

}  // namespace

bool WaitForGtkAnswer(const bool& answered)
{
    InnerGtkLoopWatch innerLoops;
    while (!answered) {
        DispatchGtkEvents();
        if (answered) break;
        if (MessageQueue::Get().QuitPending() || ModalLoopsEnding()) return false;
        // A stop handled here (the program's loop sees the signal) ends the
        // modal loops: the wait looks again at once.
        PumpUntil([&answered] { return answered || ModalLoopsEnding(); }, 10);
    }
    return true;
}

}  // namespace win
