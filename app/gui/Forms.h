// The program's four windows, each a single instance for the whole process, and their making
// in the order the program starts them: the main window, the options dialog, the video window,
// the preview window.
#pragma once

namespace kelvane {

class TForm1;
class TForm3;
class TForm4;

extern TForm1* Form1;
extern TForm3* Form3;
extern TForm4* Form4;

// Creates the four windows and wires them together; none is shown yet.
void CreateForms();
// Destroys them in the reverse order; the main window's end frees the image and the bitmap.
void DestroyForms();

}  // namespace kelvane
