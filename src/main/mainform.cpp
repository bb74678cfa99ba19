#include "main/mainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "about/aboutbox.h"
#include "calc/city.h"
#include "calc/fisheye.h"
#include "calc/jpegrowsource.h"
#include "calc/mapfile.h"
#include "calc/viewmath.h"
#include "main/bandpanel.h"
#include "main/errorguard.h"
#include "main/icons.h"
#include "main/paintboxwidget.h"
#include "platform/errors.h"
#include "platform/fpu.h"
#include "platform/messagename.h"
#include "platform/numformat.h"
#include "platform/textfile.h"
#include "assets.h"

namespace {

// Places in the image lists.
enum TImageIndex { OpenImage = 0, SaveImage = 1, ZoomInImage = 2, ZoomOutImage = 3, AddCityImage = 4, DeleteCityImage = 5 };

constexpr int kBandHeight = 34;       // widget pixels; every band of the top bar is at least this high
constexpr int kToolButtonSize = 32;   // widget pixels
constexpr int kToolSeparator = 8;     // widget pixels
constexpr int kOverviewWidth = 189;   // widget pixels
constexpr int kOverviewMargin = 16;   // left and top inset of the overview's controls, panel pixels
constexpr int kOverviewRightInset = 12;  // right inset of the stretched controls, panel pixels
constexpr int kOverviewBoxTop = 48;   // panel pixels
constexpr int kOverviewBoxHeight = 153;  // panel pixels, until an image gives its proportions

QString Text(const std::string& s) { return QString::fromStdString(s); }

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
  FReportPath = qEnvironmentVariable("GLISKO_E2E_REPORT");

  move(213, 142);
  resize(826, 640);

  FormCreate();

  // The wheel is watched where it enters the window, before any control
  // takes it, so the zoom actions run wherever the pointer is and the
  // control under it still gets the wheel as well.
  createWinId();
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
}

TMainForm::~TMainForm() = default;

char TMainForm::DefaultDecimalSeparator() { return platform::LocaleDecimalSeparator(); }

void TMainForm::Guard(const std::function<void()>& handler) { RunGuarded(FDialogs, this, handler); }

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

  Bind(OpenMapFile, &QAction::triggered, &TMainForm::OpenMapFileExecute);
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
  const QString longest = Text(platform::FormatStatusNumber(-std::numeric_limits<double>::max(), FDecimalSeparator));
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
  LoadTimer = new QTimer(this);
  LoadTimer->setObjectName(QStringLiteral("LoadTimer"));
  LoadTimer->setInterval(100);
  connect(LoadTimer, &QTimer::timeout, this, [this] { Guard([this] { LoadTimerTimer(); }); });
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

// --- Events that reach the window's handlers.

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!FClosing && !CitiesSavedOrDiscarded()) {
    event->ignore();
    return;
  }
  // A close ends a drag; its release would come to a closed window.
  FDragPan.Release();
  FDragEntry.reset();
  if (FLoops.Busy() > 0) {
    // A flight or zoom further down the stack still draws from the pyramid.
    // It ends at its next pump on seeing Closing(); the close comes back once
    // the outermost of them has returned (CloseIfDeferred).
    FClosing = true;
    FCloseDeferred = true;
    event->ignore();
    return;
  }
  Guard([this] { FormClose(); });
  event->accept();
}

