/*
 * Base behaviour for copying: Assign defers to the source, whose AssignTo throws, naming both
 * classes, unless overridden.
 */
#include "platform/Classes.h"

#include "platform/Exceptions.h"

namespace kelvane {

void TPersistent::Assign(const TPersistent& source) {
  source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError(ClassName(), dest.ClassName());
}

}  // namespace kelvane
