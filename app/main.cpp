// kelvane: the desktop app. Four windows on one event loop: the main window, the options
// dialog, the video window and the preview window.
#include <QIcon>

#include "app/gui/Application.h"
#include "app/gui/Forms.h"
#include "app/gui/MainForm.h"
#include "app/gui/QtServices.h"
#include "resources/ProgramPicture.h"

int main(int argc, char** argv) {
  using namespace kelvane;
  TApplication app(argc, argv);
  app.setWindowIcon(QIcon(ProgramPicturePath()));
  InstallQtServices();
  try {
    CreateForms();
    Form1->show();
    app.exec();
  } catch (...) {
    ShowException(std::current_exception());
  }
  DestroyForms();
  return 0;
}
