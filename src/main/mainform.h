#pragma once
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calc/view/dragpan.h"
#include "calc/view/mapinput.h"
#include "calc/pyramid/mipmapmap.h"
#include "calc/flight/navigationhost.h"
#include "calc/flight/navigationloops.h"
#include "calc/flight/navigator.h"
#include "calc/flight/pinchzoom.h"
#include "calc/pyramid/pyramidloader.h"
#include "calc/tiles/prefetchplan.h"
#include "calc/tiles/tileprefetch.h"
#include "calc/flight/zoomloop.h"
#include "calc/view/viewpoint.h"
#include "main/dialogs.h"
#include "main/endtoendreport.h"
#include "main/mapload.h"
#include "platform/bitmap.h"
#include "platform/rect.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QSplitter;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class TCityList;
class TFishEye;
class TPaintBoxWidget;

// The program's one window: the map box, the overview with the city list, the
// top bar with the tool buttons and the two sliders, and the status line. It
// owns the view, the pyramid and the image path, and every handler of the
// window is a method here. Handlers stay thin: they read the controls, call
// into calc and write the result.
class TMainForm : public QMainWindow, public INavigationHost {
  Q_OBJECT

 public:
  // dialogs answers every modal question (tests script it); decimalSeparator
  // is the one of the user's locale.
  explicit TMainForm(TDialogs& dialogs = TDialogs::Standard(), char decimalSeparator = DefaultDecimalSeparator(),
                     QWidget* parent = nullptr);
  ~TMainForm() override;

  static char DefaultDecimalSeparator();

  // What the tests and the next handlers read.
  TViewPoint View() const override { return FView; }
  void SetView(const TViewPoint& view) override { FView = view; }
  const std::string& ImageFileName() const { return FImageFileName; }
  const platform::TRect& ViewFrame() const { return FViewFrame; }
  const TMipMapMap& Map() const { return *FMap; }
  // A map is loading: from the open until its pyramid is swapped in, fails
  // or is cancelled.
  bool Loading() const { return FLoad.Loading(); }
  // The loaded pyramid waits for a running flight or zoom to return.
  bool SwapPending() const { return FLoad.SwapPending(); }
  // Where the images of opened maps come from; the program's decoders unless
  // a test puts in a source of its own (called on the user-interface thread
  // with the image's path).
  std::function<std::unique_ptr<TRowSource>(const std::string& path)> MakeRowSource;
  // False once the window has closed and released the pyramid.
  bool HasMap() const { return FMap != nullptr; }
  QString StatusText(int panel) const;
  bool Closing() const override { return FClosing; }
  int Timer1Tag() const { return FZoomLoop.Tag(); }
  const TFishEye* FishEye() const { return FFishEye.get(); }

  // The city list (its rules: TCityList).
  int CityCount() const;
  std::string CityEntry(int index) const;
  // Inserts an entry at its place in that order (after equal ones); returns
  // its index.
  int AddCityEntry(const std::string& entry);

  // The image lists: six pictures each (open, save, zoom in, zoom out, add
  // city, delete city).
  const QList<QPixmap>& HotImageList() const { return FHotImageList; }
  const QList<QPixmap>& BWImageList() const { return FBWImageList; }
  const QList<QPixmap>& SmallImageList() const { return FSmallImageList; }

  // A file accepted in the open dialog, or named on the command line, as the
  // system's bytes (main/filenamebytes.h): the current folder becomes its
  // folder, then OpenMapFileAccept runs guarded.
  void AcceptOpenFile(const std::string& fileName);
  // The memory limit and the pyramid cache of the loads from now on (the
  // program's entry gives them; by default nothing is kept).
  void UsePyramidSettings(TBuildSettings settings) { FLoad.SetSettings(std::move(settings)); }
  // Tells the user, in one message box, of the settings that were refused.
  void ShowSettingsWarnings(const std::vector<std::string>& warnings);

