// Shows the options dialog on one of its tabs, as it looks at its first showing after a
// 320 x 240 film of 250 frames and 10 s was opened; for screenshots (scripts/screenshots.sh).
//
//   show_options TAB [SECONDS]
//
// TAB is 1 to 6. The program prints the dialog's X window id on a line of its own once the
// dialog is on screen, and quits after SECONDS (default 10).
#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/road/ConversionSettings.h"
#include "app/road/RunOptions.h"
#include "options/PagesDlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int tab = argc > 1 ? std::atoi(argv[1]) : 1;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (tab < 1 || tab > 6) {
    std::fprintf(stderr, "usage: show_options TAB [SECONDS]   (TAB 1 to 6)\n");
    return 2;
  }

  kelvane::ConversionSettings& s = kelvane::Settings();
  s.FilmFrames = 250;
  s.FilmLengthMs = 10000;
  s.FilmRect = kelvane::Rect(0, 0, 320, 240);
  kelvane::ResetSettingsForFilm(s);

  kelvane::TRunOptions run;  // the Output page as a new start of the app shows it
  kelvane::TPagesDlg dialog;
  kelvane::PagesDlg = &dialog;
  dialog.RunOptions = &run;
  dialog.PageControl1->setCurrentIndex(tab - 1);
  dialog.show();
  QTimer::singleShot(500, [&dialog] {
    std::printf("%llu\n", static_cast<unsigned long long>(dialog.winId()));
    std::fflush(stdout);
  });
  QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  return app.exec();
}