void TMainForm::CloseIfDeferred() {
  if (!FCloseDeferred || FLoops.Busy() > 0) return;
  FCloseDeferred = false;
  // Queued: the handler that ran the loop is still on the stack.
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Wheel:
      if (watched == windowHandle()) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const int delta = wheel->angleDelta().y();
        const QPointF logical = MapPaintBox->mapFrom(this, wheel->position());
        const platform::TPoint p = MapPaintBox->BoxPoint(logical);
        if (delta != 0 && MapPaintBox->isVisible() && MapPaintBox->rect().contains(logical.toPoint())) {
          // Fine-grained wheels send parts of a notch; a turn the other way
          // starts afresh.
          FWheelDelta = (FWheelDelta > 0) == (delta > 0) ? FWheelDelta + delta : delta;
          const int notches = FWheelDelta / QWheelEvent::DefaultDeltasPerStep;
          FWheelDelta -= notches * QWheelEvent::DefaultDeltasPerStep;
          if (notches != 0) Guard([=, this] { MapPaintBoxMouseWheel(notches, p.X, p.Y); });
        } else {
          if (delta > 0) Guard([this] { FormMouseWheelUp(); });
          if (delta < 0) Guard([this] { FormMouseWheelDown(); });
        }
      }
      break;
    case QEvent::KeyPress:
      if (watched == MapPanel) {
        const auto* key = static_cast<QKeyEvent*>(event);
        bool handled = false;
        Guard([&] { handled = MapPanelKeyDown(key->key(), key->modifiers()); });
        if (handled) return true;
      }
      break;
    case QEvent::Resize:
      if (watched == OverviewPanel) {
        ApplyOverviewAnchors();
        Guard([this] { OverviewPanelResize(); });
      }
      break;
    case QEvent::MouseButtonDblClick:
      if (auto* bar = qobject_cast<QToolBar*>(watched); bar && FBands.contains(bar)) MaximiseBand(bar);
      [[fallthrough]];
    case QEvent::MouseButtonPress:
      // A disabled button takes no mouse input.
      if (watched == ToolButton5 && ToolButton5->isEnabled()) Guard([this] { ToolButton5MouseDown(); });
      if (watched == ToolButton6 && ToolButton6->isEnabled()) Guard([this] { ToolButton6MouseDown(); });
      break;
    case QEvent::MouseButtonRelease:
      if (watched == ToolButton5 && ToolButton5->isEnabled()) Guard([this] { ToolButton5MouseUp(); });
      if (watched == ToolButton6 && ToolButton6->isEnabled()) Guard([this] { ToolButton6MouseUp(); });
      break;
    default:
      break;
  }
  // Never consumed: the controls go on handling their own input.
  return QMainWindow::eventFilter(watched, event);
}

// --- Reading the window.

QString TMainForm::StatusText(int panel) const { return StatusPanels[panel]->text(); }

int TMainForm::CityCount() const { return CityCombo->count(); }

std::string TMainForm::CityEntry(int index) const { return CityCombo->itemData(index).toByteArray().toStdString(); }

int TMainForm::AddCityEntry(const std::string& entry) {
  const QString text = QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // After every entry that does not sort after it.
  int low = 0, high = CityCombo->count();
  while (low < high) {
    const int mid = (low + high) / 2;
    if (collator.compare(CityCombo->itemText(mid), text) <= 0)
      low = mid + 1;
    else
      high = mid;
  }
  CityCombo->insertItem(low, text, QByteArray(entry.data(), static_cast<qsizetype>(entry.size())));
  return low;
}

// --- Handlers.

void TMainForm::FormCreate() {
  if (!MakeRowSource) {
    MakeRowSource = [](const std::string& path) -> std::unique_ptr<TRowSource> {
      return std::make_unique<TJpegRowSource>(path);
    };
  }
  FMap = std::make_unique<TMipMapMap>();
  FView = TViewPoint{0, 0, 300};
}

void TMainForm::FormClose() {
  FClosing = true;
  // A load in progress ends here; its pyramid goes as soon as the loading
  // thread lets go of it.
  FLoader.Cancel();
  FLoaded.reset();
  EndLoadDisplay();
  FFishEye.reset();
  FMap.reset();
}

void TMainForm::EnableMapActions() {
  for (QAction* action : {ZoomIn, ZoomOut, AddCity, DeleteCity, ZoomFilter, OpenMapFile, SaveMapFile})
    action->setEnabled(true);
}

