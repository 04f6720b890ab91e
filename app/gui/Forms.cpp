/*
 * Builds the four windows, links them through global pointers and callbacks, and takes them down
 * again.
 */
#include "app/gui/Forms.h"

#include "app/gui/MainForm.h"
#include "app/gui/PreviewForm.h"
#include "app/gui/VideoForm.h"
#include "options/PagesDlg.h"

namespace kelvane {

TForm1* Form1 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;

void CreateForms() {
  Form1 = new TForm1;
  PagesDlg = new TPagesDlg(Form1);
  // Form3 is built on the road Form1 owns, so Form1 has to exist first and be deleted after it.
  Form3 = new TForm3(Form1->Road());
  Form4 = new TForm4;
  Form3->Beside = Form1;
  Form4->Beside = {Form1, Form3};
  PagesDlg->RunOptions = &Form1->RunOptions();

  Form1->Road().Player().OnDisplayChanged = [] {
    if (Form3 != nullptr)
      Form3->DisplayChanged();
  };
  PagesDlg->FocusVideoWindow = [] {
    if (Form3 != nullptr)
      Form3->ArmPicking();
  };
}

void DestroyForms() {
  if (Form1 != nullptr) {
    Form1->Road().Player().OnDisplayChanged = nullptr;
    // Stops a run and frees the images while the other windows still exist; the call from Form1's
    // destructor then returns at once, as destroyed_ is set.
    Form1->FormDestroy();
  }
  delete Form4;
  Form4 = nullptr;
  delete Form3;
  Form3 = nullptr;
  delete PagesDlg;  // a child of the main window, so before it
  PagesDlg = nullptr;
  delete Form1;
  Form1 = nullptr;
}

}  // namespace kelvane
