/*
 * Wraps Qt's event delivery in a try block, so that an exception thrown by a handler ends in a
 * message box instead of unwinding through the event loop.
 */
#include "app/gui/Application.h"

#include "platform/Exceptions.h"
#include "platform/Services.h"
#include "platform/Version.h"

namespace kelvane {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Kelvane"));
  setApplicationVersion(QLatin1String(kShortVersion));
  // Closing or hiding the last window does not end the event loop; TForm1::closeEvent calls quit()
  // once it accepts the close.
  setQuitOnLastWindowClosed(false);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

void ShowException(std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return;
  } catch (const std::exception& e) {
    message = ExceptionMessage(e);
  } catch (...) {
    message = "An unknown error occurred";
  }
  if (IMessageBox* box = Services().MessageBox)
    box->Show(message, MessageKind::Error);
}

}  // namespace kelvane
