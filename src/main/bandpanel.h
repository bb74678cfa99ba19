#pragma once
#include <QWidget>

// The panel of one band of the top bar: it asks the bar for its designed
// width, and gives way down to its minimum width when the bar is short.
class TBandPanel : public QWidget {
  Q_OBJECT

 public:
  TBandPanel(int designedWidth, int minimumWidth, int height, QWidget* parent = nullptr);

  // The width asked for: the designed one, or more while the band is
  // maximised, or the minimum while another band is.
  void SetDesignedWidth(int width);
  int MinimumWidth() const { return FMinimumWidth; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int FDesignedWidth;  // widget pixels
  int FMinimumWidth;   // widget pixels
  int FHeight;         // widget pixels
};
