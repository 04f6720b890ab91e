// kelvane: the desktop app. Four windows on one event loop: the main window, the options
// dialog, the video window and the preview window.
#include <QIcon>
#include <QTimer>
#include <string>

#include "app/gui/Application.h"
#include "app/gui/Forms.h"
#include "app/gui/MainForm.h"
#include "app/gui/QtServices.h"
#include "app/road/ProcessStart.h"
#include "resources/ProgramPicture.h"

int main(int argc, char** argv) {
  using namespace kelvane;
  StartConversionProcess();  // before any thread starts
  Application app(argc, argv);
  app.setWindowIcon(QIcon(ProgramPicturePath()));
  // Ties the windows to the installed desktop entry, whose icon the desktop then shows.
  app.setDesktopFileName(QStringLiteral("org.kelvane.Kelvane"));
  InstallQtServices();
  try {
    CreateForms();
    Form1->show();
    // A film named on the command line (the desktop's "Open with Kelvane") opens as a dropped
    // film does. It waits for the event loop, so that a film that cannot be opened shows its
    // message like any other and the program carries on. Qt has taken its own options out
    // of argv by now.
    if (argc > 1) {
      const std::string film = argv[1];
      QTimer::singleShot(0, &app, [film] { Form1->OpenFilmFile(film); });
    }
    app.exec();
  } catch (...) {
    ShowException(std::current_exception());
  }
  DestroyForms();
  return 0;
}