  // --- Handlers and the operations other handlers share.
  void FormCreate();
  void FormClose();
  void EnableMapActions();
  // Writes the three status panels, then pumps pending events once (what may
  // run inside the pump: calc/flight/navigationhost.h).
  virtual void ShowStatus(const std::string& text);
  // A map-box pixel (a device pixel, as every box pixel: see TPaintBoxWidget)
  // in level-0 map pixels for the current view and box size.
  platform::TPoint ScreenToMap(platform::TPoint p) const;
  // The filtered view into the map box; nothing while no image is loaded.
  virtual void MapPaintBoxPaint();
  void MapPaintBoxMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void MapPaintBoxClick();
  void MapPaintBoxMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
  void MapPaintBoxMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void OpenMapFileAccept(const std::string& fileName);
  void OverviewPaintBoxPaint();
  void OverviewPanelResize();
  void OverviewPaintBoxMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  // Flies the view to target, or hands target to the flight already running
  // (TNavigator says how flights take newer moves over).
  void NavigateTo(TViewPoint target);
  void CityComboChange();
  void ZoomInExecute();
  void ZoomOutExecute();
  void AddCityExecute();
  void DeleteCityExecute();
  void SaveMapFileAccept(const std::string& fileName);
  void rhoTrackbarChange();
  void speedTrackBarChange();
  void Contents1Click();
  void About1Click();
  void FormMouseWheelUp();
  void FormMouseWheelDown();
  void ToolButton5MouseDown();
  void ToolButton5MouseUp();
  void ToolButton6MouseDown();
  void ToolButton6MouseUp();
  void Timer1Timer();
  // While a map loads: the progress bar, the overview with the new image's
  // rows so far and, when no map was open, the map box with them too.
  void LoadTimerTimer();
  // A tile of the open map arrived (queued from a fetcher's worker): the
  // resting view and the overview are redrawn soon, once for a burst.
  void TileArrived();
  void TileTimerTimer();
  // "Ready", or while the resting view of a tiled map lacks tiles
  // "Loading Tiles", or "Some Tiles Failed" once only failed ones are left.
  std::string RestingStatus() const;
  // Escape during a load: the load ends, nothing else changes.
  void CancelLoadExecute();
  // Escape while tiles are fetched ahead of a motion: those requests are
  // taken back and nothing more is fetched ahead until the view rests; the
  // motion goes on, its frames asking for their own tiles.
  void CancelTilesExecute();
  // Wheel notches over the map box at box pixel (x, y), positive turned up:
  // zooms about that point.
  void MapPaintBoxMouseWheel(int notches, int x, int y);
  // A key pressed while the map panel has the focus; true when it moved the
  // view.
  bool MapPanelKeyDown(int key, Qt::KeyboardModifiers shift);
  // A pinch over the map box (TPinchZoom): the spread since the last step
  // and the fingers' place in box pixels; then its end. Nothing before a map
  // is open.
  void MapPaintBoxPinch(double factor, double x, double y);
  void MapPaintBoxPinchEnd();
  // Files or addresses dropped on the window: the first opens as File >
  // Open would, after the question about unsaved cities; a file through
  // AcceptOpenFile, an address through it too, as on the command line.
  void FormDrop(const QList<QUrl>& urls);

