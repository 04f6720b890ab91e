/*
 * Puts Qt behind the program's service interfaces: event pump, message boxes, help, shell and
 * clipboard. InstallQtServices hangs one object of each into the shared service set, and callers
 * reach them through Services(). Help depends on that too, since it reports a missing manual
 * through the installed message box. The manual is searched for in a fixed order of places, which
 * the warning lists as well.
 */
#include "app/gui/QtServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <map>

#include "platform/Services.h"

#ifndef KELVANE_SOURCE_DIR
#define KELVANE_SOURCE_DIR ""
#endif

namespace kelvane {

namespace {

class QtEventPump : public IMessagePump {
 public:
  // Handles the events that are pending, user input included, so button handlers can run inside
  // the caller's loop before this returns.
  void ProcessMessages() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
};

class QtMessageBox : public IMessageBox {
 public:
  ModalResult Show(const std::string& text, MessageKind type, bool askCancel) override {
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (type) {
      case MessageKind::Warning:
        icon = QMessageBox::Warning;
        break;
      case MessageKind::Error:
        icon = QMessageBox::Critical;
        break;
      case MessageKind::Confirmation:
        icon = QMessageBox::Question;
        break;
      case MessageKind::Information:
        break;
    }
    QMessageBox box(icon, QStringLiteral("Kelvane"), QString::fromStdString(text),
                    askCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                    QApplication::activeWindow());
    // With Ok as the sole button, Qt treats closing the box as Ok, so Cancel comes back only when
    // askCancel is set.
    return box.exec() == QMessageBox::Ok ? ModalResult::Ok : ModalResult::Cancel;
  }

  ModalResult AskSave(const std::string& text) override {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Kelvane"), QString::fromStdString(text),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                    QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::Save);
    // Escape or the close box must count as Cancel, never as Discard, which would lose the work.
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
      case QMessageBox::Save:
        return ModalResult::Yes;
      case QMessageBox::Discard:
        return ModalResult::No;
      default:
        return ModalResult::Cancel;
    }
  }
};

// The help file the program names is a bare "Kelvane.hlp"; what it stands for is the HTML
// manual that is installed with the program, opened in the desktop's browser.
class QtHelp : public IHelp {
 public:
  void SetHelpFile(const std::string& fileName) override { helpFile_ = fileName; }
  bool HelpCommand(int command, long /*data*/) override {
    constexpr int kHelpFinder = 11;
    // Other help commands are refused with false and no message; data is ignored.
    if (command != kHelpFinder)
      return false;
    const std::string exeDir = QCoreApplication::applicationDirPath().toStdString();
    const std::string manual = FindManual(exeDir, KELVANE_SOURCE_DIR);
    if (manual.empty()) {
      std::string where;
      for (const auto& c : ManualCandidates(exeDir, KELVANE_SOURCE_DIR))
        where += "\n" + c;
      Services().MessageBox->Show(
          "The manual (" + helpFile_ + ") is not installed. It was looked for in:" + where,
          MessageKind::Warning);
      return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(manual)));
  }

 private:
  std::string helpFile_;
};

class QtShell : public IShell {
 public:
  bool OpenAddress(const std::string& address) override {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
  }
};

// Registered formats become MIME types of their own; the bytes go as they are.
class QtClipboard : public IClipboard {
 public:
  unsigned RegisterFormat(const std::string& name) override {
    for (const auto& [id, known] : formats_) {
      if (known == name)
        return id;
    }
    // Entries are never removed, so the map's size yields a fresh id each time: 0xC000 for the
    // first name, 0xC001 for the second. A name registered again gets its earlier id from the loop
    // above.
    const unsigned id = 0xC000u + static_cast<unsigned>(formats_.size());
    formats_[id] = name;
    return id;
  }
  bool HasFormat(unsigned format) const override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && data->hasFormat(MimeType(format));
  }
  void SetData(unsigned format, std::vector<std::uint8_t> bytes) override {
    // Adds to what this program put there since the last Clear, as the system clipboard does
    // between opening and closing it.
    auto* data = new QMimeData;
    // The clipboard takes ownership of the new object and drops the old one, so the old formats
    // have to be copied over before setMimeData. Setting the same format twice keeps the later
    // bytes.
    const QMimeData* old = QGuiApplication::clipboard()->mimeData();
    if (old != nullptr && ownsContent_) {
      for (const QString& f : old->formats())
        data->setData(f, old->data(f));
    }
    data->setData(MimeType(format), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(data);
    ownsContent_ = true;
  }
  // An empty result can mean that the format is absent or that its data is empty; HasFormat tells
  // the two apart.
  std::vector<std::uint8_t> GetData(unsigned format) const override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr)
      return {};
    const QByteArray bytes = data->data(MimeType(format));
    return {bytes.begin(), bytes.end()};
  }
  void Clear() override {
    QGuiApplication::clipboard()->clear();
    ownsContent_ = false;
  }

 private:
  // Reading and writing must both go through this name to meet. A format registered as "My Data"
  // becomes "application/x-kelvane-my-data"; an id that was never registered, say 8, ends in its
  // number, "application/x-kelvane-8".
  QString MimeType(unsigned format) const {
    const auto it = formats_.find(format);
    QString name =
        it != formats_.end() ? QString::fromStdString(it->second) : QString::number(format);
    name = name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    return QStringLiteral("application/x-kelvane-") + name;
  }

  std::map<unsigned, std::string> formats_;
  bool ownsContent_ = false;
};

}  // namespace

// The order is the priority, with the installed manual first. From "/opt/k/bin" the first entry is
// "/opt/k/share/doc/kelvane/index.html". An empty sourceDir adds no second entry, as it would give
// a path relative to the working directory.
std::vector<std::string> ManualCandidates(const std::string& executableDir,
                                          const std::string& sourceDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  out.push_back((fs::path(executableDir) / ".." / "share" / "doc" / "kelvane" / "index.html")
                    .lexically_normal()
                    .string());
  if (!sourceDir.empty())
    out.push_back(
        (fs::path(sourceDir) / "docs" / "help" / "index.html").lexically_normal().string());
  return out;
}

std::string FindManual(const std::string& executableDir, const std::string& sourceDir) {
  for (const auto& c : ManualCandidates(executableDir, sourceDir)) {
    // With an error code, a path that can't be examined counts as not found instead of throwing.
    // An empty string means that no candidate exists.
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec))
      return c;
  }
  return {};
}

IMessagePump& QtMessagePump() {
  static QtEventPump pump;
  return pump;
}

// The service set holds plain pointers, so the objects are static and outlast this call. Calling
// it again stores the same pointers.
void InstallQtServices() {
  static QtMessageBox box;
  static QtHelp help;
  static QtShell shell;
  static QtClipboard clipboard;
  ServiceSet& s = Services();
  s.MessagePump = &QtMessagePump();
  s.MessageBox = &box;
  s.Help = &help;
  s.Shell = &shell;
  s.Clipboard = &clipboard;
}

}  // namespace kelvane
