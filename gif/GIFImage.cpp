// The image side of the model: shared data, frame list, settings and the copy protocol.
#include "gif/GIFImage.h"

#include <algorithm>
#include <string>

#include "gif/AnimatedCursor.h"
#include "gif/FramePreparation.h"
#include "platform/Exceptions.h"
#include "platform/WorkerPool.h"

namespace kelvane {

namespace {

[[noreturn]] void RaiseFrameIndex(int index) {
  throw EInvalidGraphicOperation("Frame index out of bounds (" + std::to_string(index) + ")");
}

// Clamps to the 16 bits the screen fields hold. The clamp has to come before the cast: 70000
// becomes 65535, where a bare cast would wrap it to 4464, and a negative extent becomes 0.
std::uint16_t ScreenExtent(int value) {
  return static_cast<std::uint16_t>(std::clamp(value, 0, 0xFFFF));
}

}  // namespace

// ---- TExtension, TGIFItem, TGIFData -------------------------------------------------------

void TExtension::Assign(const TPersistent& source) {
  if (const auto* src = dynamic_cast<const TExtension*>(&source)) {
    if (src == this)
      return;
    Kind = src->Kind;
    Header = src->Header;
    // Lines is owned by its extension, so the text is copied into a list of this object's own and
    // the two can change independently.
    if (src->Lines) {
      if (!Lines)
        Lines = std::make_unique<TStringList>();
      *Lines = *src->Lines;
    }
    return;
  }
  TPersistent::Assign(source);
}

// The counts follow the layout the reader fills in: a size byte plus 12 bytes for plain text (13)
// or 11 for an application block (12), and for graphic control a size byte, four bytes of fields
// and a closing zero (6). A comment has sub-blocks only, hence 0.
std::size_t TExtension::HeaderSize() const {
  switch (Kind) {
    case ekGraphicControl:
      return 6;
    case ekPlainText:
      return 13;
    case ekApplication:
      return 12;
    case ekComment:
      return 0;
  }
  return 0;
}

// Empties the stream but keeps the object, so RasterStream can be non-null and still hold no
// bytes.
void TGIFItem::FreeHandle() {
  if (RasterStream)
    RasterStream->SetSize(0);
}

void TGIFData::FreeHandle() {
  CommentLines.clear();
}

// ---- TGIFImage: life and settings --------------------------------------------------------

TGIFImage::TGIFImage() : EncodeThreads(DefaultWorkerThreads()) {
  // Must run before anything else uses the image: it creates data_, which SharedData, GetComment
  // and others dereference without a check.
  NewImage();
  SetTransparent(true);
}

TGIFImage::~TGIFImage() {
  // No change event while dying.
  OnChange = nullptr;
  // The frames hold a pointer to this image as their owner, so they go while it is still whole.
  frames_.clear();
}

// Takes a new TGIFData instead of clearing the old one, because copies of this image may still
// share the old one. Sends no change notification; callers that need one call Changed themselves.
void TGIFImage::NewImage() {
  data_ = SharedRef<TGIFData>(new TGIFData);
  frames_.clear();
  IsCorrupted = false;
  frameIndex_ = -1;
  backgroundColor_ = clNone;
  repeatCount_ = 1;
  looping_ = false;
  version_ = gvUnknown;
}

void TGIFImage::ClearItems() {
  frames_.clear();
}

// Copy on write: call it before changing data_ in a way that other images must not see. A sole
// holder keeps its object; otherwise the fields are copied one by one into a new object with a
// reference count of its own.
void TGIFImage::UniqueImage() {
  if (!data_) {
    NewImage();
    return;
  }
  if (data_->RefCount() < 2)
    return;
  auto* copy = new TGIFData;
  copy->CommentLines = data_->CommentLines;
  copy->AspectByte = data_->AspectByte;
  copy->TableBits = data_->TableBits;
  copy->ColorResolution = data_->ColorResolution;
  copy->ColorTable = data_->ColorTable;
  data_ = SharedRef<TGIFData>(copy);
}

// Recomputes the screen from the frames, so unlike GrowScreen it can shrink it. A frame 100 wide
// at X 0 and one 50 wide at X 80 give a width of 130.
void TGIFImage::UpdateScreenSize() {
  int width = 0;
  int height = 0;
  for (const auto& frame : frames_) {
    width = std::max(width, frame->GetWidth() + frame->TopLeft().X);
    height = std::max(height, frame->GetHeight() + frame->TopLeft().Y);
  }
  screenWidth_ = ScreenExtent(width);
  screenHeight_ = ScreenExtent(height);
}

void TGIFImage::StoreScreenSize(int width, int height) {
  screenWidth_ = ScreenExtent(width);
  screenHeight_ = ScreenExtent(height);
}

void TGIFImage::StoreLoop(int repeatCount) {
  looping_ = true;
  repeatCount_ = static_cast<std::uint16_t>(std::clamp(repeatCount, 0, 30000));
}

void TGIFImage::GrowScreen(int right, int bottom) {
  screenWidth_ = std::max(screenWidth_, ScreenExtent(right));
  screenHeight_ = std::max(screenHeight_, ScreenExtent(bottom));
}

int TGIFImage::ScreenWidth() const {
  return frames_.empty() ? 0 : screenWidth_;
}

int TGIFImage::ScreenHeight() const {
  return frames_.empty() ? 0 : screenHeight_;
}

// The reference is to the frame object, not to its slot in the list, so it survives appends and
// moves but not the deletion of that frame.
TGIFFrame& TGIFImage::GetFrame(int index) const {
  if (index < 0 || index >= Count())
    RaiseFrameIndex(index);
  return *frames_[static_cast<std::size_t>(index)];
}

void TGIFImage::SetFrameIndex(int index) {
  // Out-of-range values are clamped, not refused. Without frames both bounds are -1, so the index
  // can only be -1.
  index = std::clamp(index, -1, Count() - 1);
  if (index == frameIndex_)
    return;
  frameIndex_ = index;
  SetPaletteModified(true);
  Changed();
}

void TGIFImage::SetBackgroundColor(ColorValue c) {
  if (c == backgroundColor_)
    return;
  backgroundColor_ = c;
  Changed();
}

void TGIFImage::SetLooping(bool value) {
  if (value == looping_)
    return;
  looping_ = value;
  Changed();
}

void TGIFImage::SetRepeatCount(int n) {
  // Clamped before the comparison, so that asking for 40000 when 30000 is already stored counts as
  // no change and fires nothing.
  const auto count = static_cast<std::uint16_t>(std::clamp(n, 0, 30000));
  if (count == repeatCount_)
    return;
  repeatCount_ = count;
  Changed();
}

void TGIFImage::SetComment(const TStringList& lines) {
  // A copy first: the caller may pass the very list that is about to be replaced.
  TStringList copy = lines;
  // data_ may be shared with copies of this image; without this step their comment would change
  // too.
  UniqueImage();
  data_->CommentLines = std::move(copy);
}

// The image's own flag is set when the input ends inside an extension, a frame's flag when it ends
// inside that frame's data, so both are asked.
bool TGIFImage::Corrupted() const {
  return IsCorrupted ||
         std::any_of(frames_.begin(), frames_.end(), [](const auto& f) { return f->IsCorrupted; });
}

// ---- frames -----------------------------------------------------------------------------

int TGIFImage::AddFrame(const TGraphic& graphic) {
  frames_.push_back(std::make_unique<TGIFFrame>(this));
  frameIndex_ = Count() - 1;
  // If the copy fails the (empty) frame stays in the list.
  frames_.back()->Assign(graphic);
  // A single frame needs no more than 87a, and a version already known is kept. From the second
  // frame on the version becomes 89a whatever it was before.
  if (version_ == gvUnknown)
    version_ = gv87a;
  if (Count() > 1)
    version_ = gv89a;
  return frameIndex_;
}

void TGIFImage::AppendFrame(std::unique_ptr<TGIFFrame> frame) {
  frames_.push_back(std::move(frame));
}

std::unique_ptr<TGIFFrame> TGIFImage::TakeFrame(int index) {
  if (index < 0 || index >= Count())
    RaiseFrameIndex(index);
  std::unique_ptr<TGIFFrame> frame = std::move(frames_[static_cast<std::size_t>(index)]);
  frames_.erase(frames_.begin() + index);
  // With five frames and 3 current, taking 1 makes 2 current, which is the same frame; taking 3
  // leaves 3, now the next frame. The min below handles taking the last: 4 becomes 3, and an
  // emptied list gives -1.
  if (frameIndex_ > index)
    --frameIndex_;
  frameIndex_ = std::min(frameIndex_, Count() - 1);
  return frame;
}

void TGIFImage::DeleteFrame(int index) {
  if (index < 0 || index >= Count())
    RaiseFrameIndex(index);
  frames_.erase(frames_.begin() + index);
  // The deleted frame may have been the one that reached farthest, so the screen is measured again
  // from those that remain.
  UpdateScreenSize();
  if (frameIndex_ >= Count())
    --frameIndex_;
  Changed();
}

void TGIFImage::MoveFrame(int from, int to) {
  if (from < 0 || from >= Count())
    RaiseFrameIndex(from);
  if (to < 0 || to >= Count())
    RaiseFrameIndex(to);
  // Both indexes are checked before the list is touched. Since the insertion follows the removal,
  // "to" is the frame's final position: moving 0 to 2 in A B C D leaves B C D, then B C A D. The
  // moved frame becomes current.
  auto frame = std::move(frames_[static_cast<std::size_t>(from)]);
  frames_.erase(frames_.begin() + from);
  frames_.insert(frames_.begin() + to, std::move(frame));
  frameIndex_ = to;
  Changed();
}

// ---- queries ----------------------------------------------------------------------------

ColorValue TGIFImage::TransparentColor() const {
  if (frames_.empty() || frameIndex_ < 0 || frameIndex_ >= Count())
    return clNone;
  return frames_[static_cast<std::size_t>(frameIndex_)]->TransparentColor();
}

// Judged by one frame, the current one, or frame 0 when the index is -1. It counts as filled with
// either a bitmap or compressed data, so a frame not yet decoded is not empty.
bool TGIFImage::GetEmpty() const {
  if (frames_.empty())
    return true;
  const int index = std::clamp(frameIndex_, 0, Count() - 1);
  const TGIFFrame& frame = *frames_[static_cast<std::size_t>(index)];
  return !(frame.BitmapObject() || frame.SharedRaster().HasRaster());
}

// Reads the size from the bitmap, so asking for it can decode the current frame. With index -1 the
// answer is 0, although GetBitmap would fall back to frame 0.
int TGIFImage::GetWidth() const {
  if (Empty() || frameIndex_ < 0 || frameIndex_ >= Count())
    return 0;
  return frames_[static_cast<std::size_t>(frameIndex_)]->GetBitmap().Width();
}

int TGIFImage::GetHeight() const {
  if (Empty() || frameIndex_ < 0 || frameIndex_ >= Count())
    return 0;
  return frames_[static_cast<std::size_t>(frameIndex_)]->GetBitmap().Height();
}

bool TGIFImage::GetTransparent() const {
  return TGraphic::GetTransparent() &&
         std::any_of(frames_.begin(), frames_.end(),
                     [](const auto& f) { return f->TransparentColor() != clNone; });
}

// Not a plain getter: on an image without frames it assigns an empty bitmap, which adds a frame
// and fires the change notification, so that there is a frame whose bitmap can be returned.
TBitmap& TGIFImage::GetBitmap() {
  if (frames_.empty()) {
    frameIndex_ = 0;
    const TBitmap empty;
    Assign(empty);
  }
  const int index = (frameIndex_ >= 0 && frameIndex_ < Count()) ? frameIndex_ : 0;
  return frames_[static_cast<std::size_t>(index)]->GetBitmap();
}

std::vector<RGBQuad> TGIFImage::GetPalette() {
  // Returns early because GetBitmap would add a frame to an empty image.
  if (frames_.empty())
    return {};
  return GetBitmap().Palette();
}

// Compares identity, not content: images are equal while they share one TGIFData, as after Assign.
// Two separate loads of the same stream are unequal, and a SetComment on one of two sharing images
// ends their equality.
bool TGIFImage::Equals(const TGraphic& graphic) const {
  const auto* other = dynamic_cast<const TGIFImage*>(&graphic);
  return other && other->data_.get() == data_.get();
}

void TGIFImage::Draw(BitmapCanvas& canvas, const Rect& rect) {
  if (frameIndex_ < 0 || frameIndex_ >= Count())
    return;
  frames_[static_cast<std::size_t>(frameIndex_)]->Draw(canvas, rect, GetTransparent());
}

void TGIFImage::SetWidth(int) {
  RaiseSizeCannotBeSet();
}

void TGIFImage::SetHeight(int) {
  RaiseSizeCannotBeSet();
}

void TGIFImage::DoProgress(ProgressStage stage, std::uint8_t percentDone, const std::string& msg) {
  Progress(stage, percentDone, msg);
}

// The callable holds a bare pointer to this image and must not outlive it.
TProgressProc TGIFImage::ProgressProc() {
  return [this](ProgressStage stage, std::uint8_t percentDone, const std::string& msg) {
    DoProgress(stage, percentDone, msg);
  };
}

// ---- copy protocol ----------------------------------------------------------------------

void TGIFImage::Assign(std::nullptr_t) {
  NewImage();
  Changed();
}

void TGIFImage::Assign(const TPersistent& source) {
  // Self-assignment has to stop here, since AssignImage clears frames_ before it reads the
  // source's frames.
  if (&source == this)
    return;
  if (const auto* image = dynamic_cast<const TGIFImage*>(&source)) {
    AssignImage(*image);
  } else if (const auto* frame = dynamic_cast<const TGIFFrame*>(&source)) {
    AssignFrame(*frame);
  } else if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
    NewImage();
    AddFrame(*bitmap);
    Changed();
  } else if (const auto* cursor = dynamic_cast<const AnimatedCursor*>(&source)) {
    NewImage();
    // Set after NewImage, which resets the colour to clNone. Each AddFrame below makes its frame
    // current, so the last step ends up current; a rate of 6 gives 100 ms.
    backgroundColor_ = clWindow;
    for (const auto& step : cursor->Steps) {
      AddFrame(step.Icon);
      // Cursor rates are in 1/60 s, frame delays in milliseconds.
      frames_.back()->SetAnimateInterval(static_cast<std::uint16_t>(step.Rate * 100 / 6));
    }
    Changed();
  } else {
    TGraphic::Assign(source);
  }
}

