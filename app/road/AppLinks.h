// The addresses that the program's link labels open: the home page (the main window's credit
// line and the About page) and the support mail address. They are settings, not literals
// scattered through the windows, so that a packager can point them elsewhere in one place.
#pragma once

#include <string>

namespace kelvane {

struct LinkTexts {
  std::string HomePage = "https://kelvane.org/";
  std::string SupportMail = "support@kelvane.org";
  // The credit line on the main window.
  std::string Credit = "Kelvane developers, 2026";

  // What the support label opens.
  std::string SupportMailLink() const { return "mailto:" + SupportMail; }
};

// The one record of the process.
inline LinkTexts& AppLinks() {
  static LinkTexts links;
  return links;
}

}  // namespace kelvane
