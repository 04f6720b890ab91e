// Names from outside (files, folders, arguments) as they may appear in a message.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// The name as it may be printed: control characters (and backslashes, so that the escape
// stays readable) are written as \xNN, so a file name cannot rewrite a terminal line.
std::string PrintableName(std::string_view name);

}  // namespace kelvane
