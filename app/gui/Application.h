// The application object: the event loop, and the one place where an exception that leaves an
// event handler is shown to the user, after which the program carries on.
#pragma once

#include <QApplication>
#include <exception>

namespace kelvane {

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the exception's message in a message box (the silent abort shows nothing).
void ShowException(std::exception_ptr error);

}  // namespace kelvane
