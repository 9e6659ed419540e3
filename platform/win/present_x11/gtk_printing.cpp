/*
 * Shows GTK's print dialog over a window of the program and turns its answer into a PDF path for
 * the program to write plus a job that sends that PDF to the chosen printer. A dialog run goes
 * Build, then Run, then Take, and Take is called only after an OK response. The settings of each
 * accepted print are kept in g_lastSettings and seed the next dialog. PrintJobFor skips the
 * dialog: it looks up a printer by name through GTK's asynchronous enumeration and builds the same
 * kind of job. Every wait serves both GTK and the program's own windows.
 */
#include "platform/win/present_x11/gtk_printing.h"

#include "core/logger.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/present_x11/gtk_session.h"
#include "platform/win/present_x11/x11_presenter.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace win {

namespace {

// Our pages are pictures at this resolution; a panorama printed at a few
// dozen of its pixels to the inch needs no more.
constexpr int kDotsPerInch = 150;

// The settings of the last print, for the next one in this run (the
// printer, the output file, the copies).
GtkPrintSettings* g_lastSettings = nullptr;

// The paper the program laid its pages out for, upright, with the border
// it keeps clear.
GtkPageSetup* PageSetupFor(POINT paperSize, RECT minMargins)
{
    GtkPageSetup* setup = gtk_page_setup_new();
    // Sizes and margins are in thousandths of an inch: a paperSize of {8500, 11000} gives an 8.5
    // by 11 inch custom paper.
    const double width = paperSize.x / 1000.0, height = paperSize.y / 1000.0;
    GtkPaperSize* paper = gtk_paper_size_new_custom("fendrake-page", "Page", width, height, GTK_UNIT_INCH);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_left_margin(setup, minMargins.left / 1000.0, GTK_UNIT_INCH);
    gtk_page_setup_set_top_margin(setup, minMargins.top / 1000.0, GTK_UNIT_INCH);
    gtk_page_setup_set_right_margin(setup, minMargins.right / 1000.0, GTK_UNIT_INCH);
    gtk_page_setup_set_bottom_margin(setup, minMargins.bottom / 1000.0, GTK_UNIT_INCH);
    return setup;
}

// Waits for `done`, the program's own windows painting (and its timers
// running) meanwhile.
void WaitFor(const bool& done, int timeoutMs = -1)
{
    // With the default timeout of -1 the deadline is never checked, so the wait ends only on
    // `done` or a pending quit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done) {
        DispatchGtkEvents();
        // Looking at `done` right after dispatching skips a 10 ms pump when GTK's callback has
        // just fired. A pending quit leaves with `done` still false, which Send reports as the
        // program ending.
        if (done || MessageQueue::Get().QuitPending()) break;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() > end) break;
        PumpUntil([&done] { return done; }, 10);
    }
}

// A file of the program's own for the pages, removed by the view once the
// job has it.
std::string TemporaryPdf()
{
    gchar* path = nullptr;
    GError* error = nullptr;
    // GLib fills in the XXXXXX and creates the file. It is closed at once, so only the path goes
    // back, and an empty string means no file.
    const int fd = g_file_open_tmp("fendrake-print-XXXXXX.pdf", &path, &error);
    if (fd < 0) {
        Logger::log("ERROR AskWithGtkPrintDialog no temporary file: %s", 1, error ? error->message : "");
        if (error) g_error_free(error);
        return std::string();
    }
    close(fd);
    std::string result = path;
    g_free(path);
    return result;
}

// Sends a finished PDF to one printer of the desktop with the settings
// chosen for it.
class GtkPrintJobSend : public PrintJob {
public:
    // The printer is referenced and the settings and setup are copied, so the job keeps its own
    // objects after the dialog is gone; the destructor releases all three.
    GtkPrintJobSend(GtkPrinter* printer, GtkPrintSettings* settings, GtkPageSetup* setup, std::string name)
        : m_printer(GTK_PRINTER(g_object_ref(printer))), m_settings(gtk_print_settings_copy(settings)),
          m_setup(gtk_page_setup_copy(setup)), m_name(std::move(name))
    {
    }
    ~GtkPrintJobSend() override
    {
        g_object_unref(m_printer);
        g_object_unref(m_settings);
        g_object_unref(m_setup);
    }
    GtkPrintJobSend(const GtkPrintJobSend&) = delete;
    GtkPrintJobSend& operator=(const GtkPrintJobSend&) = delete;

