// The window's construction: its actions, menu, top bar, client area and
// status bar, laid out as designed, each control connected to its handler.
#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <limits>

#include "calc/draw/fisheye.h"
#include "main/bandpanel.h"
#include "main/citylist.h"
#include "main/errorguard.h"
#include "main/icons.h"
#include "main/mainform.h"
#include "main/paintboxwidget.h"
#include "platform/numformat.h"

namespace {

// Places in the image lists.
enum TImageIndex { OpenImage = 0, SaveImage = 1, ZoomInImage = 2, ZoomOutImage = 3, AddCityImage = 4, DeleteCityImage = 5 };

constexpr int kBandHeight = 34;       // widget pixels; every band of the top bar is at least this high
constexpr int kToolButtonSize = 32;   // widget pixels
constexpr int kToolSeparator = 8;     // widget pixels
constexpr int kOverviewWidth = 189;   // widget pixels

// text with every digit replaced by the digit that is widest in metrics.
QString WithWidestDigit(QString text, const QFontMetrics& metrics) {
  QChar widest = QLatin1Char('0');
  for (char c = '1'; c <= '9'; ++c)
    if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widest)) widest = QLatin1Char(c);
  for (QChar& c : text)
    if (c.isDigit()) c = widest;
  return text;
}

}  // namespace

