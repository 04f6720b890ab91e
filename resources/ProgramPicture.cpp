/*
 * Builds the path as a compile-time string, with no allocation at run time.
 */
#include "resources/ProgramPicture.h"

namespace kelvane {

QString ProgramPicturePath() { return QStringLiteral(":/kelvane.svg"); }

}  // namespace kelvane
