/*
 * Puts Qt's static file dialogs behind the replaceable IFileDialogs, turning the empty path Qt
 * returns for a cancelled dialog into nullopt.
 */
#include "app/gui/FileDialogs.h"

#include <QFileDialog>

namespace kelvane {

namespace {

class QtFileDialogs : public IFileDialogs {
 public:
  std::optional<std::string> OpenFilm(QWidget* parent, const std::string& lastFilm) override {
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Open Film"),
                                                      QString::fromStdString(lastFilm),
                                                      QStringLiteral("All Files (*)"));
    if (path.isEmpty())
      return std::nullopt;
    return path.toStdString();
  }

  std::optional<std::string> SaveGif(QWidget* parent, const std::string& defaultPath) override {
    // Qt's dialog asks before overwriting, and without a default suffix a name typed without
    // extension is used as typed.
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save GIF"),
                                                      QString::fromStdString(defaultPath),
                                                      QStringLiteral("GIF-files (*.gif)"));
    if (path.isEmpty())
      return std::nullopt;
    return path.toStdString();
  }
};

// Borrowed, and null while Qt's dialogs are in force; whoever installs a replacement must keep it
// alive until it is taken out again.
IFileDialogs* installed = nullptr;

}  // namespace

IFileDialogs& FileDialogs() {
  // Built on the first call and kept until the process ends. The choice is made anew on each call,
  // so a reference kept by a caller would miss a later SetFileDialogs.
  static QtFileDialogs qtDialogs;
  return installed != nullptr ? *installed : qtDialogs;
}

void SetFileDialogs(IFileDialogs* dialogs) {
  installed = dialogs;
}

}  // namespace kelvane