void TMainForm::ShowStatus(const std::string& text) {
  WriteStatus(text);
  if (!FReportPath.isEmpty() && text == "Ready") ReportReady();
  ProcessMessages();
}

void TMainForm::WriteStatus(const std::string& text) {
  auto n = [this](double v) { return Text(platform::FormatStatusNumber(v, FDecimalSeparator)); };
  StatusPanels[0]->setText(QStringLiteral("Position: ") + n(FView.X) + QStringLiteral(" : ") + n(FView.Y));
  StatusPanels[1]->setText(QStringLiteral("Altitude: ") + n(FView.Altitude));
  StatusPanels[2]->setText(Text(text));
}

void TMainForm::ProcessMessages() { QCoreApplication::processEvents(); }

void TMainForm::ReportReady() {
  QFile file(FReportPath);
  // A test hook: a report that cannot be written fails the test reading it.
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  const QPoint origin = MapPaintBox->mapToGlobal(QPoint(0, 0));
  auto n = [](double v) { return QString::number(v, 'g', 17); };
  const QString line = QStringLiteral("ready %1 %2 %3 box %4 %5 %6 %7\n")
                           .arg(n(FView.X), n(FView.Y), n(FView.Altitude))
                           .arg(origin.x())
                           .arg(origin.y())
                           .arg(MapPaintBox->width())
                           .arg(MapPaintBox->height());
  file.write(line.toUtf8());
}

platform::TPoint TMainForm::ScreenToMap(platform::TPoint p) const {
  return ::ScreenToMap(FView, MapPaintBox->Box().Width(), MapPaintBox->Box().Height(), p);
}

void TMainForm::MapPaintBoxPaint() {
  if (FMap) FMap->PaintView(MapPaintBox->Box(), FView);
}

void TMainForm::MapPaintBoxMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
  if (button == Qt::LeftButton) {
    // Held and moved, the press becomes a drag (MapPaintBoxMouseMove), which
    // supersedes this flight.
    FDragPan.Press(platform::TPoint{x, y}, DragThreshold());
    const platform::TPoint p = ScreenToMap(platform::TPoint{x, y});
    NavigateTo(TViewPoint{static_cast<double>(p.X), static_cast<double>(p.Y), FView.Altitude});
  }
  if ((button == Qt::RightButton || button == Qt::MiddleButton) && FMap) {
    // One lens at a time: a second press replaces the first.
    FFishEye.reset();
    const platform::TBitmap* picture = nullptr;
    if (button == Qt::MiddleButton) {
      if (FFishPicture.Empty()) FFishPicture = LoadOverlayPicture();
      picture = &FFishPicture;
    }
    FFishEye = std::make_unique<TFishEye>(200, *FMap, FView, MapPaintBox->Box().Width(), MapPaintBox->Box().Height(),
                                          picture);
  }
}

void TMainForm::MapPaintBoxClick() { MapPanel->setFocus(Qt::MouseFocusReason); }

void TMainForm::MapPaintBoxMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) {
  // The box keeps the mouse while a button is held, so x and y may lie
  // outside it; the lens clamps them.
  if (FFishEye)
    FFishEye->Draw(MapPaintBox->Box(), platform::TPoint{x, y});
  else if (buttons & Qt::LeftButton)
    DragMap(platform::TPoint{x, y});
}

void TMainForm::DragMap(platform::TPoint p) {
  if (FClosing) return;
  const bool grabbing = !FDragPan.Dragging();
  const std::optional<TViewPoint> view = FDragPan.Move(p, FView, MapPaintBox->Box().Width(), MapPaintBox->Box().Height());
  if (!view) return;
  if (grabbing) {
    // The drag takes the view over as a newer flight would: the press's
    // flight ends at its next pump, and wheel notches start afresh.
    FWheelTarget.reset();
    FDragEntry.emplace(FLoops);
  } else if (!FDragEntry->Current()) {
    // A newer flight (the wheel, a city) has taken the view over.
    FDragPan.Release();
    FDragEntry.reset();
    return;
  }
  // Drawn as a flight's frames are; the release draws it filtered.
  FView = *view;
  PaintViewFast(FView, ZoomFilterChecked());
  DrawViewFrame(FView);
  WriteStatus("Zooming");
}

