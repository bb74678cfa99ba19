/*
 * Lays out a fixed-size dialog at absolute pixel positions: a sunken panel with the picture and
 * texts, and an OK button below it. The constructor builds everything once, parented to the dialog
 * or its panel, so Qt deletes the widgets along with the box. Short texts are sized to fit by
 * PlaceLabel, while wrapped ones get explicit rectangles. Each showing recentres the box before
 * the base class handles the event.
 */
#include "about/aboutbox.h"

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

// No layout manages these labels, so adjustSize gives each the size of its text in the current
// font. A caller that changes the font afterwards must call it again. The parent owns the result.
QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(x, y);
  label->adjustSize();
  return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* owner, const QString& title, const QPixmap& picture)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About Glisko"));
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  // Set before any child exists, because children inherit it and PlaceLabel measures text with it.
  setFont(font);
  setFixedSize(322, 233);
  setSizeGripEnabled(false);

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  panel->setGeometry(8, 8, 305, 185);

  auto* icon = new QLabel(panel);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  icon->setGeometry(8, 8, 64, 64);
  // Stretches a picture of any size to the 64 x 64 square, without keeping its proportions.
  icon->setScaledContents(true);
  icon->setAttribute(Qt::WA_TranslucentBackground);
  icon->setPixmap(picture);

  QLabel* product = PlaceLabel(panel, "ProductName", QStringLiteral("Glisko"), 88, 16);
  QFont bold = product->font();
  bold.setBold(true);
  product->setFont(bold);
  // Bold text is wider than what PlaceLabel measured.
  product->adjustSize();
  PlaceLabel(panel, "Title", title, 88, 40);
  PlaceLabel(panel, "Copyright", QStringLiteral("The Glisko developers"), 8, 88);
  // Wrapped within the panel: in fonts wider than the designed one the line
  // would run past its edge. Two lines fit above the third credit.
  QLabel* occasion =
      PlaceLabel(panel, "Occasion", QStringLiteral("Made for travellers who like to see the whole map at once."), 8, 104);
  occasion->setWordWrap(true);
  // Replaces the one-line size from PlaceLabel: 305 - 16 = 289 wide, leaving 8 pixels at either
  // side, and 32 high, ending where the next text starts.
  occasion->setGeometry(8, 104, panel->width() - 16, 136 - 104);
  auto* method = new QLabel(QStringLiteral("Moves follow the optimal combined zoom-and-pan path, "
                                           "at a constant perceived speed."),
                            panel);
  method->setObjectName(QStringLiteral("Comments"));
  method->setWordWrap(true);
  method->setGeometry(8, 136, 254, 26);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OKButton"));
  ok->setGeometry(119, 204, 75, 25);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::showEvent(QShowEvent* event) {
  // Centred on the screen, not on the window that opened it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The frame includes the title bar, and move also positions the frame, so the two agree.
    // Without a primary screen the position is left alone.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}
