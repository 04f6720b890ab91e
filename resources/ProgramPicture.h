// Where the program picture lives among the built-in resources.
#pragma once

#include <QString>

namespace kelvane {

// The program picture as an SVG resource path, for QIcon and QSvgRenderer.
QString ProgramPicturePath();

}  // namespace kelvane
