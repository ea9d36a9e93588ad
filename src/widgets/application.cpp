// SPDX-License-Identifier: MIT
#include "widgets/application.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/density.h"
#include "core/error_text.h"
#include "widgets/form.h"
#include "widgets/request_engine.h"

extern "C" void quillmark_register_resource(void);

namespace qm {

bool RequireDerivedFormResource = false;
TApplication Application;

namespace {

// The application icon in every size it is drawn in.
void LoadApplicationIcon() {
  static bool registered = false;
  if (!registered) quillmark_register_resource();
  registered = true;
  GList* icons = nullptr;
  for (int size : {256, 128, 64, 48, 32, 16}) {
    const std::string path = "/org/quillmark/icons/quillmark-" + std::to_string(size) + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr))
      icons = g_list_append(icons, icon);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

int DetectScreenPpi() {
  // The toolkit reports the resolution only once its settings exist.
  gtk_settings_get_default();
  GdkScreen* screen = gdk_screen_get_default();
  return ScreenDensity(gdk_screen_get_resolution(screen), gdk_screen_get_width(screen),
                       gdk_screen_get_width_mm(screen));
}

const char* ProgramName() {
  const gchar* name = g_get_prgname();
  return name ? name : "quillmark";
}

// SIGTERM, SIGHUP and SIGINT end the program as closing the main window
// does, whether work runs or not: a move begun is finished, nothing is
// saved, and the status is 0. The handler runs from the event loop, so a
// modal dialog's loop runs it too, and it never returns to that dialog.
gboolean EndOnSignal(gpointer) { detail::FinishAndExit(/*closeDisplay=*/true, 0); }

// The display is gone (the server ended, or the connection broke): the
// same ending without another word to the server, with the status GDK's
// own handler gives. Xlib ends the process if this returns; it does not.
int EndOnLostDisplay(Display* display) {
  std::fprintf(stderr, "%s: the connection to the display %s was lost\n", ProgramName(),
               DisplayString(display));
  detail::FinishAndExit(/*closeDisplay=*/false, 1);
}

void InstallEndings() {
  static bool installed = false;
  if (std::exchange(installed, true)) return;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT})
    g_unix_signal_add_full(G_PRIORITY_HIGH, signal, EndOnSignal, nullptr, nullptr);
  // After the toolkit opened the display, in place of its own handler.
  XSetIOErrorHandler(EndOnLostDisplay);
}

}  // namespace

TApplication::~TApplication() {
  // Windows go before the toolkit is gone; at exit their handlers stay quiet.
  running_ = false;
  while (!forms_.empty()) forms_.pop_back();
}

void TApplication::ParseToolkitOptions(int& argc, char**& argv) { gtk_parse_args(&argc, &argv); }

void TApplication::InitializeToolkit(int& argc, char**& argv) { gtk_init(&argc, &argv); }

void TApplication::Initialize() {
  screenPpi_ = DetectScreenPpi();
  LoadApplicationIcon();
}

void StartApplication(int& argc, char**& argv) {
  std::setlocale(LC_ALL, "");
  TApplication::InitializeToolkit(argc, argv);
  RequireDerivedFormResource = true;
  Application.Scaled = true;
  Application.Initialize();
  InstallEndings();
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) { forms_.push_back(std::move(form)); }

void TApplication::DestroyForm(TForm* form) {
  std::erase_if(forms_, [form](const std::unique_ptr<TForm>& f) { return f.get() == form; });
}

GtkWindow* TApplication::MainWindow() const noexcept { return MainForm() ? MainForm()->Window() : nullptr; }

std::string TApplication::Title() const {
  const gchar* name = g_get_prgname();
  return ApplicationTitle(name ? name : "");
}

void TApplication::Run() {
  if (!MainForm()) return;
  MainForm()->Show();
  running_ = true;
  gtk_main();
  running_ = false;
  // The windows closed go from the screen now: a folder read that the
  // kernel holds on a worker thread keeps the process, and its connection
  // to the display, alive after it returns.
  gdk_flush();
}

void TApplication::Terminate() {
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
  running_ = false;
}

void TApplication::HandleException(const std::exception_ptr& error) {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      // Silent by design.
    } catch (const std::exception& e) {
      ShowErrorReport(e.what());
    } catch (...) {
      ShowErrorReport("Unknown error");
    }
  } catch (...) {
    // The report itself failed: there is nothing left to tell the user with.
    ExitProcess(0);
  }
}

void TApplication::ShowErrorReport(const std::string& message) {
  if (detail::Closing()) {
    // The process is ending and its windows are gone: the error is told
    // where it can still be read, and the ending goes on.
    std::fprintf(stderr, "%s: %s\n", ProgramName(), message.c_str());
    return;
  }
  if (reportDialog_) {
    // An error while the report shows another one ends the program quietly.
    ExitProcess(0);
    return;
  }
  constexpr int kAbort = 1;
  GtkWidget* dialog = gtk_message_dialog_new(MainWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", ErrorReportText(message).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Title().c_str());
  atk_object_set_name(gtk_widget_get_accessible(dialog), Title().c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Abort", kAbort);
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_OK, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  reportDialog_ = dialog;
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  reportDialog_ = nullptr;
  gtk_widget_destroy(dialog);
  if (response == kAbort) ExitProcess(0);
}

}  // namespace qm