int TMainForm::DragThreshold() const {
  return static_cast<int>(std::lround(QApplication::startDragDistance() * MapPaintBox->Ratio()));
}

void TMainForm::MapPaintBoxMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
  FFishEye.reset();
  if (button == Qt::LeftButton && FDragPan.Release()) {
    const bool owned = FDragEntry && FDragEntry->Current();
    FDragEntry.reset();
    if (owned) {
      MapPaintBoxPaint();
      ShowStatus("Ready");
    }
    CloseIfDeferred();
    return;
  }
  // The left button's release only ends the lens: its last picture stays on
  // screen until the next repaint, as the left button draws on its own.
  if (button != Qt::LeftButton) MapPaintBoxPaint();
}

void TMainForm::OpenMapFileExecute() {
  if (!CitiesSavedOrDiscarded()) return;
  if (FOpenDialog.Filters.isEmpty()) {
    FOpenDialog.Filters = {QStringLiteral("Text Files (*.txt)"), QStringLiteral("Jpeg Files (*.jpg; *.jpeg)"),
                           QStringLiteral("All Files (*.*)")};
    FOpenDialog.DefaultSuffix = QStringLiteral("txt");
  }
  const QString fileName = FDialogs.OpenFileName(this, FOpenDialog);
  if (!fileName.isEmpty()) AcceptOpenFile(fileName);
}

void TMainForm::AcceptOpenFile(const QString& fileName) {
  const QFileInfo info(fileName);
  const QString path = info.absoluteFilePath();
  FOpenDialog.FileName = path;
  // As the desktop's open dialog does: a relative image path in a map file
  // is then found beside the map file.
  QDir::setCurrent(info.absolutePath());
  Guard([this, path] { OpenMapFileAccept(path.toStdString()); });
}