void TGIFImage::AssignImage(const TGIFImage& source) {
  data_ = source.data_;
  version_ = source.version_;
  backgroundColor_ = source.backgroundColor_;
  repeatCount_ = source.repeatCount_;
  looping_ = source.looping_;
  IsCorrupted = source.IsCorrupted;
  frames_.clear();
  for (const auto& sourceFrame : source.frames_) {
    auto frame = std::make_unique<TGIFFrame>(this);
    frame->Assign(*sourceFrame);
    // Both images share one global table, so the frame keeps the source's choice.
    frame->HasLocalColors = sourceFrame->HasLocalColors;
    frames_.push_back(std::move(frame));
  }
  // Copied, not measured from the frames: a screen size stored from a stream can be larger than
  // the area the frames cover.
  screenWidth_ = source.screenWidth_;
  screenHeight_ = source.screenHeight_;
  frameIndex_ = source.frameIndex_;
  Changed();
}

void TGIFImage::AssignFrame(const TGIFFrame& source) {
  // NewImage frees this image's frames, so a frame of this very image is copied out first.
  std::unique_ptr<TGIFFrame> detached;
  const TGIFFrame* from = &source;
  if (source.OwnerImage() == this) {
    detached = std::make_unique<TGIFFrame>(nullptr);
    detached->Assign(source);
    from = detached.get();
  }
  // A local copy taken before NewImage, because when the source belongs to this image, NewImage
  // replaces the data read here. A frame without an owner leaves the defaults, and the owner's
  // comment is not carried over.
  TGIFData global;
  if (const TGIFImage* owner = source.OwnerImage()) {
    global.AspectByte = owner->data_->AspectByte;
    global.TableBits = owner->data_->TableBits;
    global.ColorResolution = owner->data_->ColorResolution;
    global.ColorTable = owner->data_->ColorTable;
  }
  NewImage();
  data_->AspectByte = global.AspectByte;
  data_->TableBits = global.TableBits;
  data_->ColorResolution = global.ColorResolution;
  data_->ColorTable = global.ColorTable;
  frames_.push_back(std::make_unique<TGIFFrame>(this));
  frameIndex_ = Count() - 1;
  frames_.back()->Assign(*from);
  if (version_ == gvUnknown)
    version_ = gv87a;
  Changed();
}

void TGIFImage::AssignTo(TPersistent& dest) const {
  if (auto* image = dynamic_cast<TGIFImage*>(&dest)) {
    image->Assign(*this);
    return;
  }
  if (auto* graphic = dynamic_cast<TGraphic*>(&dest)) {
    auto& self = const_cast<TGIFImage&>(*this);  // frames decode on demand
    // An empty image empties the destination too. Otherwise index -1 hands over frame 0 through
    // GetBitmap, and any other index the current frame, capped at the last one.
    if (Empty()) {
      if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
        bitmap->FreeImage();
      } else {
        graphic->Assign(TBitmap());
      }
    } else if (frameIndex_ < 0) {
      graphic->Assign(self.GetBitmap());
    } else {
      frames_[static_cast<std::size_t>(std::min(frameIndex_, Count() - 1))]->AssignTo(dest);
    }
    return;
  }
  TGraphic::AssignTo(dest);
}

}  // namespace kelvane
