// Desktop services as interfaces. The GUI installs Qt implementations at start-up; tests and
// kelvane-cli use the in-memory ones that are installed by default.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvane {

class TGraphic;

// Lets pending window messages run inside a long handler.
class IMessagePump {
 public:
  virtual ~IMessagePump() = default;
  virtual void ProcessMessages() = 0;
};

enum class MessageKind : std::uint8_t { Warning, Error, Information, Confirmation };
enum class ModalResult : int { None = 0, Ok = 1, Cancel = 2, Yes = 6, No = 7 };

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  // Shows text with a single OK button (or OK/Cancel when askCancel) and returns the answer.
  virtual ModalResult Show(const std::string& text, MessageKind type, bool askCancel = false) = 0;
  // Asks whether to save work before it is lost, with the buttons Save, Discard and Cancel:
  // ModalResult::Yes to save, ModalResult::No to discard, ModalResult::Cancel (or the window
  // closed) to keep everything.
  virtual ModalResult AskSave(const std::string& text) = 0;
};

// The help system: a help file, opened at its contents and index.
class IHelp {
 public:
  virtual ~IHelp() = default;
  virtual void SetHelpFile(const std::string& fileName) = 0;
  // command 11 opens the contents and index (the help finder).
  virtual bool HelpCommand(int command, long data) = 0;
};

// The desktop shell's default action on an address (a web page or a mailto: link).
class IShell {
 public:
  virtual ~IShell() = default;
  virtual bool OpenAddress(const std::string& address) = 0;
};

// The clipboard with registered formats; data is a block of bytes per format.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual unsigned RegisterFormat(const std::string& name) = 0;
  virtual bool HasFormat(unsigned format) const = 0;
  virtual void SetData(unsigned format, std::vector<std::uint8_t> data) = 0;
  virtual std::vector<std::uint8_t> GetData(unsigned format) const = 0;
  virtual void Clear() = 0;
};

// Module resources: named blocks of bytes built into the program (name and numeric ID).
class IResources {
 public:
  virtual ~IResources() = default;
  virtual void Add(const std::string& name,
                   const std::string& type,
                   std::vector<std::uint8_t> data) = 0;
  // Raises EResNotFound when missing.
  virtual const std::vector<std::uint8_t>& Find(const std::string& name,
                                                const std::string& type) const = 0;
};

// The picture registry: which graphic class reads a file extension or clipboard format.
using GraphicFactory = std::function<std::unique_ptr<TGraphic>()>;
class PictureRegistry {
 public:
  void RegisterFileFormat(const std::string& extension,
                          const std::string& description,
                          GraphicFactory factory);
  void RegisterClipboardFormat(unsigned format, GraphicFactory factory);
  // Extension without the dot, any case; nullptr when nobody reads it.
  const GraphicFactory* FindByExtension(const std::string& extension) const;
  const GraphicFactory* FindByClipboardFormat(unsigned format) const;
  std::string FileFilter() const;

 private:
  struct Entry {
    std::string description;
    GraphicFactory factory;
  };
  std::map<std::string, Entry> byExtension_;
  std::map<unsigned, GraphicFactory> byClipboard_;
};

// The services in force. Each starts as the in-memory implementation.
struct ServiceSet {
  IMessagePump* MessagePump = nullptr;
  IMessageBox* MessageBox = nullptr;
  IHelp* Help = nullptr;
  IShell* Shell = nullptr;
  IClipboard* Clipboard = nullptr;
  IResources* Resources = nullptr;
  PictureRegistry* Pictures = nullptr;
};
ServiceSet& Services();

// Installs the in-memory implementations again (tests use it to start from a clean state).
void ResetServicesToMemory();

// What the in-memory implementations saw; tests read it.
// ResetServicesToMemory clears it, and the clipboard's data; registered clipboard formats,
// module resources and the picture registry stay, since the program's parts fill them once.
struct ServiceLog {
  int processMessagesCalls = 0;
  std::vector<std::string> messages;               // texts shown by IMessageBox
  std::vector<MessageKind> messageTypes;           // their kinds
  ModalResult messageBoxAnswer = ModalResult::Ok;  // what the in-memory IMessageBox answers
  ModalResult saveAnswer = ModalResult::Cancel;    // what it answers AskSave: keep, unless told
  std::vector<std::string> saveQuestions;          // texts asked by AskSave
  std::vector<std::string> addressesOpened;        // IShell
  std::string helpFile;
  std::vector<int> helpCommands;
};
ServiceLog& MemoryServiceLog();

}  // namespace kelvane