  // --- What the flight and the continuous zoom read and draw.
  int RhoPosition() const override;
  int SpeedPosition() const override;
  bool ZoomFilterChecked() const override;
  TAltitudeRange AltitudeRange() const override;
  // The flight's frames and pumps, each forwarding to the window's own
  // method named beside it in calc/flight/navigationhost.h.
  void ShowFrame(const TViewPoint& view, bool filter) override { PaintViewFast(view, filter); }
  void MoveOverviewFrame(const TViewPoint& view) override { DrawViewFrame(view); }
  void ShowAtRest() override { MapPaintBoxPaint(); }
  void PumpWithStatus(const std::string& status) override { ShowStatus(status); }
  void Pump() override { ProcessMessages(); }
  void SetZoomTimer(bool enabled, int intervalMs) override;
  // The fast renderer onto the map box.
  virtual void PaintViewFast(const TViewPoint& view, bool filter);
  // Moves the red frame on the overview to view.
  virtual void DrawViewFrame(const TViewPoint& view);
  // Pumps pending events once: every event already queued is dispatched.
  virtual void ProcessMessages();
  // Fetching a tiled map's tiles ahead of the frames (TTilePrefetch).
  void FlightLeg(const TZelkmath& path, const TViewPoint& target, int32_t durationMs) override;
  void FlightAt(int32_t elapsedMs) override;
  void FlightLanded() override;
  void ZoomAt(const TViewPoint& view, bool zoomIn) override;
  // The tiles fetched ahead, waiting; 0 without a tiled map.
  size_t TilesAhead() const { return FPrefetch ? FPrefetch->Waiting() : 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  void CreateMenu();
  void CreateTopBar();
  void CreateClientArea();
  void CreateStatusBar();
  // A menu item showing action: its caption, image, shortcut, enabled and
  // checked state follow the action, and choosing it runs the action.
  QAction* AddMenuItem(QMenu* menu, const char* name, QAction* action);
  // Runs a handler under the window's one error guard.
  void Guard(const std::function<void()>& handler);
  // Connects a signal to a handler method, guarded.
  template <class Sender, class Signal>
  void Bind(Sender* sender, Signal signal, void (TMainForm::*handler)());
  // The two branches of OpenMapFileAccept. Each starts the image's load;
  // what follows a successful decode runs in LoadDone.
  void OpenImageBranch(const std::string& fileName);
  void OpenMapFileBranch(const std::string& fileName);
  // What to do once the image at imagePath is loaded: a map file's branch
  // gives its entries, an image's branch none.
  void StartLoad(const std::string& imagePath, bool mapFile, std::vector<std::string> entries);
  // The outcome of a load, on the user-interface thread.
  void LoadDone(TPyramidLoader::TOutcome outcome);
  // Swaps the loaded pyramid in and runs the steps after a successful load;
  // put off while a flight or zoom is running (ApplyLoadedIfDeferred).
  void ApplyLoaded();
  void ApplyLoadedIfDeferred();
  // Ends the load's progress bar and timer.
  void EndLoadDisplay();
  // What the renderers of the map box draw with, for planning tiles ahead.
  TPrefetchBox PrefetchBox() const;
  // Fetches plan's tiles ahead, unless Escape stopped that for this motion.
  void FollowAhead(std::vector<TPlannedTile> plan);
  // The motion has come to rest: Escape's stop is over.
  void MotionRested();
  // Takes back the requests made ahead and lets go of the pyramid's fetcher
  // (a new map, the window closing).
  void DropPrefetch();
  // The number of tiles pending beside the status line, and whether Escape
  // can stop the fetching ahead.
  void ShowTilesPending();
  // The overview and the map box show the open map again (or nothing),
  // after a load that did not complete had shown its rows there.
  void RestorePictures();
  // An address that is no file on this computer: said so, then "Loading
  // Failed".
  // A failed open: the general error box with message, then "Loading Failed".
  void ShowLoadFailed(const std::string& message, const std::string& detail);
  // The pyramid the overview shows: the loading one once its size is known,
  // else the open one.
  const TMipMapMap* OverviewMap() const;
  void OpenMapFileExecute();
  // Asks for the URL (or path) of a tiled map and opens it.
  void OpenLocationExecute();
  void SaveMapFileExecute();
  // Runs the save dialog and saves; false when it was cancelled or the
  // save failed (the error has been shown).
  bool SaveMapFileAs();
  // Before the cities added or deleted since the last save would be lost:
  // asks whether to save first. False: the caller must not go on.
  bool CitiesSavedOrDiscarded();
  void ApplyOverviewAnchors();
  // A double click on a band of the top bar gives it the row's whole width,
  // the other bands shrinking to their minimum.
  void MaximiseBand(QToolBar* band);
  // The flight itself, for callers that keep their own pending target.
  void FlyTo(const TViewPoint& target);
  // A close put off while a flight or zoom ran is carried out once the
  // outermost of them has returned.
  void CloseIfDeferred();
  // Writes the three status panels without pumping: for handlers that must
  // not nest (a drag's moves).
  void WriteStatus(const std::string& text);
  // A move with the left button held on the map box, at box pixel p.
  void DragMap(platform::TPoint p);
  // The platform's drag distance in box pixels.
  int DragThreshold() const;
  // Tells the end-to-end tests the view at rest and where the map box is.
  void ReportReady();

  // The overview panel's layout, shared by its construction and its resizes.
  static constexpr int kOverviewMargin = 16;       // left and top inset of the overview's controls, panel pixels
  static constexpr int kOverviewRightInset = 12;   // right inset of the stretched controls, panel pixels
  static constexpr int kOverviewBoxTop = 48;       // panel pixels
  static constexpr int kOverviewBoxHeight = 153;   // panel pixels, until an image gives its proportions

  // --- State, owned by the window.
  std::unique_ptr<TMipMapMap> FMap;      // the image pyramid; released when the window closes
  std::string FImageFileName;            // image path as accepted or as written in the map file
  platform::TRect FViewFrame;            // frame last drawn on the overview, overview pixels
  TViewPoint FView;                      // the current view, level-0 map pixels
  std::unique_ptr<TFishEye> FFishEye;    // the lens while the right or middle button is held
  platform::TBitmap FFishPicture;        // the lens overlay picture of Fish, picture pixels; loaded at the first middle press
  std::unique_ptr<TCityList> FCities;    // the city list's rules over CityCombo; made with it

  TDialogs& FDialogs;                    // not owned; outlives the window
  char FDecimalSeparator;                // of the user's locale, for every number shown
  bool FClosing = false;                 // a close request has been accepted; running loops end at their next pump
  bool FCloseDeferred = false;           // the close waits for the running loops to return
  TNavigationLoops FLoops;               // the flights and zooms running, nested
  TNavigator FNavigator{*this, FLoops};  // the animated flight
  TZoomLoop FZoomLoop{*this, FLoops};    // the continuous zoom; holds Timer1's state and tag (0 in, 1 out)
  TPinchZoom FPinch{*this, FLoops};      // a pinch on a touchpad or touch screen, while the fingers are down
  // The map being opened, from the open to the swap; outcomes come back as
  // queued calls on the window, dropped if the window is gone.
  TMapLoad FLoad{[this](std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  }};
  TMapInput FInput;  // the wheel's and the arrow keys' rules, and the wheel's state over the map box
  TDragPan FDragPan;                     // the left press on the map box, and the drag it may become
  std::optional<TNavigationLoops::TEntry> FDragEntry;  // while the map is dragged: the drag owns the view
  bool FZoomButtonReleased = false;      // a zoom tool button was just released: its click must not run the action
  std::unique_ptr<TPyramidTileRequests> FTileRequests;  // the open tiled map's cache and fetcher; null for an image
  std::unique_ptr<TTilePrefetch> FPrefetch;             // fetches FTileRequests' tiles ahead of motions; null with it
  bool FPrefetchStopped = false;         // Escape: nothing is fetched ahead until the view rests
  TEndToEndReport FReport;               // to the end-to-end tests, when they ask for it
  TFileDialogState FOpenDialog;          // the open dialog of OpenMapFile
  TFileDialogState FSaveDialog;          // the save dialog of SaveMapFile
  QList<QPixmap> FHotImageList;          // 24 x 24, coloured
  QList<QPixmap> FBWImageList;           // 24 x 24, grey
  QList<QPixmap> FSmallImageList;        // 16 x 16, coloured

  // --- Controls, owned by Qt's parent chain.
  QAction* OpenMapFile = nullptr;
  QAction* ZoomIn = nullptr;
  QAction* ZoomOut = nullptr;
  QAction* AddCity = nullptr;
  QAction* SaveMapFile = nullptr;
  QAction* DeleteCity = nullptr;
  QAction* FileExit = nullptr;
  QAction* ZoomFilter = nullptr;
  QAction* CancelLoad = nullptr;         // Escape while a map loads; in no menu
  QAction* CancelTiles = nullptr;        // Escape while tiles are fetched ahead and no map loads; in no menu
  QAction* OpenLocation = nullptr;       // File > Open Location...: a tiled map's URL
  QAction* Contents1 = nullptr;
  QAction* About1 = nullptr;
  QToolBar* ButtonToolbar = nullptr;
  QList<QToolBar*> FBands;               // the bands of the top bar, left to right
  QToolButton* ToolButton5 = nullptr;
  QToolButton* ToolButton6 = nullptr;
  QLabel* Label1 = nullptr;
  QSlider* rhoTrackbar = nullptr;
  QLabel* Label2 = nullptr;
  QSlider* speedTrackBar = nullptr;
  QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
  QLabel* TilesPending = nullptr;        // "Tiles pending: N" beside the third panel while a tiled map's tiles load
  QSplitter* MainSplitter = nullptr;
  QFrame* MapPanel = nullptr;
  TPaintBoxWidget* MapPaintBox = nullptr;
  QFrame* OverviewPanel = nullptr;
  QComboBox* CityCombo = nullptr;
  TPaintBoxWidget* OverviewPaintBox = nullptr;
  QTimer* Timer1 = nullptr;
  QProgressBar* LoadProgress = nullptr;  // beside the third status panel while a map loads; share of rows decoded in thousandths
  QTimer* LoadTimer = nullptr;           // refreshes the load's progress and pictures, 100 ms
  QTimer* TileTimer = nullptr;           // redraws once for a burst of tiles arriving, 40 ms, single shot
};
