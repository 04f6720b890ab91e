// The main window: one button per action, the media player's buttons, the preview controls,
// the progress bar and the status bar. It owns the conversion road, and with it the film, the
// capture bitmap and the GIF image.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <cstdint>
#include <memory>
#include <string>

#include "app/gui/GradientCaption.h"
#include "app/gui/MediaPlayerBar.h"
#include "app/road/ConversionRoad.h"

namespace kelvane {

// "1,234,567 bytes": the exact size of a GIF.
QString GifBytesText(std::uint64_t bytes);
// "412 kB", "1.9 MB": a size rounded for a figure that moves.
QString RoundedBytesText(std::uint64_t bytes);

class TForm1 : public CaptionForm {
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  TConversionRoad& Road() { return *road_; }
  // How the next run writes its GIF and how it plays; the options dialog's Output page
  // edits it.
  TRunOptions& RunOptions() { return runOptions_; }
  // The GIF's size as the status bar shows it beside the status text: the exact size after
  // a run, the size so far and a projection while one goes on, nothing without a GIF.
  QString SizeText() const { return SizePanel->text(); }
  bool FilmLoaded() const { return road_->FilmLoaded(); }
  bool GifReady() const { return road_->GifReady(); }
  QString StatusText() const { return StatusPanel->text(); }

  // Handlers, by the controls' designer names.
  void Button2Click();  // Open Film
  void BitBtn1Click();  // Options
  void Button5Click();  // Convert (Stop while a run goes on)
  void BitBtn5Click();  // Clear
  void Button1Click();  // Save GIF
  void BitBtn6Click();  // Help
  void BitBtn7Click();  // Retry: one more cycle of the preview
  void CheckBox1Click();
  void Label20Click();  // the credit line
  void FormDestroy();

  // Opens a film as if it had been chosen in the open dialog (a film dropped on the window).
  void OpenFilmFile(const std::string& path);
  // Ends the run that is going on after the frame being captured, keeping the frames so far.
  void StopConversion();
  // A GIF that a run made and that no Save has written since.
  bool GifUnsaved() const;

  QPushButton* BitBtn2;  // Open Film
  QPushButton* BitBtn1;  // Options
  QPushButton* BitBtn4;  // Convert
  QPushButton* BitBtn5;  // Clear
  QPushButton* BitBtn3;  // Save GIF
  QPushButton* BitBtn6;  // Help
  QFrame* Panel1;
  MediaPlayerBar* MediaPlayer1;
  QPushButton* BitBtn7;  // Retry
  QCheckBox* CheckBox1;
  QLabel* Label3;
  QProgressBar* ProgressBar1;
  QLabel* Label1;  // credit
  QStatusBar* StatusBar1;
  QLabel* StatusPanel;  // the status bar's text panel
  QLabel* SizePanel;    // beside it: the GIF's size

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class RunState;

  void ResetForFilm();
  void LoadFilm(const std::string& path, bool clear);
  void EndRun();
  void SaySizeFit(const BudgetFit& fit, std::uint64_t budget);
  // A film is open in the player: a refused file leaves none, whatever FilmLoaded says.
  bool FilmOpen() const;
  // Before the GIF is thrown away: true when it may go (saved, discarded, or none to lose).
  bool ConfirmDiscardGif();
  // The save dialog and the writing; true when the GIF was written.
  bool SaveGif();
  void DisarmPicking();
  void ShowPreviewAgain();
  void ShowGifSize();

  std::unique_ptr<TConversionRoad> road_;
  TRunOptions runOptions_;
  bool destroyed_ = false;
  bool gifSaved_ = false;
  // The window was closed while a run went on: the run ends first, then the close goes on.
  bool closeAfterRun_ = false;
};

}  // namespace kelvane
