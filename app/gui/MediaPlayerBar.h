// The media player's button bar: Play, Pause and Stop act on the open film in the video
// window. Playback runs on a timer of the event loop, which moves the player on by the time
// that has passed.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

namespace kelvane {

class TMediaPlayer;

class MediaPlayerBar : public QWidget {
 public:
  MediaPlayerBar(TMediaPlayer& player, QWidget* parent = nullptr);

  // Plays from the frame shown; pauses (or resumes); stops. Each does nothing without a film.
  void PlayClick();
  void PauseClick();
  void StopClick();
  bool Playing() const;

  QToolButton* PlayButton;
  QToolButton* PauseButton;
  QToolButton* StopButton;

 private:
  void Tick();
  void StartClock();

  TMediaPlayer& player_;
  QTimer timer_;
  QElapsedTimer clock_;
};

}  // namespace kelvane
