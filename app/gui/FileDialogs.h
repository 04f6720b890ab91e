// The two file dialogs of the main window, behind an interface so that the workflow tests can
// answer them without a person.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace kelvane {

class IFileDialogs {
 public:
  virtual ~IFileDialogs() = default;
  // The film to open; nothing when the user cancels. Every file is offered.
  virtual std::optional<std::string> OpenFilm(QWidget* parent, const std::string& lastFilm) = 0;
  // Where to save the GIF, starting from defaultPath; asks before overwriting a file and adds
  // no extension to a name typed without one. Nothing when the user cancels.
  virtual std::optional<std::string> SaveGif(QWidget* parent, const std::string& defaultPath) = 0;
};

// The dialogs in force: Qt's own unless a test installed others.
IFileDialogs& FileDialogs();
// Installs dialogs (not owned); nullptr brings Qt's back.
void SetFileDialogs(IFileDialogs* dialogs);

}  // namespace kelvane