template <class Sender, class Signal>
void TMainForm::Bind(Sender* sender, Signal signal, void (TMainForm::*handler)()) {
  connect(sender, signal, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
}

TMainForm::TMainForm(TDialogs& dialogs, char decimalSeparator, QWidget* parent)
    : QMainWindow(parent), FDialogs(dialogs), FDecimalSeparator(decimalSeparator) {
  setObjectName(QStringLiteral("MainForm"));
  // Files dropped anywhere on the window open (FormDrop).
  setAcceptDrops(true);
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  setWindowIcon(ProgramIcon());
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  setFont(font);

  for (int i = 0; i < kToolImageCount; ++i) {
    FHotImageList.append(ToolImage(i, kToolBarImageSize, true));
    FBWImageList.append(ToolImage(i, kToolBarImageSize, false));
    FSmallImageList.append(ToolImage(i, kMenuImageSize, true));
  }
  CreateActions();
  CreateMenu();
  CreateTopBar();
  CreateClientArea();
  CreateStatusBar();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(100);
  Bind(Timer1, &QTimer::timeout, &TMainForm::Timer1Timer);
  // The keys that fly the view work while the map panel has the focus.
  MapPanel->installEventFilter(this);

  move(213, 142);
  resize(826, 640);

  FormCreate();

  // The wheel is watched where it enters the window, before any control
  // takes it, so the zoom actions run wherever the pointer is and the
  // control under it still gets the wheel as well.
  createWinId();
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
}

// --- Building the window.

void TMainForm::CreateActions() {
  auto* list = new QObject(this);
  list->setObjectName(QStringLiteral("ActionList"));
  auto make = [&](const char* name, const char* caption, const char* category, const char* hint,
                  const QKeySequence& shortcut, int image, bool enabled) {
    auto* action = new QAction(QString::fromLatin1(caption), list);
    action->setObjectName(QString::fromLatin1(name));
    action->setProperty("category", QString::fromLatin1(category));
    action->setProperty("imageIndex", image);
    if (hint[0] != '\0') action->setToolTip(QString::fromLatin1(hint));
    action->setShortcut(shortcut);
    if (image >= 0) {
      QIcon icon;
      icon.addPixmap(FBWImageList[image], QIcon::Normal);
      icon.addPixmap(FHotImageList[image], QIcon::Active);
      action->setIcon(icon);
    }
    action->setEnabled(enabled);
    // Shortcuts work wherever the focus is in the window.
    addAction(action);
    return action;
  };
  OpenMapFile = make("OpenMapFile", "&Open...", "File", "Opens an existing map file",
                     QKeySequence(Qt::CTRL | Qt::Key_O), OpenImage, true);
  ZoomIn = make("ZoomIn", "Zoom In", "", "Zoom into the map", {}, ZoomInImage, false);
  ZoomOut = make("ZoomOut", "Zoom Out", "", "Zoom out of the map", {}, ZoomOutImage, false);
  AddCity = make("AddCity", "Add City", "", "Add a new City", {}, AddCityImage, false);
  SaveMapFile = make("SaveMapFile", "Save &As...", "File", "Saves the active map file",
                     QKeySequence(Qt::CTRL | Qt::Key_S), SaveImage, false);
  DeleteCity = make("DeleteCity", "Delete City", "", "Delete the current city", {}, DeleteCityImage, false);
  FileExit = make("FileExit", "E&xit", "File", "Quits the application", {}, -1, true);
  ZoomFilter = make("ZoomFilter", "Filter map during zoom", "", "", {}, -1, false);
  // A checkable action flips its own mark when it runs: that is all that
  // executing "Filter map during zoom" does.
  ZoomFilter->setCheckable(true);
  ZoomFilter->setChecked(true);

  OpenLocation = make("OpenLocation", "Open &Location...", "File",
                      "Opens a Deep Zoom or IIIF map from its address", QKeySequence(Qt::CTRL | Qt::Key_L), -1, true);
  Bind(OpenMapFile, &QAction::triggered, &TMainForm::OpenMapFileExecute);
  Bind(OpenLocation, &QAction::triggered, &TMainForm::OpenLocationExecute);
  Bind(ZoomIn, &QAction::triggered, &TMainForm::ZoomInExecute);
  Bind(ZoomOut, &QAction::triggered, &TMainForm::ZoomOutExecute);
  Bind(AddCity, &QAction::triggered, &TMainForm::AddCityExecute);
  Bind(SaveMapFile, &QAction::triggered, &TMainForm::SaveMapFileExecute);
  Bind(DeleteCity, &QAction::triggered, &TMainForm::DeleteCityExecute);
  connect(FileExit, &QAction::triggered, this, &QWidget::close);
  // Escape reaches the window only when no menu, list or dialog takes it
  // first; enabled only while a map loads, so it takes nothing from the
  // controls otherwise.
  CancelLoad = make("CancelLoad", "Cancel Loading", "", "", QKeySequence(Qt::Key_Escape), -1, false);
  Bind(CancelLoad, &QAction::triggered, &TMainForm::CancelLoadExecute);
  // The same key while tiles are fetched ahead of a motion and no map loads.
  CancelTiles = make("CancelTiles", "Cancel Fetching Ahead", "", "", QKeySequence(Qt::Key_Escape), -1, false);
  Bind(CancelTiles, &QAction::triggered, &TMainForm::CancelTilesExecute);
}

QAction* TMainForm::AddMenuItem(QMenu* menu, const char* name, QAction* action) {
  QAction* item = menu->addAction(QString());
  item->setObjectName(QString::fromLatin1(name));
  // The shortcut is shown after a tab, not registered again: the action
  // itself already answers it.
  auto follow = [this, item, action] {
    QString caption = action->text();
    if (!action->shortcut().isEmpty()) caption += QLatin1Char('\t') + action->shortcut().toString(QKeySequence::NativeText);
    item->setText(caption);
    const int image = action->property("imageIndex").toInt();
    item->setIcon(image >= 0 ? QIcon(FSmallImageList[image]) : QIcon());
    item->setEnabled(action->isEnabled());
    item->setCheckable(action->isCheckable());
    item->setChecked(action->isChecked());
  };
  follow();
  connect(action, &QAction::changed, item, follow);
  connect(action, &QAction::toggled, item, follow);
  connect(item, &QAction::triggered, action, [action] { action->trigger(); });
  return item;
}

void TMainForm::CreateMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));

  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("Datei1"));
  AddMenuItem(file, "Open1", OpenMapFile);
  AddMenuItem(file, "OpenLocation1", OpenLocation);
  AddMenuItem(file, "SaveAs1", SaveMapFile);
  file->addSeparator()->setObjectName(QStringLiteral("N1"));
  AddMenuItem(file, "Close1", FileExit);

  QMenu* map = bar->addMenu(QStringLiteral("&Map"));
  map->setObjectName(QStringLiteral("Map"));
  AddMenuItem(map, "ZoomIn2", ZoomIn);
  AddMenuItem(map, "ZoomOut2", ZoomOut);
  AddMenuItem(map, "AddCity1", AddCity);
  AddMenuItem(map, "DeleteCity1", DeleteCity);
  AddMenuItem(map, "Filtermapduringzoom1", ZoomFilter);

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("Help1"));
  Contents1 = help->addAction(QStringLiteral("Contents"));
  Contents1->setObjectName(QStringLiteral("Contents1"));
  Contents1->setShortcut(QKeySequence(Qt::Key_F1));
  Bind(Contents1, &QAction::triggered, &TMainForm::Contents1Click);
  help->addSeparator()->setObjectName(QStringLiteral("N2"));
  About1 = help->addAction(QStringLiteral("About.."));
  About1->setObjectName(QStringLiteral("About1"));
  Bind(About1, &QAction::triggered, &TMainForm::About1Click);
}

