/*
 * Stands in for the desktop without opening a window: calls are noted in one shared ServiceLog or
 * their data is kept in maps, and answers come back at once. Callers reach the implementations
 * through the pointers in Services(), which first lead to the objects held by Memory(); replacing
 * a pointer there puts another implementation in force. The log also carries the answers that the
 * message box gives, so they must be set before the call that asks. The picture registry sits in
 * the same set and finds graphic factories by normalised extension or by clipboard format number.
 */
#include "platform/Services.h"

#include <algorithm>
#include <cctype>

#include "platform/Exceptions.h"

namespace kelvane {

namespace {

std::string Lower(std::string s) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 0x7F can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Both ".BMP" and "bmp" give the key "bmp". Only one leading dot is dropped, and the empty string
// passes through unchanged.
std::string ExtensionKey(const std::string& extension) {
  return Lower(!extension.empty() && extension[0] == '.' ? extension.substr(1) : extension);
}

class MemoryMessagePump : public IMessagePump {
 public:
  void ProcessMessages() override { ++MemoryServiceLog().processMessagesCalls; }
};

class MemoryMessageBox : public IMessageBox {
 public:
  ModalResult Show(const std::string& text, MessageKind type, bool) override {
    // Text and kind are pushed together, so the same index in both lists belongs to one message.
    MemoryServiceLog().messages.push_back(text);
    MemoryServiceLog().messageTypes.push_back(type);
    return MemoryServiceLog().messageBoxAnswer;
  }
  ModalResult AskSave(const std::string& text) override {
    MemoryServiceLog().saveQuestions.push_back(text);
    return MemoryServiceLog().saveAnswer;
  }
};

class MemoryHelp : public IHelp {
 public:
  void SetHelpFile(const std::string& fileName) override { MemoryServiceLog().helpFile = fileName; }
  bool HelpCommand(int command, long) override {
    MemoryServiceLog().helpCommands.push_back(command);
    return true;
  }
};

class MemoryShell : public IShell {
 public:
  bool OpenAddress(const std::string& address) override {
    MemoryServiceLog().addressesOpened.push_back(address);
    return true;
  }
};

// Registered formats are numbered from 0xC000 upwards, as a desktop clipboard numbers them;
// a name registered twice gets the same number.
class MemoryClipboard : public IClipboard {
 public:
  unsigned RegisterFormat(const std::string& name) override {
    // Lower case makes the key, so "Rich" and "RICH" share one number.
    const std::string key = Lower(name);
    const auto it = formats_.find(key);
    if (it != formats_.end())
      return it->second;
    // The first name gets 0xC000, the second 0xC001. Numbers stay unique because names are never
    // removed from formats_, not even by Clear.
    const unsigned id = 0xC000 + static_cast<unsigned>(formats_.size());
    formats_.emplace(key, id);
    return id;
  }
  bool HasFormat(unsigned format) const override { return data_.count(format) != 0; }
  void SetData(unsigned format, std::vector<std::uint8_t> data) override {
    data_[format] = std::move(data);
  }
  std::vector<std::uint8_t> GetData(unsigned format) const override {
    const auto it = data_.find(format);
    // A missing format and one stored with no bytes both come back empty; HasFormat tells them
    // apart.
    return it == data_.end() ? std::vector<std::uint8_t>{} : it->second;
  }
  void Clear() override { data_.clear(); }

 private:
  std::map<std::string, unsigned> formats_;
  std::map<unsigned, std::vector<std::uint8_t>> data_;
};

// Resource names and types are matched without regard to case.
class MemoryResources : public IResources {
 public:
  void Add(const std::string& name,
           const std::string& type,
           std::vector<std::uint8_t> data) override {
    // Adding the same name and type again replaces the bytes inside the existing map entry, so a
    // reference from an earlier Find then shows the new ones.
    blocks_[{Upper(name), Upper(type)}] = std::move(data);
  }
  const std::vector<std::uint8_t>& Find(const std::string& name,
                                        const std::string& type) const override {
    const auto it = blocks_.find({Upper(name), Upper(type)});
    if (it == blocks_.end())
      throw EResNotFound(name);
    // The reference stays valid while other blocks are added, since std::map does not move its
    // entries and no block is erased here.
    return it->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> blocks_;
};

struct MemoryImplementations {
  MemoryMessagePump pump;
  MemoryMessageBox messageBox;
  MemoryHelp help;
  MemoryShell shell;
  MemoryClipboard clipboard;
  MemoryResources resources;
  PictureRegistry pictures;
};

// Built on the first call, so it is ready even when another static's initialiser asks for it. The
// pointers handed out by MemoryServices refer to this one object.
MemoryImplementations& Memory() {
  static MemoryImplementations services;
  return services;
}

ServiceSet MemoryServices() {
  MemoryImplementations& m = Memory();
  // The initialisers are matched to ServiceSet's fields by position, so both lists must keep the
  // same order.
  return ServiceSet{&m.pump,      &m.messageBox, &m.help,    &m.shell,
                    &m.clipboard, &m.resources,  &m.pictures};
}

}  // namespace

// ---- PictureRegistry ----

void PictureRegistry::RegisterFileFormat(const std::string& extension,
                                         const std::string& description,
                                         GraphicFactory factory) {
  // Registering an extension again replaces its description and factory together.
  byExtension_[ExtensionKey(extension)] = Entry{description, std::move(factory)};
}

void PictureRegistry::RegisterClipboardFormat(unsigned format, GraphicFactory factory) {
  byClipboard_[format] = std::move(factory);
}

// The pointer leads into the registry's own entry: registering that extension again changes the
// factory behind it.
const GraphicFactory* PictureRegistry::FindByExtension(const std::string& extension) const {
  const auto it = byExtension_.find(ExtensionKey(extension));
  return it == byExtension_.end() ? nullptr : &it->second.factory;
}

const GraphicFactory* PictureRegistry::FindByClipboardFormat(unsigned format) const {
  const auto it = byClipboard_.find(format);
  return it == byClipboard_.end() ? nullptr : &it->second;
}

std::string PictureRegistry::FileFilter() const {
  // "All (*.a;*.b)|*.a;*.b|A picture (*.a)|*.a|...", the "All" entry only for two or more.
  std::string masks;
  std::string entries;
  // The map yields extensions in sorted order, whatever the order of registration. With "Bitmap"
  // for bmp and "Icon" for ico, masks becomes "*.bmp;*.ico" and entries "Bitmap (*.bmp)|*.bmp|Icon
  // (*.ico)|*.ico".
  for (const auto& [ext, entry] : byExtension_) {
    const std::string mask = "*." + ext;
    masks += (masks.empty() ? "" : ";") + mask;
    entries += (entries.empty() ? "" : "|") + entry.description + " (" + mask + ")|" + mask;
  }
  // One format needs no joint entry, and an empty registry gives an empty string.
  if (byExtension_.size() < 2)
    return entries;
  return "All (" + masks + ")|" + masks + "|" + entries;
}

// ---- the services in force ----

ServiceSet& Services() {
  static ServiceSet services = MemoryServices();
  return services;
}

void ResetServicesToMemory() {
  // Clipboard format numbers and the picture and resource registries are filled once by the
  // program's parts and stay; what one test did (messages, clipboard data) does not.
  Services() = MemoryServices();
  Memory().clipboard.Clear();
  // A fresh log also puts the prepared answers back to Ok for messages and Cancel for save
  // questions.
  MemoryServiceLog() = ServiceLog{};
}

ServiceLog& MemoryServiceLog() {
  static ServiceLog log;
  return log;
}

}  // namespace kelvane
