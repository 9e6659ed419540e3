#include "platform/win/present_x11/gtk_session.h"

#include "core/logger.h"
#include "platform/win/present_x11/x11_presenter.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace win {

namespace {

// 0 not tried yet, 1 running, -1 refused.
int g_gtk = 0;

}  // namespace

bool StartGtkSession()
{
    if (g_gtk) return g_gtk > 0;
    const std::string displayName = X11Presenter::DisplayName();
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
    return g_gtk > 0;
}

bool GtkSessionRunning()
{
    return g_gtk > 0;
}

void DispatchGtkEvents()
{
    if (g_gtk <= 0) return;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

int GtkSessionConnection()
{
    if (g_gtk <= 0) return -1;
    GdkDisplay* display = gdk_display_get_default();
    return display ? ConnectionNumber(gdk_x11_display_get_xdisplay(display)) : -1;
}

}  // namespace win