    bool Send(const std::string& pdfPath, std::string& reason) override
    {
        // The file holds the chosen pages only, once each: the printer
        // takes all of it.
        gtk_print_settings_set_print_pages(m_settings, GTK_PRINT_PAGES_ALL);
        gtk_print_settings_set_page_ranges(m_settings, nullptr, 0);
        GtkPrintJob* job = gtk_print_job_new(m_name.empty() ? "Fendrake" : m_name.c_str(), m_printer, m_settings, m_setup);
        GError* error = nullptr;
        if (!gtk_print_job_set_source_file(job, pdfPath.c_str(), &error)) {
            reason = std::string("The printer did not take the document: ") + (error ? error->message : "") + ".";
            if (error) g_error_free(error);
            g_object_unref(job);
            return false;
        }
        // Resetting the flags lets the same job be sent again; Finished reports through `this`.
        m_done = false;
        m_error.clear();
        gtk_print_job_send(job, Finished, this, nullptr);
        WaitFor(m_done);
        g_object_unref(job);
        // `done` is still false only when WaitFor left because a quit was pending.
        if (!m_done) {
            reason = "The program ended before the printer took the document.";
            return false;
        }
        if (!m_error.empty()) {
            reason = "The printer " + std::string(gtk_printer_get_name(m_printer)) + " refused the document: " + m_error;
            return false;
        }
        return true;
    }

private:
    // GTK's completion callback: an empty m_error after `m_done` means the printer took the
    // document.
    static void Finished(GtkPrintJob*, gpointer self, const GError* error)
    {
        auto* send = static_cast<GtkPrintJobSend*>(self);
        if (error) send->m_error = error->message ? error->message : "unknown error";
        send->m_done = true;
    }

    GtkPrinter* m_printer;
    GtkPrintSettings* m_settings;
    GtkPageSetup* m_setup;
    std::string m_name;
    bool m_done = false;
    std::string m_error;
};

// One showing of the print dialog, from creation to its answer.
class PrintDialogRun {
public:
    // The request is held by reference, so it must outlive the run.
    PrintDialogRun(const PrintRequest& request, HWND owner) : m_request(request), m_owner(owner) {}
    // The foreign owner wrapper is dropped and the dialog destroyed, then GTK's pending events are
    // handled before the caller goes on.
    ~PrintDialogRun()
    {
        if (m_ownerWindow) g_object_unref(m_ownerWindow);
        if (m_dialog) gtk_widget_destroy(m_dialog);
        DispatchGtkEvents();
    }
    PrintDialogRun(const PrintDialogRun&) = delete;
    PrintDialogRun& operator=(const PrintDialogRun&) = delete;

    void Build();
    int Run();
    bool Take(PrintAnswer& answer);

private:
    GtkPrintUnixDialog* Dialog() const { return GTK_PRINT_UNIX_DIALOG(m_dialog); }
    static void OnResponse(GtkDialog*, gint response, gpointer self);
    static gboolean OnMapped(GtkWidget* widget, GdkEvent*, gpointer self);
    // Returning TRUE stops the default handling of a close request, so the dialog is not destroyed
    // under the run and m_dialog stays valid until the destructor.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

    const PrintRequest& m_request;
    HWND m_owner;
    GtkWidget* m_dialog = nullptr;
    GdkWindow* m_ownerWindow = nullptr;
    int m_response = GTK_RESPONSE_CANCEL;
    bool m_answered = false;
};