void TMainForm::CreateTopBar() {
  // The top bar is a strip of movable bands on one row; a nested main window
  // gives its tool bars exactly that, without letting them float away.
  auto* topBar = new QMainWindow(nullptr, Qt::Widget);
  topBar->setObjectName(QStringLiteral("TopBar"));
  topBar->setContextMenuPolicy(Qt::NoContextMenu);
  topBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto band = [this, topBar](QToolBar* bar) {
    bar->setMovable(true);
    bar->setFloatable(false);
    bar->setAllowedAreas(Qt::TopToolBarArea);
    bar->setMinimumHeight(kBandHeight);
    topBar->addToolBar(Qt::TopToolBarArea, bar);
    bar->installEventFilter(this);
    FBands.append(bar);
  };

  ButtonToolbar = new QToolBar(topBar);
  ButtonToolbar->setObjectName(QStringLiteral("ButtonToolbar"));
  ButtonToolbar->setIconSize(QSize(kToolBarImageSize, kToolBarImageSize));
  ButtonToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  auto button = [this](QAction* action, const char* name) {
    ButtonToolbar->addAction(action);
    auto* b = qobject_cast<QToolButton*>(ButtonToolbar->widgetForAction(action));
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(kToolButtonSize, kToolButtonSize);
    b->setAutoRaise(true);
    return b;
  };
  auto separator = [this](const char* name) {
    auto* gap = new QWidget(ButtonToolbar);
    gap->setObjectName(QString::fromLatin1(name));
    gap->setFixedSize(kToolSeparator, kToolButtonSize);
    ButtonToolbar->addWidget(gap);
  };
  button(OpenMapFile, "ToolButton2");
  button(SaveMapFile, "ToolButton3");
  separator("ToolButton4");
  ToolButton5 = button(ZoomIn, "ToolButton5");
  ToolButton6 = button(ZoomOut, "ToolButton6");
  separator("ToolButton7");
  button(AddCity, "ToolButton8");
  button(DeleteCity, "ToolButton9");
  ToolButton5->installEventFilter(this);
  ToolButton6->installEventFilter(this);
  band(ButtonToolbar);

  // A band's designed width includes its grip; the panel gets the rest.
  const int grip = style()->pixelMetric(QStyle::PM_ToolBarHandleExtent) +
                   2 * style()->pixelMetric(QStyle::PM_ToolBarFrameWidth) +
                   2 * style()->pixelMetric(QStyle::PM_ToolBarItemMargin);
  auto sliderBand = [&](const char* bandName, const char* panelName, int width, QLabel*& label, const char* labelName,
                        int labelWidth, const char* caption, QSlider*& slider, const char* sliderName, int position) {
    auto* bar = new QToolBar(topBar);
    bar->setObjectName(QString::fromLatin1(bandName));
    auto* panel = new TBandPanel(width - grip, 150, kBandHeight - 2, bar);
    panel->setObjectName(QString::fromLatin1(panelName));
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    label = new QLabel(QString::fromLatin1(caption), panel);
    label->setObjectName(QString::fromLatin1(labelName));
    label->setFixedWidth(labelWidth);
    label->setAlignment(Qt::AlignCenter);
    slider = new QSlider(Qt::Horizontal, panel);
    slider->setObjectName(QString::fromLatin1(sliderName));
    slider->setRange(1, 50);
    slider->setValue(position);
    slider->setPageStep(2);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(5);
    layout->addWidget(label);
    layout->addWidget(slider, 1);
    bar->addWidget(panel);
    band(bar);
  };
  // The labels keep their designed captions until a slider first moves,
  // whatever the locale.
  sliderBand("RhoBarBand", "RhoBarPanel", 312, Label1, "Label1", 65, "rho: 1,5", rhoTrackbar, "rhoTrackbar", 15);
  sliderBand("SpeedBarBand", "SpeedBarPanel", 281, Label2, "Label2", 80, "speed: 1,0", speedTrackBar, "speedTrackBar",
             10);
  Bind(rhoTrackbar, &QSlider::valueChanged, &TMainForm::rhoTrackbarChange);
  Bind(speedTrackBar, &QSlider::valueChanged, &TMainForm::speedTrackBarChange);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(topBar);
  setCentralWidget(central);
}