void TMainForm::OpenMapFileAccept(const std::string& fileName) {
  // A second open ends the load still running: the newest choice wins.
  if (FLoader.Cancel() || FLoaded) {
    FLoaded.reset();
    EndLoadDisplay();
    RestorePictures();
  }
  ShowStatus("Loading File");
  QCoreApplication::processEvents();
  // A close request pumped just now has released the pyramid: nothing is
  // left to load into. A newer open pumped just now has taken over.
  if (FClosing || Loading()) return;
  std::string failure, detail;
  try {
    // Compared with case: city.JPG and map.TXT open nothing.
    const std::string ext = platform::ExtractFileExt(fileName);
    if (ext == ".jpg" || ext == ".jpeg") OpenImageBranch(fileName);
    if (platform::ExtractFileExt(fileName) == ".txt") OpenMapFileBranch(fileName);
    // A load that was started fits the overview when it is done.
    if (!Loading()) OverviewPanelResize();
    return;
  } catch (const platform::EGliskoError& error) {
    failure = error.what();
    detail = error.Detail();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Shown outside the catch block: the box runs its own event loop.
  ShowLoadFailed(failure, detail);
}

void TMainForm::OpenImageBranch(const std::string& fileName) { StartLoad(fileName, false, {}); }

void TMainForm::OpenMapFileBranch(const std::string& fileName) {
  TMapFile map = ReadMapFile(fileName);
  if (!platform::FileExists(map.ImagePath)) {
    // The image path, the cities and the pyramid stay as they were, so a
    // later save still writes the map on screen.
    FDialogs.ShowError(this, QStringLiteral("Error"),
                       QStringLiteral("File ") + Text(platform::MessageFileName(map.ImagePath)) + QStringLiteral(" not found!"));
    ShowStatus("Loading Failed");
    return;
  }
  StartLoad(map.ImagePath, true, std::move(map.Entries));
}

void TMainForm::StartLoad(const std::string& imagePath, bool mapFile, std::vector<std::string> entries) {
  FOpening = TOpening{imagePath, mapFile, std::move(entries), !FMap->IsEmpty()};
  FLoader.Start(MakeRowSource(imagePath), [this](TPyramidLoader::TOutcome outcome) {
    Guard([this, &outcome] { LoadDone(std::move(outcome)); });
  });
  LoadProgress->setValue(0);
  LoadProgress->show();
  LoadTimer->start();
  CancelLoad->setEnabled(true);
}

void TMainForm::LoadDone(TPyramidLoader::TOutcome outcome) {
  if (!outcome.Map) {
    EndLoadDisplay();
    RestorePictures();
    ShowLoadFailed(outcome.Error, outcome.ErrorDetail);
    return;
  }
  FLoaded = std::move(outcome.Map);
  // Never inside a flight's or zoom's frame: the pyramid they draw from is
  // swapped once the outermost of them has returned.
  if (FLoops.Busy() > 0) return;
  ApplyLoaded();
}

void TMainForm::ApplyLoadedIfDeferred() {
  if (!FLoaded || FLoops.Busy() > 0) return;
  // Queued: the handler that ran the loop is still on the stack.
  QMetaObject::invokeMethod(this, [this] { Guard([this] { ApplyLoaded(); }); }, Qt::QueuedConnection);
}

void TMainForm::ApplyLoaded() {
  if (!FLoaded || FLoops.Busy() > 0 || FClosing) return;
  EndLoadDisplay();
  FMap->Swap(*FLoaded);
  // The old pyramid goes now; its memory is kept for the next map.
  FLoaded.reset();
  FImageFileName = FOpening.ImageFileName;
  CityCombo->clear();
  FCitiesChanged = false;
  if (FOpening.MapFile) {
    for (const std::string& entry : FOpening.Entries) AddCityEntry(entry);
    // Selected without a fly: setting the index is not a pick by the user.
    if (CityCombo->count() > 0) CityCombo->setCurrentIndex(0);
  }
  FOpening = TOpening{};
  EnableMapActions();
  MapPaintBoxPaint();
  ShowStatus("Ready");
  OverviewPanelResize();
}

void TMainForm::CancelLoadExecute() {
  if (!FLoader.Cancel() && !FLoaded) return;
  FLoaded.reset();
  EndLoadDisplay();
  RestorePictures();
  ShowStatus("Loading Cancelled");
}

void TMainForm::EndLoadDisplay() {
  if (LoadTimer) LoadTimer->stop();
  if (LoadProgress) LoadProgress->hide();
  if (CancelLoad) CancelLoad->setEnabled(false);
}

void TMainForm::RestorePictures() {
  if (!FOpening.HadMap) MapPaintBox->FillBackground();
  if (!FMap || FMap->IsEmpty()) {
    OverviewPaintBox->resize(OverviewPaintBox->width(), kOverviewBoxHeight);
    OverviewPaintBox->FillBackground();
  }
  FOpening = TOpening{};
  OverviewPanelResize();
}

void TMainForm::ShowLoadFailed(const std::string& message, const std::string& detail) {
  FDialogs.ShowError(this, QString::fromLatin1(kApplicationTitle), ErrorBoxText(message), Text(detail));
  ShowStatus("Loading Failed");
}

void TMainForm::LoadTimerTimer() {
  LoadProgress->setValue(static_cast<int>(FLoader.Progress() * 1000));
  const TMipMapMap* partial = FLoader.Partial();
  if (!partial) return;
  // The overview takes the new image's proportions as soon as its size is
  // known, and shows its rows as they come; the repaint wipes any frame.
  FViewFrame = platform::TRect{-1, -1, -1, -1};
  OverviewPanelResize();
  if (!FOpening.HadMap) partial->PaintView(MapPaintBox->Box(), FView);
}

const TMipMapMap* TMainForm::OverviewMap() const {
  if (const TMipMapMap* partial = FLoader.Partial()) return partial;
  return FMap.get();
}

void TMainForm::OverviewPaintBoxPaint() {
  // The repaint wiped out any frame: the next one has nothing to erase.
  FViewFrame = platform::TRect{-1, -1, -1, -1};
  if (const TMipMapMap* map = OverviewMap()) map->PaintOverview(OverviewPaintBox->Box());
}

void TMainForm::OverviewPanelResize() {
  const TMipMapMap* map = OverviewMap();
  if (!map || map->ImageWidth() <= 0) return;
  // The image's proportions at the panel's width, but never beyond the
  // panel's bottom: a very thin image gets a narrower box instead.
  const int width = std::max(0, OverviewPanel->width() - kOverviewMargin - kOverviewRightInset);
  const int room = std::max(0, OverviewPanel->height() - kOverviewBoxTop - kOverviewMargin);
  const platform::TPoint size = OverviewBoxSize(map->ImageWidth(), map->ImageHeight(), width, room);
  OverviewPaintBox->resize(size.X, size.Y);
  map->PaintOverview(OverviewPaintBox->Box());
}

void TMainForm::OverviewPaintBoxMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  // Every button flies.
  const int imageWidth = FMap ? FMap->ImageWidth() : 0;
  const int imageHeight = FMap ? FMap->ImageHeight() : 0;
  NavigateTo(OverviewToMap(platform::TPoint{x, y}, imageWidth, imageHeight, OverviewPaintBox->Box().Width(),
                           OverviewPaintBox->Box().Height(), FView.Altitude));
}