void PrintDialogRun::Build()
{
    // No parent is given here: the owner is an X window of the presenter's, attached after
    // realizing.
    m_dialog = gtk_print_unix_dialog_new("Print", nullptr);
    // The program hands over a finished PDF: that is what the file
    // printer offers to write.
    gtk_print_unix_dialog_set_manual_capabilities(Dialog(), GTK_PRINT_CAPABILITY_GENERATE_PDF);
    // With no embedded page setup the dialog offers no paper or orientation choice; the paper
    // stays the one the program laid out.
    gtk_print_unix_dialog_set_embed_page_setup(Dialog(), FALSE);
    GtkPageSetup* setup = PageSetupFor(m_request.paperSize, m_request.minMargins);
    gtk_print_unix_dialog_set_page_setup(Dialog(), setup);
    g_object_unref(setup);
    // Later prints start from the last accepted settings, so only the first print of a run names
    // the output file after the document.
    GtkPrintSettings* settings = g_lastSettings ? gtk_print_settings_copy(g_lastSettings) : gtk_print_settings_new();
    gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
    if (!m_request.documentName.empty() && !g_lastSettings) {
        // The file printer names its file after the document (its name,
        // not the folder it lies in).
        std::string base = m_request.documentName;
        // "maps/Lake.panorama" becomes "Lake"; ".cfg" keeps its whole name, because a dot at index
        // 0 is not stripped.
        const size_t slash = base.find_last_of("/\\");
        if (slash != std::string::npos) base.erase(0, slash + 1);
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) base.erase(dot);
        if (!base.empty()) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, base.c_str());
    }
    gtk_print_unix_dialog_set_settings(Dialog(), settings);
    g_object_unref(settings);
    gtk_window_set_modal(GTK_WINDOW(m_dialog), TRUE);
    g_signal_connect(m_dialog, "response", G_CALLBACK(OnResponse), this);
    g_signal_connect(m_dialog, "map-event", G_CALLBACK(OnMapped), this);
    g_signal_connect(m_dialog, "delete-event", G_CALLBACK(OnDelete), nullptr);
    // Realizing before showing gives the dialog a GdkWindow that can be made transient for the
    // owner's frame.
    gtk_widget_realize(m_dialog);
    const unsigned long xowner = m_owner ? X11Presenter::XFrameOf(m_owner) : 0;
    GdkWindow* own = gtk_widget_get_window(m_dialog);
    if (xowner && own) {
        m_ownerWindow = gdk_x11_window_foreign_new_for_display(gdk_window_get_display(own), xowner);
        if (m_ownerWindow) gdk_window_set_transient_for(own, m_ownerWindow);
    }
}

int PrintDialogRun::Run()
{
    gtk_widget_show(m_dialog);
    gtk_window_present(GTK_WINDOW(m_dialog));
    // A program that is ending (a stop signal) takes the dialog as cancelled.
    if (!WaitForGtkAnswer(m_answered)) return GTK_RESPONSE_CANCEL;
    // The dialog is hidden but not destroyed, so Take can still read the printer and settings from
    // it.
    gtk_widget_hide(m_dialog);
    DispatchGtkEvents();
    return m_answered ? m_response : GTK_RESPONSE_CANCEL;
}

bool PrintDialogRun::Take(PrintAnswer& answer)
{
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(Dialog());
    // Without a selected printer the answer stays not ok, and AskWithGtkPrintDialog clears it.
    if (!printer) return false;
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(Dialog());
    if (g_lastSettings) g_object_unref(g_lastSettings);
    g_lastSettings = gtk_print_settings_copy(settings);
    // The whole page span is the default; GTK's ranges are zero-based, so a range of 0 to 2
    // becomes pages 1 to 3.
    answer.fromPage = m_request.minPage;
    answer.toPage = m_request.maxPage;
    answer.pageRanges.clear();
    if (gtk_print_settings_get_print_pages(settings) == GTK_PRINT_PAGES_RANGES) {
        gint count = 0;
        GtkPageRange* ranges = gtk_print_settings_get_page_ranges(settings, &count);
        for (gint i = 0; i < count; ++i) answer.pageRanges.emplace_back(ranges[i].start + 1, ranges[i].end + 1);
        g_free(ranges);
    }
    answer.outputPath = TemporaryPdf();
    answer.dotsPerInch = kDotsPerInch;
    answer.paperSize = m_request.paperSize;
    answer.minMargins = m_request.minMargins;
    // The job copies the settings and page setup, so the settings reference taken above can be
    // released next.
    answer.job = std::make_shared<GtkPrintJobSend>(printer, settings, gtk_print_unix_dialog_get_page_setup(Dialog()),
                                                   m_request.documentName);
    g_object_unref(settings);
    // A dialog answered OK still counts as cancelled when no temporary file could be made.
    answer.ok = !answer.outputPath.empty();
    return answer.ok;
}

void PrintDialogRun::OnResponse(GtkDialog*, gint response, gpointer self)
{
    auto* run = static_cast<PrintDialogRun*>(self);
    run->m_response = response;
    run->m_answered = true;
}

