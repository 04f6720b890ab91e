// The options dialog: which part of the film to convert, the frame step, the colour count,
// the GIF size and the rectangle of the video window to copy; and the About page.
//
// How the desktop app uses it:
//   - create it once at start-up, after the main window and before the video window, and make
//     it the process's dialog:  kelvane::PagesDlg = new kelvane::TPagesDlg(mainWindow);
//     (the constructor sets Settings().GifColors to 256);
//   - fill in FocusVideoWindow with what gives the video window the input focus (show it,
//     raise it, activate it): Pick Window closes the dialog and calls it so that the user can
//     drag the capture rectangle there;
//   - call kelvane::ShowOptions() from the Options button and at the end of a pick drag;
//   - point RunOptions at the run's choices that the main window keeps: the Output page
//     shows them each time the dialog opens and OK writes them back.
// The dialog reads and writes the one record kelvane::Settings() and the main window's
// TRunOptions; it never keeps a copy.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

namespace kelvane {

class TCSpinEdit;
struct TRunOptions;
class LinkLabel;
class RadioGroup;

// The dialog's results (QDialog::result() after it closes).
inline constexpr int kOptionsOk = 1;      // == QDialog::Accepted
inline constexpr int kOptionsCancel = 2;  // Cancel, Escape
inline constexpr int kOptionsPickWindow = 6;

class TPagesDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TPagesDlg(QWidget* parent = nullptr);
  ~TPagesDlg() override;

  // Gives the video window the input focus; ShowOptions calls it after Pick Window.
  // The main window fills it in; empty means nothing to focus.
  std::function<void()> FocusVideoWindow;
  // The run's choices that the Output page edits (not owned); null leaves the page unused.
  TRunOptions* RunOptions = nullptr;

  // The frame range worked out by OKBtnClick; ShowOptions copies it into the settings.
  std::int32_t PendingFromFrame = 0;
  std::int32_t PendingToFrame = 0;

  // Handlers, public so that tests can name them; the controls call them.
  void FormShow();
  void OKBtnClick();
  void HelpBtnClick();
  void RadioGroup1Click();
  void RadioGroup4Click();
  void OutputChoiceClick();  // the fields that belong to a choice follow it
  void QualityClick();       // the choices a quality level sets follow it
  void AtMostClick();        // a size instead of a level: the run chooses the level
  void CSpinEdit5Change();
  void CSpinEdit6Change();
  void CSpinEdit7Change();
  void CSpinEdit8Change();
  void CSpinEdit9Change();
  void CSpinEdit10Change();
  void Label20Click();
  void CommentsClick();

  // Cancel, Escape and the window's close close with kOptionsCancel (QDialog's own
  // "rejected" is 0). OK closes with QDialog::Accepted, which is kOptionsOk.
  void reject() override;

  // The controls, by their designer names.
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;    // "AVI-window"
  QWidget* TabSheet2 = nullptr;    // "GIF-window"
  QWidget* TabSheet3 = nullptr;    // "Length of Film"
  QWidget* TabSheet4 = nullptr;    // "Convert Quality "
  QWidget* OutputSheet = nullptr;  // "Output"
  QWidget* TabSheet5 = nullptr;    // "About"

  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* HelpBtn = nullptr;

  // AVI-window: the capture rectangle.
  RadioGroup* RadioGroup5 = nullptr;
  QPushButton* BitBtn1 = nullptr;     // "Pick Window"
  QLabel* Label12 = nullptr;          // "Top"
  QLabel* Label14 = nullptr;          // "Bottom"
  QLabel* Label13 = nullptr;          // "Left"
  QLabel* Label15 = nullptr;          // "Right"
  TCSpinEdit* CSpinEdit7 = nullptr;   // top
  TCSpinEdit* CSpinEdit8 = nullptr;   // bottom
  TCSpinEdit* CSpinEdit9 = nullptr;   // left
  TCSpinEdit* CSpinEdit10 = nullptr;  // right
  QLabel* Label16 = nullptr;          // "Width = ..."
  QLabel* Label17 = nullptr;          // "Height = ..."

