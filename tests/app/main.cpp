// The workflow tests drive the real windows on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QByteArray>

#include "app/gui/Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  kelvane::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
