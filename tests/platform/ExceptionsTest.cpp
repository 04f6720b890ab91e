// Every exception of the platform carries the message a person sees.
#include <gtest/gtest.h>

#include <functional>

#include "platform/Exceptions.h"

using namespace kelvane;

// Raises exceptions from a table of callables, catches each by its std::exception base and
// compares what ExceptionMessage makes of it with the expected text.
TEST(Exceptions, Messages) {
  struct Case {
    std::function<void()> raise;
    const char* message;
  };
  const Case cases[] = {
      {[] { throw EInvalidGraphicOperation("Bad code"); }, "Bad code"},
      {[] { throw EInvalidGraphic(); }, "Bitmap image is not valid"},
      {[] { throw EReadError(); }, "Stream read error"},
      {[] { throw EWriteError(); }, "Stream write error"},
      {[] { throw EConvertError("TGIFImage", "TFont"); }, "Cannot assign a TGIFImage to a TFont"},
      {[] { throw EOutOfMemory(); }, "Out of memory"},
      {[] { throw EResNotFound("GIFCURSOR"); }, "Resource GIFCURSOR not found"},
      {[] { throw EMediaError("No video stream"); }, "No video stream"},
      {[] { throw std::bad_alloc(); }, "Out of memory"},
      {[] { Abort(); }, ""},  // the silent abort shows nothing
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      // Records a failure and goes on, so a callable that raises nothing does not keep the
      // remaining cases from running.
      ADD_FAILURE() << "nothing raised for " << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(ExceptionMessage(e), c.message);
    }
  }
  // The table catches by the base class and sees only an empty message, so the type is checked
  // here.
  EXPECT_THROW(Abort(), EAbort);
}
