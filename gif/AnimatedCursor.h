// An animated cursor: a sequence of icons, each shown for its own display rate. A GIF image
// can be assigned from one; every icon becomes a frame with its rate as the frame's delay.
#pragma once

#include <vector>

#include "platform/Graphics.h"

namespace kelvane {

class AnimatedCursor : public TGraphic {
 public:
  struct CursorStep {
    TBitmap Icon;
    int Rate = 0;  // display time in jiffies, 1/60 s
  };
  std::vector<CursorStep> Steps;

  std::string ClassName() const override { return "AnimatedCursor"; }
  // A bitmap destination gets the first icon.
  void AssignTo(TPersistent& dest) const override;

  void SetWidth(int value) override;
  void SetHeight(int value) override;
  void Draw(BitmapCanvas& canvas, const Rect& rect) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

 protected:
  bool GetEmpty() const override { return Steps.empty(); }
  int GetWidth() const override { return Steps.empty() ? 0 : Steps.front().Icon.Width(); }
  int GetHeight() const override { return Steps.empty() ? 0 : Steps.front().Icon.Height(); }
};

}  // namespace kelvane