void TMainForm::NavigateTo(TViewPoint target) {
  // This flight supersedes any wheel flight: notches after it start from the
  // view again.
  FWheelTarget.reset();
  FlyTo(target);
}

void TMainForm::FlyTo(const TViewPoint& target) {
  FNavigator.NavigateTo(target);
  // Handed to a running flight, the wheel's target stays pending; once no
  // flight owns the view, notches start from the view again.
  if (!FNavigator.RunningTarget()) FWheelTarget.reset();
  CloseIfDeferred();
  ApplyLoadedIfDeferred();
}

void TMainForm::CityComboChange() {
  const int index = CityCombo->currentIndex();
  if (index < 0) return;
  const TCity city = ParseCityLine(CityEntry(index));
  NavigateTo(TViewPoint{static_cast<double>(city.X), static_cast<double>(city.Y), static_cast<double>(city.Altitude)});
}

void TMainForm::ZoomInExecute() {
  // The tool button's click ends a continuous zoom, which has done the
  // zooming; only the menu, the wheel and the keys fly a step.
  if (FZoomButtonReleased) return;
  NavigateTo(ZoomedView(FView, 0.5, AltitudeRange()));
}

void TMainForm::ZoomOutExecute() {
  if (FZoomButtonReleased) return;
  NavigateTo(ZoomedView(FView, 2, AltitudeRange()));
}

void TMainForm::AddCityExecute() {
  QString name;
  if (!FDialogs.InputText(this, QStringLiteral("Name this City"), QStringLiteral("Name:"), 255, name)) return;
  // Refuses, before anything is added, a name or a view that would not read
  // back as this city.
  const std::string entry = ComposeCityLine(name.toUtf8().toStdString(), FView);
  // An entry inserted into an empty list would become selected; the
  // selection stays as it was.
  const bool noneSelected = CityCombo->currentIndex() < 0;
  AddCityEntry(entry);
  if (noneSelected) CityCombo->setCurrentIndex(-1);
  FCitiesChanged = true;
}

void TMainForm::DeleteCityExecute() {
  const int index = CityCombo->currentIndex();
  if (index < 0) return;
  CityCombo->removeItem(index);
  // The list would select a neighbour; nothing stays selected until the
  // user picks an entry.
  CityCombo->setCurrentIndex(-1);
  FCitiesChanged = true;
}

