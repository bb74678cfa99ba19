/*
 * Gives a layout a widget of fixed height whose preferred width can change later.
 */
#include "main/bandpanel.h"

TBandPanel::TBandPanel(int designedWidth, int minimumWidth, int height, QWidget* parent)
    : QWidget(parent), FDesignedWidth(designedWidth), FMinimumWidth(minimumWidth), FHeight(height) {
  setMinimumSize(minimumWidth, height);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TBandPanel::SetDesignedWidth(int width) {
  FDesignedWidth = width;
  // Makes the layout ask sizeHint() again; it would otherwise keep using the old width.
  updateGeometry();
}

QSize TBandPanel::sizeHint() const { return QSize(FDesignedWidth, FHeight); }

QSize TBandPanel::minimumSizeHint() const { return QSize(FMinimumWidth, FHeight); }
