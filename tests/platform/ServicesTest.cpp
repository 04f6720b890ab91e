// The in-memory desktop services and the picture registry.
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/Services.h"

using namespace kelvane;

TEST(Services, InMemoryServicesRecordWhatTheyAreAsked) {
  // The services and their log are shared by the whole process, so a test that counts calls starts
  // from a reset.
  ResetServicesToMemory();
  ServiceSet& s = Services();
  s.MessagePump->ProcessMessages();
  s.MessagePump->ProcessMessages();
  // The in-memory message box asks nobody; it returns the answer put here beforehand.
  MemoryServiceLog().messageBoxAnswer = ModalResult::Cancel;
  EXPECT_EQ(s.MessageBox->Show("Function not implemented", MessageKind::Information, true),
            ModalResult::Cancel);
  s.Help->SetHelpFile("Kelvane.hlp");
  EXPECT_TRUE(s.Help->HelpCommand(11, 0));
  EXPECT_TRUE(s.Shell->OpenAddress("mailto:someone@example.org"));

  const ServiceLog& log = MemoryServiceLog();
  EXPECT_EQ(log.processMessagesCalls, 2);
  EXPECT_EQ(log.messages, std::vector<std::string>{"Function not implemented"});
  EXPECT_EQ(log.messageTypes, std::vector<MessageKind>{MessageKind::Information});
  EXPECT_EQ(log.helpFile, "Kelvane.hlp");
  EXPECT_EQ(log.helpCommands, std::vector<int>{11});
  EXPECT_EQ(log.addressesOpened, std::vector<std::string>{"mailto:someone@example.org"});

  ResetServicesToMemory();
  EXPECT_TRUE(MemoryServiceLog().messages.empty());
  // A reset also puts the answer back to Ok, so the Cancel set above does not reach a later test.
  EXPECT_EQ(MemoryServiceLog().messageBoxAnswer, ModalResult::Ok);
}

TEST(Services, ClipboardKeepsDataPerRegisteredFormat) {
  ResetServicesToMemory();
  // This reference is used again after the second reset, so a reset must empty the clipboard
  // object and not replace it.
  IClipboard& clip = *Services().Clipboard;
  const unsigned gif = clip.RegisterFormat("GIF Image");
  const unsigned other = clip.RegisterFormat("Other");
  EXPECT_NE(gif, other);
  EXPECT_EQ(clip.RegisterFormat("GIF Image"), gif);
  // Windows numbers registered formats from 0xC000 up, and the in-memory clipboard keeps to that
  // range.
  EXPECT_GE(gif, 0xC000u);
  EXPECT_FALSE(clip.HasFormat(gif));
  clip.SetData(gif, {1, 2, 3});
  EXPECT_TRUE(clip.HasFormat(gif));
  EXPECT_FALSE(clip.HasFormat(other));
  EXPECT_EQ(clip.GetData(gif), (std::vector<std::uint8_t>{1, 2, 3}));
  // A format without data gives an empty result, not an error.
  EXPECT_TRUE(clip.GetData(other).empty());
  ResetServicesToMemory();
  EXPECT_FALSE(clip.HasFormat(gif));
  EXPECT_EQ(clip.RegisterFormat("GIF Image"), gif) << "registered numbers stay";
}

TEST(Services, MissingResourceRaisesResNotFound) {
  IResources& res = *Services().Resources;
  res.Add("GifCursor", "RT_CURSOR", {7, 8});
  // Neither the name nor the type depends on letter case.
  EXPECT_EQ(res.Find("GIFCURSOR", "rt_cursor"), (std::vector<std::uint8_t>{7, 8}));
  try {
    res.Find("Missing", "RT_CURSOR");
    FAIL();
  } catch (const EResNotFound& e) {
    EXPECT_STREQ(e.what(), "Resource Missing not found");
  }
  // A resource is known by name and type together, so the right name under another type is not
  // found.
  EXPECT_THROW(res.Find("GifCursor", "RT_BITMAP"), EResNotFound);
}

TEST(Services, PictureRegistryFindsReadersByExtensionAndFormat) {
  PictureRegistry registry;
  EXPECT_EQ(registry.FindByExtension("gif"), nullptr);
  registry.RegisterFileFormat("gif", "GIF Image", [] { return std::make_unique<TBitmap>(); });
  EXPECT_EQ(registry.FileFilter(), "GIF Image (*.gif)|*.gif");
  registry.RegisterFileFormat("bmp", "Bitmaps", [] { return std::make_unique<TBitmap>(); });
  registry.RegisterClipboardFormat(0xC001, [] { return std::make_unique<TBitmap>(); });
  // The search ignores a leading dot and letter case. It returns a pointer to the maker function,
  // null when there is none, so this must hold before the next line calls through it.
  ASSERT_NE(registry.FindByExtension(".GIF"), nullptr);
  EXPECT_NE((*registry.FindByExtension("Gif"))(), nullptr);
  EXPECT_NE(registry.FindByClipboardFormat(0xC001), nullptr);
  EXPECT_EQ(registry.FindByClipboardFormat(0xC002), nullptr);
  // Bitmaps come first although they were registered second. The "All" entry appears once there is
  // more than one extension.
  EXPECT_EQ(registry.FileFilter(),
            "All (*.bmp;*.gif)|*.bmp;*.gif|Bitmaps (*.bmp)|*.bmp|GIF Image (*.gif)|*.gif");
}
