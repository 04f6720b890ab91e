// Each window's title, painted by us as a strip with a colour gradient that starts at blue.
// The system title bar carries the same text; the strip is what the program draws itself.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace kelvane {

class TGradientCaption : public QWidget {
 public:
  explicit TGradientCaption(QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& text);

  // Left end (the start) and right end of the gradient.
  QColor StartColor{0, 0, 255};
  QColor EndColor{150, 200, 245};

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

// A window of the program: the gradient caption on top, the client area below it. Sizes and
// places given for the window's controls are client pixels, below the caption.
class CaptionForm : public QWidget {
 public:
  explicit CaptionForm(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);

  // The title, in the system title bar and in the gradient strip.
  QString Caption() const { return GradientCaption1->Caption(); }
  void SetCaption(const QString& text);

  int ClientWidth() const { return client_->width(); }
  int ClientHeight() const { return client_->height(); }
  void SetClientWidth(int width);
  void SetClientHeight(int height);

  // Gives the window the input focus and brings it to the front.
  void SetFocus();

  TGradientCaption* GradientCaption1;
  // The client area, where the window's controls are placed.
  QWidget* Client() const { return client_; }

 protected:
  // Replaces the plain client area with a widget of the subclass's own (the video surface).
  void SetClient(QWidget* client);

 private:
  QWidget* client_;
};

}  // namespace kelvane
