// kelvane: the desktop app. Four windows on one event loop: the main window, the options
// dialog, the video window and the preview window.
#include <QIcon>

#include "app/gui/Application.h"
#include "app/gui/Forms.h"
#include "app/gui/MainForm.h"
#include "app/gui/QtServices.h"
#include "platform/HeapTuning.h"
#include "resources/ProgramPicture.h"

int main(int argc, char** argv) {
  using namespace kelvane;
  // A run passes megabytes through the heap on every frame, from the capturing thread and
  // the frame encoders; one heap for all threads keeps the memory near kelvane-cli's, where a
  // heap per thread would hold freed blocks apart. Before any thread starts.
  TuneHeapForLargeBuffers();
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