void TMainForm::CreateClientArea() {
  MainSplitter = new QSplitter(Qt::Horizontal, centralWidget());
  MainSplitter->setObjectName(QStringLiteral("MainSplitter"));
  MainSplitter->setHandleWidth(5);
  // The new width applies when the drag ends; a line marks it meanwhile.
  MainSplitter->setOpaqueResize(false);
  MainSplitter->setChildrenCollapsible(false);

  MapPanel = new QFrame(MainSplitter);
  MapPanel->setObjectName(QStringLiteral("MapPanel"));
  MapPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  MapPanel->setFocusPolicy(Qt::ClickFocus);
  auto* mapLayout = new QVBoxLayout(MapPanel);
  mapLayout->setContentsMargins(0, 0, 0, 0);
  MapPaintBox = new TPaintBoxWidget(MapPanel);
  MapPaintBox->setObjectName(QStringLiteral("MapPaintBox"));
  MapPaintBox->setCursor(Qt::CrossCursor);
  mapLayout->addWidget(MapPaintBox);
  // The right button holds the lens: its presses and releases must reach the
  // box, never turn into a context menu.
  MapPaintBox->setContextMenuPolicy(Qt::PreventContextMenu);
  MapPaintBox->OnPaint = [this] { Guard([this] { MapPaintBoxPaint(); }); };
  MapPaintBox->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
    Guard([=, this] { MapPaintBoxMouseDown(b, s, x, y); });
  };
  MapPaintBox->OnMouseMove = [this](Qt::MouseButtons b, Qt::KeyboardModifiers s, int x, int y) {
    Guard([=, this] { MapPaintBoxMouseMove(b, s, x, y); });
  };
  MapPaintBox->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
    Guard([=, this] { MapPaintBoxMouseUp(b, s, x, y); });
  };
  MapPaintBox->OnClick = [this] { Guard([this] { MapPaintBoxClick(); }); };
  // A touch screen's pinch; a touchpad's comes as the system's own gesture.
  MapPaintBox->grabGesture(Qt::PinchGesture);
  MapPaintBox->OnPinch = [this](double factor, double x, double y) {
    Guard([=, this] { MapPaintBoxPinch(factor, x, y); });
  };
  MapPaintBox->OnPinchEnd = [this] { Guard([this] { MapPaintBoxPinchEnd(); }); };

  OverviewPanel = new QFrame(MainSplitter);
  OverviewPanel->setObjectName(QStringLiteral("OverviewPanel"));
  OverviewPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  CityCombo = new QComboBox(OverviewPanel);
  CityCombo->setObjectName(QStringLiteral("CityCombo"));
  CityCombo->setEditable(false);
  CityCombo->setMaxVisibleItems(30);
  // Styles that drop a list down as a menu show every entry and ignore the
  // limit; a plain scrolling list keeps it.
  CityCombo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  CityCombo->move(kOverviewMargin, kOverviewMargin);
  CityCombo->resize(kOverviewWidth - kOverviewMargin - kOverviewRightInset, CityCombo->sizeHint().height());
  // Only a pick by the user flies; the program's own selection does not.
  FCities = std::make_unique<TCityList>(*CityCombo);
  connect(CityCombo, &QComboBox::activated, this, [this] { Guard([this] { CityComboChange(); }); });
  OverviewPaintBox = new TPaintBoxWidget(OverviewPanel);
  OverviewPaintBox->setObjectName(QStringLiteral("OverviewPaintBox"));
  OverviewPaintBox->setCursor(Qt::CrossCursor);
  OverviewPaintBox->setGeometry(kOverviewMargin, kOverviewBoxTop, kOverviewWidth - kOverviewMargin - kOverviewRightInset,
                                kOverviewBoxHeight);
  OverviewPaintBox->OnPaint = [this] { Guard([this] { OverviewPaintBoxPaint(); }); };
  OverviewPaintBox->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
    Guard([=, this] { OverviewPaintBoxMouseDown(b, s, x, y); });
  };
  // The lens overlay picture lives with the assets; this holder only keeps
  // the window's list of parts complete.
  auto* fish = new QLabel(OverviewPanel);
  fish->setObjectName(QStringLiteral("Fish"));
  fish->hide();
  OverviewPanel->installEventFilter(this);

  MainSplitter->addWidget(MapPanel);
  MainSplitter->addWidget(OverviewPanel);
  MainSplitter->setStretchFactor(0, 1);
  MainSplitter->setStretchFactor(1, 0);
  MainSplitter->setSizes({826 - kOverviewWidth - 5, kOverviewWidth});
  centralWidget()->layout()->addWidget(MainSplitter);
}

