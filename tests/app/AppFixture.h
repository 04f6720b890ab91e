// The four windows made afresh for each test, the settings and the in-memory services back at
// their start, and file dialogs that answer what the test tells them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/gui/FileDialogs.h"
#include "app/gui/Forms.h"
#include "app/gui/MainForm.h"
#include "app/gui/PreviewForm.h"
#include "app/gui/QtServices.h"
#include "app/gui/VideoForm.h"
#include "app/road/ConversionSettings.h"
#include "options/PagesDlg.h"
#include "platform/Services.h"
#include "support/TempFolder.h"
#include "support/TestFilm.h"

namespace kelvane::apptest {

class FakeDialogs : public IFileDialogs {
 public:
  std::optional<std::string> OpenAnswer;
  std::optional<std::string> SaveAnswer;
  int OpenCalls = 0;
  int SaveCalls = 0;
  std::string SaveSuggested;

  std::optional<std::string> OpenFilm(QWidget*, const std::string&) override {
    ++OpenCalls;
    return OpenAnswer;
  }
  std::optional<std::string> SaveGif(QWidget*, const std::string& suggested) override {
    ++SaveCalls;
    SaveSuggested = suggested;
    return SaveAnswer;
  }
};

// The folder goes when the test process ends.
inline std::filesystem::path TempDir() {
  static const test::TempFolder folder("app");
  return folder.Path();
}

// A lossless marked film, written once per process.
inline std::string Film(int width, int height, int frames) {
  const auto path = TempDir() / ("walk-" + std::to_string(width) + "x" + std::to_string(height) +
                                 "-" + std::to_string(frames) + ".avi");
  if (!std::filesystem::exists(path)) {
    testfilm::TestFilmOptions o;
    o.Width = width;
    o.Height = height;
    o.Frames = frames;
    o.ColourBlocks = true;
    testfilm::WriteTestFilm(path.string(), o);
  }
  return path.string();
}

// Runs `inside` from the event loop that the next modal dialog (or a run) pumps, then
// closes whatever modal widget is up, so a test never hangs on one.
inline void WhenModal(std::function<void(QWidget* modal)> inside) {
  QTimer::singleShot(0, [inside] {
    QWidget* modal = QApplication::activeModalWidget();
    inside(modal);
    if (modal != nullptr && modal->isVisible())
      QMetaObject::invokeMethod(modal, "reject");
  });
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServicesToMemory();
    // Events run inside a conversion as in the app; messages, help and links are recorded.
    Services().MessagePump = &QtMessagePump();
    Settings() = ConversionSettings{};
    SetFileDialogs(&dialogs);
    CreateForms();
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
  }
  void TearDown() override {
    DestroyForms();
    SetFileDialogs(nullptr);
  }

  void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

  // Open Film through the button and the (fake) dialog.
  void OpenFilm(const std::string& path) {
    dialogs.OpenAnswer = path;
    Click(Form1->BitBtn2);
  }

  FakeDialogs dialogs;
};

}  // namespace kelvane::apptest
