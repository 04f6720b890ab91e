/*
 * Play and Pause pass the click to the player, then read its mode back to decide whether the timer
 * runs. While it runs, each tick measures the real time since the last one and hands it to the
 * player, so late or uneven ticks don't change the playing speed. The player is only borrowed by
 * reference.
 */
#include "app/gui/MediaPlayerBar.h"

#include <QHBoxLayout>
#include <QIcon>
#include <algorithm>
#include <chrono>

#include "media/MediaPlayer.h"

namespace kelvane {

namespace {

QToolButton* MakeButton(QWidget* parent, const char* glyph, const char* hint) {
  auto* b = new QToolButton(parent);
  b->setIcon(QIcon(QString::fromLatin1(glyph)));
  b->setIconSize({14, 14});
  b->setToolTip(QString::fromLatin1(hint));
  b->setAutoRaise(false);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

MediaPlayerBar::MediaPlayerBar(TMediaPlayer& player, QWidget* parent)
    : QWidget(parent), player_(player) {
  PlayButton = MakeButton(this, ":/glyphs/play.svg", "Play");
  PauseButton = MakeButton(this, ":/glyphs/pause.svg", "Pause");
  StopButton = MakeButton(this, ":/glyphs/halt.svg", "Stop");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QToolButton* b : {PlayButton, PauseButton, StopButton}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(b);
  }
  connect(PlayButton, &QToolButton::clicked, this, [this] { PlayClick(); });
  connect(PauseButton, &QToolButton::clicked, this, [this] { PauseClick(); });
  connect(StopButton, &QToolButton::clicked, this, [this] { StopClick(); });
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

bool MediaPlayerBar::Playing() const {
  return player_.IsOpen() && player_.Mode() == PlayerMode::Playing;
}

void MediaPlayerBar::StartClock() {
  const double fps = player_.FrameRate();
  // Two ticks per frame, held between 5 and 100 ms: 25 fps gives 20 ms, 200 fps would give 2 and
  // is raised to 5. Without a frame rate it is 40 ms.
  const int interval = fps > 0 ? std::clamp(static_cast<int>(1000.0 / fps / 2), 5, 100) : 40;
  clock_.start();
  timer_.start(interval);
}

void MediaPlayerBar::PlayClick() {
  if (!player_.IsOpen())
    return;
  player_.Play();
  if (player_.Mode() == PlayerMode::Playing)
    StartClock();
}

void MediaPlayerBar::PauseClick() {
  if (!player_.IsOpen())
    return;
  player_.Pause();
  // Pause may also resume, so the mode decides. Resuming restarts the clock, which keeps the
  // paused time out of the next tick.
  if (player_.Mode() == PlayerMode::Playing)
    StartClock();
  else
    timer_.stop();
}

void MediaPlayerBar::StopClick() {
  timer_.stop();
  if (player_.IsOpen())
    player_.Stop();
}

void MediaPlayerBar::Tick() {
  if (!Playing()) {
    timer_.stop();
    return;
  }
  const auto elapsed = std::chrono::microseconds(clock_.nsecsElapsed() / 1000);
  // Restarted before Advance, so the time spent advancing counts towards the next tick.
  clock_.restart();
  try {
    player_.Advance(elapsed);
  } catch (...) {
    // One message for a film that fails to play, not one per tick.
    timer_.stop();
    throw;
  }
  if (!Playing())
    timer_.stop();
}

}  // namespace kelvane
