#pragma once
#include <QIcon>
#include <QImage>
#include <QPixmap>

// The pictures of the tool bar, the menu and the program, drawn with vector
// paths at the size asked for, so that no bitmap has to be shipped and every
// size is sharp.
//
// Tool images, in the order of the window's image lists:
//   0 an open folder, 1 a floppy disk, 2 a magnifier with a plus sign,
//   3 a magnifier with a minus sign, 4 a page with a green plus sign,
//   5 a red cross.
// All have a transparent background.

inline constexpr int kToolImageCount = 6;
inline constexpr int kToolBarImageSize = 24;  // hot and normal tool bar images
inline constexpr int kMenuImageSize = 16;     // menu images

// One tool image as a premultiplied ARGB image of size x size pixels;
// coloured, or desaturated for the tool bar's normal state. An index out of
// range gives a fully transparent image. Needs no QGuiApplication.
QImage ToolImageRaster(int index, int size, bool coloured);
QPixmap ToolImage(int index, int size, bool coloured);

// Normal: grey 24; Active (mouse over): coloured 24; also coloured 16 for
// the menu. Disabled images are derived by Qt from the normal one.
QIcon ToolIcon(int index);

// The program's picture: a folded map crossed by a flight arc.
QImage ProgramImage(int size);
QPixmap ProgramPicture(int size);
QIcon ProgramIcon();