void TMainForm::SaveMapFileExecute() { SaveMapFileAs(); }

bool TMainForm::SaveMapFileAs() {
  if (FSaveDialog.Filters.isEmpty()) {
    FSaveDialog.Filters = {QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*.*)")};
    FSaveDialog.DefaultSuffix = QStringLiteral("txt");
  }
  QString fileName = FDialogs.SaveFileName(this, FSaveDialog);
  if (fileName.isEmpty()) return false;
  // A name typed without an extension gets the default one, whichever
  // dialog asked for it.
  if (!QFileInfo(fileName).fileName().contains(QLatin1Char('.')))
    fileName += QLatin1Char('.') + FSaveDialog.DefaultSuffix;
  const QFileInfo info(fileName);
  const QString path = info.absoluteFilePath();
  FSaveDialog.FileName = path;
  // As the desktop's save dialog does: the folder chosen stays current.
  QDir::setCurrent(info.absolutePath());
  bool saved = false;
  Guard([this, &path, &saved] {
    SaveMapFileAccept(path.toStdString());
    saved = true;
  });
  return saved;
}

void TMainForm::SaveMapFileAccept(const std::string& fileName) {
  std::vector<std::string> entries;
  entries.reserve(static_cast<size_t>(CityCombo->count()));
  for (int i = 0; i < CityCombo->count(); ++i) entries.push_back(CityEntry(i));
  WriteMapFile(fileName, FImageFileName, entries);
  FCitiesChanged = false;
}

bool TMainForm::CitiesSavedOrDiscarded() {
  if (!FCitiesChanged) return true;
  switch (FDialogs.AskSaveChanges(this, QString::fromLatin1(kApplicationTitle),
                                  QStringLiteral("The list of cities has changed. Save the map file first?"))) {
    case TDialogs::TSaveAnswer::Save:
      return SaveMapFileAs();
    case TDialogs::TSaveAnswer::Discard:
      return true;
    case TDialogs::TSaveAnswer::Cancel:
      break;
  }
  return false;
}

void TMainForm::rhoTrackbarChange() {
  Label1->setText(QStringLiteral("rho: ") + Text(platform::FormatSliderValue(rhoTrackbar->value(), FDecimalSeparator)));
}

void TMainForm::speedTrackBarChange() {
  Label2->setText(QStringLiteral("speed: ") +
                  Text(platform::FormatSliderValue(speedTrackBar->value(), FDecimalSeparator)));
}

void TMainForm::Contents1Click() {
  const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/glisko.chm");
  if (platform::FileExists(path.toStdString()))
    FDialogs.OpenDocument(path);
  else
    FDialogs.ShowError(this, QStringLiteral("Error"), QStringLiteral("Help file \"glisko.chm\" not found!"));
}

void TMainForm::About1Click() {
  TAboutBox box(this, windowTitle(), ProgramPicture(64));
  FDialogs.ShowModal(box);
}

void TMainForm::FormMouseWheelUp() { ZoomIn->trigger(); }

void TMainForm::FormMouseWheelDown() { ZoomOut->trigger(); }

void TMainForm::ToolButton5MouseDown() { FZoomLoop.Press(TZoomLoop::ZoomInTag); }

void TMainForm::ToolButton5MouseUp() {
  // The button runs its action right after this release, in the same event;
  // the flag is gone by the next one, also when the release is elsewhere and
  // no click follows.
  FZoomButtonReleased = true;
  QTimer::singleShot(0, this, [this] { FZoomButtonReleased = false; });
  FZoomLoop.Release();
}

void TMainForm::ToolButton6MouseDown() { FZoomLoop.Press(TZoomLoop::ZoomOutTag); }

void TMainForm::ToolButton6MouseUp() { ToolButton5MouseUp(); }