  // GIF-window: the GIF size.
  RadioGroup* RadioGroup4 = nullptr;
  QLabel* Label8 = nullptr;  // "Width"
  QLabel* Label9 = nullptr;  // "Height"
  QLabel* Label10 = nullptr;
  QLabel* Label11 = nullptr;
  TCSpinEdit* CSpinEdit5 = nullptr;  // width
  TCSpinEdit* CSpinEdit6 = nullptr;  // height
  QCheckBox* CheckBox1 = nullptr;    // "Keep proportions"

  // Length of Film: the frame range.
  RadioGroup* RadioGroup1 = nullptr;
  QLabel* Label1 = nullptr;  // "From"
  QLabel* Label3 = nullptr;  // "To"
  QLabel* Label2 = nullptr;  // "Frame"
  TCSpinEdit* CSpinEdit1 = nullptr;
  TCSpinEdit* CSpinEdit2 = nullptr;
  QLabel* Label5 = nullptr;  // "From"
  QLabel* Label4 = nullptr;  // "To"
  QLabel* Label6 = nullptr;  // "S"
  TCSpinEdit* CSpinEdit3 = nullptr;
  TCSpinEdit* CSpinEdit4 = nullptr;

  // Convert Quality: step and colours.
  RadioGroup* RadioGroup2 = nullptr;
  RadioGroup* RadioGroup3 = nullptr;

  // Output: how the GIF is written and plays.
  RadioGroup* PaletteGroup = nullptr;  // per frame as it stands, refined, for the film, by scene
  RadioGroup* DitherGroup = nullptr;   // none, ordered, diffusion, smooth
  QCheckBox* OptimizeBox = nullptr;    // write only what changed
  // Checked, the quality level sets the palette, dithering and "write only what changed"
  // (shown, not to be changed) and how far a colour may move to make the GIF smaller.
  QCheckBox* QualityBox = nullptr;
  TCSpinEdit* QualityLevel = nullptr;  // 1 (smallest) to 100 (closest to the film)
  // Checked instead, the GIF is the best one no larger than AtMostSize: the run chooses the
  // level (the choices at the left are the levels' own).
  QCheckBox* AtMostBox = nullptr;
  QDoubleSpinBox* AtMostSize = nullptr;  // megabytes of a million bytes
  QLabel* QualityNote = nullptr;
  RadioGroup* LoopGroup = nullptr;    // forever, a number of times, once
  TCSpinEdit* LoopTimes = nullptr;    // times the GIF plays in all, with "Plays"
  RadioGroup* TimingGroup = nullptr;  // the film's, a fixed delay
  TCSpinEdit* DelayMs = nullptr;      // the fixed delay in milliseconds

  // About.
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QLabel* Label19 = nullptr;  // "Home Page : "
  LinkLabel* Label20 = nullptr;
  QLabel* Label21 = nullptr;  // "Support :"
  LinkLabel* Comments = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildAviWindowTab();
  void BuildGifWindowTab();
  void BuildLengthTab();
  void BuildQualityTab();
  void BuildOutputTab();
  void BuildAboutTab();
  void ShowRunOptions();
  void FitTabCaptions();
  void TakeRunOptions();

  // The palette, dithering and "write only what changed" as the user left them before the
  // quality level took them over; unchecking it gives them back.
  struct OwnChoices {
    int Palette = -1;
    int Dither = -1;
    bool Optimize = false;
  };
  std::optional<OwnChoices> ownChoices_;
};

// The process's options dialog; null until the app creates it.
extern TPagesDlg* PagesDlg;

// Shows PagesDlg modally and acts on how it closed: OK copies the pending frame range into
// the settings; Pick Window chooses "Window", arms picking (PickMode) and focuses the video
// window through FocusVideoWindow; Cancel does nothing more. Does nothing without a dialog.
void ShowOptions();

}  // namespace kelvane
