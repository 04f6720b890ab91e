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

enum TMsgDlgType : std::uint8_t { mtWarning, mtError, mtInformation, mtConfirmation };
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  // Shows text with a single OK button (or OK/Cancel when askCancel) and returns the answer.
  virtual TModalResult Show(const std::string& text, TMsgDlgType type, bool askCancel = false) = 0;
  // Asks whether to save work before it is lost, with the buttons Save, Discard and Cancel:
  // mrYes to save, mrNo to discard, mrCancel (or the window closed) to keep everything.
  virtual TModalResult AskSave(const std::string& text) = 0;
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
using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;
class TPictureRegistry {
 public:
  void RegisterFileFormat(const std::string& extension,
                          const std::string& description,
                          TGraphicFactory factory);
  void RegisterClipboardFormat(unsigned format, TGraphicFactory factory);
  // Extension without the dot, any case; nullptr when nobody reads it.
  const TGraphicFactory* FindByExtension(const std::string& extension) const;
  const TGraphicFactory* FindByClipboardFormat(unsigned format) const;
  std::string FileFilter() const;

 private:
  struct Entry {
    std::string description;
    TGraphicFactory factory;
  };
  std::map<std::string, Entry> byExtension_;
  std::map<unsigned, TGraphicFactory> byClipboard_;
};

// The services in force. Each starts as the in-memory implementation.
struct TServices {
  IMessagePump* MessagePump = nullptr;
  IMessageBox* MessageBox = nullptr;
  IHelp* Help = nullptr;
  IShell* Shell = nullptr;
  IClipboard* Clipboard = nullptr;
  IResources* Resources = nullptr;
  TPictureRegistry* Pictures = nullptr;
};
TServices& Services();

// Installs the in-memory implementations again (tests use it to start from a clean state).
void ResetServicesToMemory();

// What the in-memory implementations saw; tests read it.
// ResetServicesToMemory clears it, and the clipboard's data; registered clipboard formats,
// module resources and the picture registry stay, since the program's parts fill them once.
struct TMemoryServiceLog {
  int processMessagesCalls = 0;
  std::vector<std::string> messages;         // texts shown by IMessageBox
  std::vector<TMsgDlgType> messageTypes;     // their kinds
  TModalResult messageBoxAnswer = mrOk;      // what the in-memory IMessageBox answers
  TModalResult saveAnswer = mrCancel;        // what it answers AskSave: keep, unless told
  std::vector<std::string> saveQuestions;    // texts asked by AskSave
  std::vector<std::string> addressesOpened;  // IShell
  std::string helpFile;
  std::vector<int> helpCommands;
};
TMemoryServiceLog& MemoryServiceLog();

}  // namespace kelvane