void TMainForm::Timer1Timer() {
  FWheelTarget.reset();
  FZoomLoop.Tick();
  // At rest the next press waits the idle interval again for its first tick.
  if (!Timer1->isActive()) Timer1->setInterval(FZoomLoop.TimerInterval());
  CloseIfDeferred();
  ApplyLoadedIfDeferred();
}

void TMainForm::MapPaintBoxMouseWheel(int notches, int x, int y) {
  // A map action like the menu's zoom: nothing before a map is open.
  if (notches == 0 || !ZoomIn->isEnabled()) return;
  const int w = MapPaintBox->Box().Width(), h = MapPaintBox->Box().Height();
  const TAltitudeRange range = AltitudeRange();
  // Quick notches accumulate: each multiplies the altitude the running wheel
  // flight is heading for, and that flight goes on from the view as it is.
  TViewPoint target = FWheelTarget.value_or(FView);
  for (int i = 0; i < std::abs(notches); ++i) target = WheelZoomView(target, platform::TPoint{x, y}, notches > 0, w, h, range);
  FWheelTarget = target;
  FlyTo(target);
}

bool TMainForm::MapPanelKeyDown(int key, Qt::KeyboardModifiers shift) {
  // Combinations with these keys belong to the shortcuts.
  if (shift & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const int w = MapPaintBox->Box().Width(), h = MapPaintBox->Box().Height();
  // A held arrow pans on from where the view is, at the altitude the running
  // flight is heading for: the rise of each short flight must not add up.
  TViewPoint from = FView;
  if (const auto running = FNavigator.RunningTarget()) from.Altitude = running->Altitude;
  switch (key) {
    case Qt::Key_Left:
      NavigateTo(PannedView(from, -1, 0, w, h));
      return true;
    case Qt::Key_Right:
      NavigateTo(PannedView(from, 1, 0, w, h));
      return true;
    case Qt::Key_Up:
      NavigateTo(PannedView(from, 0, -1, w, h));
      return true;
    case Qt::Key_Down:
      NavigateTo(PannedView(from, 0, 1, w, h));
      return true;
    case Qt::Key_Plus:
      ZoomIn->trigger();
      return true;
    case Qt::Key_Minus:
      ZoomOut->trigger();
      return true;
    case Qt::Key_Home:
      if (FMap) NavigateTo(WholeImageView(FMap->ImageWidth(), FMap->ImageHeight(), w, h));
      return true;
    case Qt::Key_1:
      NavigateTo(OneToOneView(FView, w, h));
      return true;
    default:
      return false;
  }
}

int TMainForm::RhoPosition() const { return rhoTrackbar->value(); }

int TMainForm::SpeedPosition() const { return speedTrackBar->value(); }

bool TMainForm::ZoomFilterChecked() const { return ZoomFilter->isChecked(); }

TAltitudeRange TMainForm::AltitudeRange() const {
  const int imageWidth = FMap ? FMap->ImageWidth() : 0;
  const int imageHeight = FMap ? FMap->ImageHeight() : 0;
  return AltitudeLimits(imageWidth, imageHeight, MapPaintBox->Box().Width(), MapPaintBox->Box().Height());
}

void TMainForm::PaintViewFast(const TViewPoint& view, bool filter) {
  if (FMap) FMap->PaintViewFast(MapPaintBox->Box(), view, filter);
}

void TMainForm::DrawViewFrame(const TViewPoint& view) {
  if (FMap)
    FViewFrame = FMap->DrawViewFrame(OverviewPaintBox->Box(), FViewFrame, view, MapPaintBox->Box().Width(),
                                     MapPaintBox->Box().Height());
}

void TMainForm::SetTimer(bool enabled, int intervalMs) {
  Timer1->setInterval(intervalMs);
  // start() re-arms a running timer with the new interval.
  if (enabled)
    Timer1->start();
  else
    Timer1->stop();
}