// Over its owner; and without a window manager nobody gives it the
// keyboard: it takes it.
gboolean PrintDialogRun::OnMapped(GtkWidget* widget, GdkEvent*, gpointer self)
{
    auto* run = static_cast<PrintDialogRun*>(self);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    CRect area(0, 0, screenWidth, screenHeight);
    if (run->m_owner && ::IsWindow(run->m_owner)) area = CRect(WindowSystem::Get().WindowRectScreen(run->m_owner));
    // The dialog is centred on its owner, or on the screen without one, then clamped onto the
    // screen: with an owner at x 1700 and 400 wide, a 600-wide dialog and a 1920-wide screen, 1700
    // + (400 - 600) / 2 = 1600 is clamped to 1320.
    const int x = std::clamp(static_cast<int>(area.left + (area.Width() - width) / 2), 0, std::max(0, screenWidth - width));
    const int y = std::clamp(static_cast<int>(area.top + (area.Height() - height) / 2), 0, std::max(0, screenHeight - height));
    gtk_window_move(GTK_WINDOW(widget), x, y);
    if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_focus(window, GDK_CURRENT_TIME);
    return FALSE;
}

// A search for a printer by name; GTK's loop may go on with it after the
// one who asked stopped waiting, so both share it.
struct PrinterSearch {
    explicit PrinterSearch(std::string n) : name(std::move(n)) {}
    ~PrinterSearch()
    {
        if (found) g_object_unref(found);
    }
    PrinterSearch(const PrinterSearch&) = delete;
    PrinterSearch& operator=(const PrinterSearch&) = delete;
    std::string name;
    GtkPrinter* found = nullptr;
    bool done = false;
};
using SharedSearch = std::shared_ptr<PrinterSearch>;

gboolean OnPrinter(GtkPrinter* printer, gpointer data)
{
    // The heap SharedSearch passed to GTK keeps the search alive until OnSearchEnded deletes it,
    // even after PrintJobFor has stopped waiting.
    PrinterSearch& search = **static_cast<SharedSearch*>(data);
    if (!search.found && search.name == gtk_printer_get_name(printer)) {
        // The reference taken here passes to PrintJobFor when it takes `found`; otherwise the
        // search's destructor drops it.
        search.found = GTK_PRINTER(g_object_ref(printer));
        return TRUE;  // no more
    }
    return FALSE;
}

void OnSearchEnded(gpointer data)
{
    auto* search = static_cast<SharedSearch*>(data);
    (*search)->done = true;
    delete search;
}

}  // namespace

bool AskWithGtkPrintDialog(const PrintRequest& request, HWND owner, PrintAnswer& answer)
{
    // False only when GTK cannot start; a cancelled dialog still returns true with an empty
    // answer.
    if (!StartGtkSession()) return false;
    answer = PrintAnswer{};
    PrintDialogRun run(request, owner);
    run.Build();
    // The owner is disabled only when it was enabled, so a window that was already disabled is not
    // enabled afterwards; IsWindow is checked again because the owner may be destroyed during the
    // wait.
    const bool disableOwner = owner && ::IsWindow(owner) && !(WindowSystem::Get().Find(owner)->style & WS_DISABLED);
    if (disableOwner) ::EnableWindow(owner, FALSE);
    const int response = run.Run();
    if (response == GTK_RESPONSE_OK && !run.Take(answer)) answer = PrintAnswer{};
    if (disableOwner && ::IsWindow(owner)) ::EnableWindow(owner, TRUE);
    return true;
}

std::shared_ptr<PrintJob> PrintJobFor(const std::string& printerName, const std::string& outputUri,
                                      const std::string& documentName, POINT paperSize, int waitMs)
{
    if (!StartGtkSession()) return nullptr;
    const SharedSearch search = std::make_shared<PrinterSearch>(printerName);
    // Enumeration runs asynchronously, so the loop below must serve GTK's events for OnPrinter to
    // be called.
    gtk_enumerate_printers(OnPrinter, new SharedSearch(search), OnSearchEnded, FALSE);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The wait ends on a match, on the enumeration finishing without one, or after waitMs.
    while (!search->found && !search->done && std::chrono::steady_clock::now() < end) {
        DispatchGtkEvents();
        PumpUntil([&search] { return search->found != nullptr; }, 10);
    }
    GtkPrinter* printer = search->found;
    // Clearing `found` keeps the search's later destructor from releasing the reference now held
    // here; it is dropped once the job has its own.
    search->found = nullptr;
    if (!printer) return nullptr;
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, printerName.c_str());
    if (!outputUri.empty()) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, outputUri.c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // No margins are set: the PDF pages already hold the program's layout.
    GtkPageSetup* setup = PageSetupFor(paperSize, RECT{0, 0, 0, 0});
    auto job = std::make_shared<GtkPrintJobSend>(printer, settings, setup, documentName);
    g_object_unref(setup);
    g_object_unref(settings);
    g_object_unref(printer);
    return job;
}

}  // namespace win