void TMainForm::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  const char* captions[3] = {"Position:", "Altitude:", "Ready"};
  const int widths[3] = {150, 100, 50};
  // The longest number the status format writes, in the widest digit of
  // the font: the designed widths cut numbers off in fonts wider than the
  // one they were made for.
  const QString longest = QString::fromStdString(platform::FormatStatusNumber(-std::numeric_limits<double>::max(), FDecimalSeparator));
  const QString longestTexts[2] = {QStringLiteral("Position: ") + longest + QStringLiteral(" : ") + longest,
                                   QStringLiteral("Altitude: ") + longest};
  for (int i = 0; i < 3; ++i) {
    auto* panel = new QLabel(QString::fromLatin1(captions[i]), bar);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (i < 2) {
      panel->setText(WithWidestDigit(longestTexts[i], panel->fontMetrics()));
      panel->setFixedWidth(std::max(widths[i], panel->sizeHint().width()));
      panel->setText(QString::fromLatin1(captions[i]));
      bar->addWidget(panel);
    } else {
      // The last panel takes the rest of the bar.
      panel->setMinimumWidth(widths[i]);
      bar->addWidget(panel, 1);
    }
    StatusPanels[i] = panel;
  }
  LoadProgress = new QProgressBar(bar);
  LoadProgress->setObjectName(QStringLiteral("LoadProgress"));
  LoadProgress->setRange(0, 1000);
  LoadProgress->setTextVisible(false);
  LoadProgress->setFixedWidth(150);
  bar->addWidget(LoadProgress);
  LoadProgress->hide();
  TilesPending = new QLabel(bar);
  TilesPending->setObjectName(QStringLiteral("TilesPending"));
  TilesPending->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  bar->addWidget(TilesPending);
  TilesPending->hide();
  LoadTimer = new QTimer(this);
  LoadTimer->setObjectName(QStringLiteral("LoadTimer"));
  LoadTimer->setInterval(100);
  connect(LoadTimer, &QTimer::timeout, this, [this] { Guard([this] { LoadTimerTimer(); }); });
  TileTimer = new QTimer(this);
  TileTimer->setObjectName(QStringLiteral("TileTimer"));
  TileTimer->setInterval(40);
  TileTimer->setSingleShot(true);
  connect(TileTimer, &QTimer::timeout, this, [this] { Guard([this] { TileTimerTimer(); }); });
}

void TMainForm::ApplyOverviewAnchors() {
  // Anchored left, top and right: the two controls stretch with the panel.
  const int width = std::max(0, OverviewPanel->width() - kOverviewMargin - kOverviewRightInset);
  CityCombo->resize(width, CityCombo->height());
  OverviewPaintBox->resize(width, OverviewPaintBox->height());
}

void TMainForm::MaximiseBand(QToolBar* band) {
  for (QToolBar* bar : FBands) {
    auto* panel = bar->findChild<TBandPanel*>();
    if (panel == nullptr) continue;
    // The row can give no more than the whole window's width.
    panel->SetDesignedWidth(bar == band ? width() : panel->MinimumWidth());
  }
}
