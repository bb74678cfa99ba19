#include "main/mainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "about/aboutbox.h"
#include "calc/decode/imageformats.h"
#include "calc/map/city.h"
#include "calc/draw/fisheye.h"
#include "calc/map/mapfile.h"
#include "calc/view/viewmath.h"
#include "calc/tiles/tilelocation.h"
#include "calc/tiles/tilesourceopen.h"
#include "main/keptpyramids.h"
#include "main/citylist.h"
#include "main/errorguard.h"
#include "main/filenamebytes.h"
#include "main/icons.h"
#include "main/paintboxwidget.h"
#include "platform/errors.h"
#include "platform/fpu.h"
#include "platform/messagename.h"
#include "platform/numformat.h"
#include "platform/filepath.h"
#include "assets.h"

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

// A chosen file's absolute name, its bytes kept; its folder becomes the
// current one, as the desktop's file dialogs do.
std::string EnterFolderOf(const std::string& fileName) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(fs::path(fileName), error);
  if (error) path = fileName;
  path = path.lexically_normal();
  // A folder that cannot be entered leaves the current one: opening or
  // saving then fails with its own message.
  fs::current_path(path.parent_path(), error);
  return path.string();
}

}  // namespace

TMainForm::~TMainForm() = default;

char TMainForm::DefaultDecimalSeparator() { return platform::LocaleDecimalSeparator(); }

void TMainForm::Guard(const std::function<void()>& handler) { RunGuarded(FDialogs, this, handler); }

// --- Events that reach the window's handlers.

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!FClosing && !CitiesSavedOrDiscarded()) {
    event->ignore();
    return;
  }
  // A close ends a drag or a pinch; their ends would come to a closed window.
  FDragPan.Release();
  FDragEntry.reset();
  FPinch.Abandon();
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

static_assert(TMapInput::NotchDelta == QWheelEvent::DefaultDeltasPerStep);

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  event->acceptProposedAction();
  // Opened once the drop has ended: the question about unsaved cities is a
  // modal dialog, which must not run inside the drag of another program.
  QMetaObject::invokeMethod(this, [this, urls] { Guard([this, &urls] { FormDrop(urls); }); }, Qt::QueuedConnection);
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
          const int notches = FInput.WheelNotches(delta);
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

int TMainForm::CityCount() const { return FCities->Count(); }

std::string TMainForm::CityEntry(int index) const { return FCities->Entry(index); }

int TMainForm::AddCityEntry(const std::string& entry) { return FCities->Insert(entry); }

namespace {

// The tiles of every tiled map the window opens share one bounded cache.
std::shared_ptr<TTileCache> WindowTileCache() {
  static const auto cache = std::make_shared<TTileCache>(TTileCache::DefaultLimit());
  return cache;
}

// How the window's tiled maps are fetched: kept on disc (main/keptpyramids.h
// says where and within what limit).
TTileFetcherOptions WindowFetcherOptions() {
  TTileFetcherOptions options;
  options.Disc = KeptTiles();
  return options;
}

}  // namespace

// --- Handlers.

void TMainForm::FormCreate() {
  if (!MakeRowSource) {
    MakeRowSource = [](const std::string& path) { return ImageRowSource(path); };
  }
  FMap = std::make_unique<TMipMapMap>();
  FView = TViewPoint{0, 0, 300};
}

void TMainForm::FormClose() {
  FClosing = true;
  // No tile may be reported to a window that is going.
  if (FMap && FMap->Tiled()) FMap->Tiled()->SetArrived(nullptr);
  DropPrefetch();
  // A load in progress ends here; its pyramid goes as soon as the loading
  // thread lets go of it.
  FLoad.Cancel();
  EndLoadDisplay();
  FFishEye.reset();
  FMap.reset();
}

void TMainForm::EnableMapActions() {
  for (QAction* action : {ZoomIn, ZoomOut, AddCity, DeleteCity, ZoomFilter, OpenMapFile, SaveMapFile})
    action->setEnabled(true);
}

void TMainForm::ShowStatus(const std::string& text) {
  // At rest a tiled map is ready only when every tile of the view is there.
  const std::string shown = text == "Ready" ? RestingStatus() : text;
  WriteStatus(shown);
  if (shown == "Ready") ReportReady();
  ProcessMessages();
}

void TMainForm::WriteStatus(const std::string& text) {
  auto n = [this](double v) { return Text(platform::FormatStatusNumber(v, FDecimalSeparator)); };
  StatusPanels[0]->setText(QStringLiteral("Position: ") + n(FView.X) + QStringLiteral(" : ") + n(FView.Y));
  StatusPanels[1]->setText(QStringLiteral("Altitude: ") + n(FView.Altitude));
  StatusPanels[2]->setText(Text(text));
  ShowTilesPending();
}

void TMainForm::ProcessMessages() { QCoreApplication::processEvents(); }

void TMainForm::ReportReady() {
  if (!FReport.Active()) return;
  const QPoint origin = MapPaintBox->mapToGlobal(QPoint(0, 0));
  FReport.Ready(FView, origin.x(), origin.y(), MapPaintBox->width(), MapPaintBox->height());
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
    FInput.EndWheelFlight();
    FDragEntry.emplace(FLoops);
  } else if (!FDragEntry->Current()) {
    // A newer flight (the wheel, a city) has taken the view over.
    FDragPan.Release();
    FDragEntry.reset();
    return;
  }
  // Drawn as a flight's frames are; the release draws it filtered.
  FView = *view;
  if (FMap && FMap->Tiled()) FollowAhead(PlanAroundView(FMap->Tiled()->Source(), FView, PrefetchBox(), TMotionAround::Drag));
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
    MotionRested();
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
    // The design's filters keep their places; the first stays the one
    // chosen at first.
    QString images;
    for (const std::string& ext : ImageExtensions()) {
      images += (images.isEmpty() ? QStringLiteral("*") : QStringLiteral(" *")) + Text(ext);
    }
    FOpenDialog.Filters = {QStringLiteral("Text Files (*.txt)"), QStringLiteral("Jpeg Files (*.jpg; *.jpeg)"),
                           QStringLiteral("Images (") + images + QStringLiteral(")"),
                           QStringLiteral("Tiled Maps (*.dzi info.json)"),
                           QStringLiteral("All Maps (*.txt ") + images + QStringLiteral(" *.dzi info.json)"),
                           QStringLiteral("All Files (*.*)")};
    FOpenDialog.DefaultSuffix = QStringLiteral("txt");
  }
  const QString fileName = FDialogs.OpenFileName(this, FOpenDialog);
  if (!fileName.isEmpty()) AcceptOpenFile(FileNameBytes(fileName));
}

void TMainForm::OpenLocationExecute() {
  if (!CitiesSavedOrDiscarded()) return;
  QString address;
  if (!FDialogs.InputText(this, QStringLiteral("Open Location"),
                          QStringLiteral("Address of a Deep Zoom (.dzi) or IIIF (info.json) map:"), 4096, address)) {
    return;
  }
  address = address.trimmed();
  if (!address.isEmpty()) AcceptOpenFile(address.toStdString());
}

void TMainForm::FormDrop(const QList<QUrl>& urls) {
  const QUrl& url = urls.first();
  if (!CitiesSavedOrDiscarded()) return;
  // An address opens as the command line's does: http and https as tiled
  // maps, any other scheme refused with a message naming it.
  AcceptOpenFile(url.isLocalFile() ? FileNameBytes(url.toLocalFile()) : url.toEncoded().toStdString());
}

void TMainForm::AcceptOpenFile(const std::string& fileName) {
  // An address names no folder to enter.
  if (IsAddress(fileName)) {
    Guard([this, fileName] { OpenMapFileAccept(fileName); });
    return;
  }
  // A relative image path in a map file is then found beside the map file.
  const std::string path = EnterFolderOf(fileName);
  FOpenDialog.FileName = QFile::decodeName(QByteArray::fromStdString(path));
  Guard([this, path] { OpenMapFileAccept(path); });
}

void TMainForm::ShowSettingsWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  QString text;
  for (const std::string& warning : warnings) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + Text(warning);
  FDialogs.ShowError(this, QString::fromLatin1(kApplicationTitle), text);
}

void TMainForm::OpenMapFileAccept(const std::string& fileName) {
  // A second open ends the load still running: the newest choice wins.
  if (FLoad.Cancel()) {
    EndLoadDisplay();
    RestorePictures();
  }
  // The tiles the open map still waits for are no longer wanted.
  if (FPrefetch) FPrefetch->Stop();
  if (FMap && FMap->Tiled()) FMap->Tiled()->Fetcher().CancelAll();
  ShowStatus("Loading File");
  QCoreApplication::processEvents();
  // A close request pumped just now has released the pyramid: nothing is
  // left to load into. A newer open pumped just now has taken over.
  if (FClosing || Loading()) return;
  std::string failure, detail;
  try {
    if (IsTiledName(fileName)) {
      StartLoad(fileName, false, {});
      return;
    }
    // Extensions in any case: CITY.JPG is what cameras and scanners write.
    switch (OpenKindFor(fileName)) {
      case TOpenKind::Image:
        OpenImageBranch(fileName);
        break;
      case TOpenKind::MapFile:
        OpenMapFileBranch(fileName);
        break;
      case TOpenKind::Unsupported: {
        // Said, rather than leaving "Loading File" up as if work went on.
        const std::string ext = platform::ExtractFileExt(fileName);
        FDialogs.ShowError(this, QStringLiteral("Error"),
                           QStringLiteral("Cannot open files of type ") + Text(ext.empty() ? "(none)" : ext));
        ShowStatus("Loading Failed");
        return;
      }
    }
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
  if (!IsTiledName(map.ImagePath) && !platform::FileExists(map.ImagePath)) {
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
  TMapLoad::TOpening opening{imagePath, mapFile, std::move(entries), !FMap->IsEmpty()};
  TPyramidLoader::TDone done = [this](TPyramidLoader::TOutcome outcome) {
    Guard([this, &outcome] { LoadDone(std::move(outcome)); });
  };
  if (IsTiledName(imagePath)) {
    FLoad.StartTiled(std::move(opening), WindowTileCache(), WindowFetcherOptions(), std::move(done));
  } else {
    FLoad.StartImage(std::move(opening), MakeRowSource(imagePath), std::move(done));
  }
  LoadProgress->setValue(0);
  LoadProgress->show();
  LoadTimer->start();
  CancelLoad->setEnabled(true);
  ShowTilesPending();
}

void TMainForm::LoadDone(TPyramidLoader::TOutcome outcome) {
  if (!outcome.Map) {
    EndLoadDisplay();
    RestorePictures();
    ShowLoadFailed(outcome.Error, outcome.ErrorDetail);
    return;
  }
  FLoad.Hold(std::move(outcome.Map), std::move(outcome.Warning));
  // Never inside a flight's or zoom's frame: the pyramid they draw from is
  // swapped once the outermost of them has returned.
  if (FLoops.Busy() > 0) return;
  ApplyLoaded();
}

void TMainForm::ApplyLoadedIfDeferred() {
  if (!FLoad.SwapPending() || FLoops.Busy() > 0) return;
  // Queued: the handler that ran the loop is still on the stack.
  QMetaObject::invokeMethod(this, [this] { Guard([this] { ApplyLoaded(); }); }, Qt::QueuedConnection);
}

void TMainForm::ApplyLoaded() {
  if (!FLoad.SwapPending() || FLoops.Busy() > 0 || FClosing) return;
  EndLoadDisplay();
  // The requests made ahead belong to the old pyramid's fetcher.
  DropPrefetch();
  const TMapLoad::TOpening opening = FLoad.SwapInto(*FMap);
  if (const auto& tiled = FMap->Tiled()) {
    tiled->SetArrived([this](const TTileKey&, bool) {
      QMetaObject::invokeMethod(this, [this] { TileArrived(); }, Qt::QueuedConnection);
    });
    FTileRequests = std::make_unique<TPyramidTileRequests>(*tiled);
    FPrefetch = std::make_unique<TTilePrefetch>(*FTileRequests);
  }
  FImageFileName = opening.ImageFileName;
  // An image's branch has no entries: its list is empty.
  FCities->Replace(opening.Entries);
  EnableMapActions();
  MapPaintBoxPaint();
  ShowStatus("Ready");
  OverviewPanelResize();
  // Once, after the map is up: it shows as far as the file goes.
  const std::string warning = FLoad.TakeWarning();
  if (!warning.empty()) FDialogs.ShowWarning(this, QString::fromLatin1(kApplicationTitle), Text(warning));
}

void TMainForm::CancelLoadExecute() {
  if (!FLoad.Cancel()) return;
  EndLoadDisplay();
  RestorePictures();
  FReport.Cancelled();
  ShowStatus("Loading Cancelled");
}

void TMainForm::EndLoadDisplay() {
  if (LoadTimer) LoadTimer->stop();
  if (LoadProgress) LoadProgress->hide();
  if (CancelLoad) CancelLoad->setEnabled(false);
}

void TMainForm::RestorePictures() {
  if (!FLoad.Opening().HadMap) MapPaintBox->FillBackground();
  if (!FMap || FMap->IsEmpty()) {
    OverviewPaintBox->resize(OverviewPaintBox->width(), kOverviewBoxHeight);
    OverviewPaintBox->FillBackground();
  }
  FLoad.Forget();
  OverviewPanelResize();
}

void TMainForm::ShowLoadFailed(const std::string& message, const std::string& detail) {
  FDialogs.ShowError(this, QString::fromLatin1(kApplicationTitle), ErrorBoxText(message), Text(detail));
  ShowStatus("Loading Failed");
}

void TMainForm::LoadTimerTimer() {
  LoadProgress->setValue(static_cast<int>(FLoad.Progress() * 1000));
  const TMipMapMap* partial = FLoad.Partial();
  FReport.Loading(LoadProgress->value(), partial ? partial->RowsReady(0) : 0);
  if (!partial) return;
  // The overview takes the new image's proportions as soon as its size is
  // known, and shows its rows as they come; the repaint wipes any frame.
  FViewFrame = platform::TRect{-1, -1, -1, -1};
  OverviewPanelResize();
  if (!FLoad.Opening().HadMap) partial->PaintView(MapPaintBox->Box(), FView);
}

void TMainForm::TileArrived() {
  if (FPrefetch) FPrefetch->TileSettled();
  ShowTilesPending();
  if (!TileTimer->isActive()) TileTimer->start();
}

TPrefetchBox TMainForm::PrefetchBox() const {
  return TPrefetchBox{MapPaintBox->Box().Width(), MapPaintBox->Box().Height(), ZoomFilterChecked()};
}

void TMainForm::FollowAhead(std::vector<TPlannedTile> plan) {
  if (!FPrefetch || FPrefetchStopped || FClosing) return;
  FPrefetch->Follow(std::move(plan));
  ShowTilesPending();
}

void TMainForm::FlightLeg(const TZelkmath& path, const TViewPoint& target, int32_t durationMs) {
  if (!FPrefetch || FPrefetchStopped || !FMap || !FMap->Tiled()) return;
  FollowAhead(PlanFlightTiles(FMap->Tiled()->Source(), path, target, durationMs, PrefetchBox()));
}

void TMainForm::FlightAt(int32_t elapsedMs) {
  if (FPrefetch) FPrefetch->Advance(elapsedMs);
}

void TMainForm::FlightLanded() { MotionRested(); }

void TMainForm::ZoomAt(const TViewPoint& view, bool zoomIn) {
  if (!FPrefetch || FPrefetchStopped || !FMap || !FMap->Tiled()) return;
  FollowAhead(PlanAroundView(FMap->Tiled()->Source(), view, PrefetchBox(),
                             zoomIn ? TMotionAround::ZoomIn : TMotionAround::ZoomOut));
}

void TMainForm::MotionRested() {
  // A held zoom's or a drag's ring stays wanted; drawing asks first again.
  if (FPrefetch) FPrefetch->Land();
  FPrefetchStopped = false;
  ShowTilesPending();
}

void TMainForm::CancelTilesExecute() {
  if (!FPrefetch) return;
  FPrefetch->Stop();
  FPrefetchStopped = true;
  ShowTilesPending();
}

void TMainForm::DropPrefetch() {
  if (FPrefetch) FPrefetch->Stop();
  FPrefetch.reset();
  FTileRequests.reset();
  FPrefetchStopped = false;
  ShowTilesPending();
}

void TMainForm::ShowTilesPending() {
  if (!TilesPending) return;
  const size_t pending = FMap && FMap->Tiled() ? FMap->Tiled()->Fetcher().Pending() : 0;
  if (pending > 0) {
    TilesPending->setText(QStringLiteral("Tiles pending: %1").arg(pending));
    TilesPending->show();
  } else {
    TilesPending->hide();
  }
  // One Escape at a time: a load's cancel comes first.
  CancelTiles->setEnabled(TilesAhead() > 0 && !CancelLoad->isEnabled());
}

void TMainForm::TileTimerTimer() {
  // A flight or zoom draws every frame anyway, and the lens shows its own
  // snapshot: only the map at rest is redrawn.
  if (FClosing || !FMap || !FMap->Tiled() || FLoops.Busy() > 0 || FFishEye || Loading()) return;
  MapPaintBoxPaint();
  OverviewPaintBoxPaint();
  const QString shown = StatusPanels[2]->text();
  if (shown != QLatin1String("Loading Tiles") && shown != QLatin1String("Some Tiles Failed")) return;
  const std::string status = RestingStatus();
  WriteStatus(status);
  if (status == "Ready") ReportReady();
}

std::string TMainForm::RestingStatus() const {
  if (!FMap || !FMap->Tiled()) return "Ready";
  const TComposeResult missing = FMap->TilesMissing(FView, MapPaintBox->Box().Width(), MapPaintBox->Box().Height(),
                                                    OverviewPaintBox->Box().Width(), OverviewPaintBox->Box().Height());
  if (missing.Complete()) return "Ready";
  return missing.Failed == missing.Missing ? "Some Tiles Failed" : "Loading Tiles";
}

const TMipMapMap* TMainForm::OverviewMap() const {
  if (const TMipMapMap* partial = FLoad.Partial()) return partial;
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
  FInput.EndWheelFlight();
  FlyTo(target);
}

void TMainForm::FlyTo(const TViewPoint& target) {
  FNavigator.NavigateTo(target);
  // Handed to a running flight, the wheel's target stays pending; once no
  // flight owns the view, notches start from the view again.
  if (!FNavigator.RunningTarget()) FInput.EndWheelFlight();
  CloseIfDeferred();
  ApplyLoadedIfDeferred();
}

void TMainForm::CityComboChange() {
  const int index = FCities->Selected();
  if (index < 0) return;
  NavigateTo(ParseCityLine(CityEntry(index)).View());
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
  FCities->Add(entry);
}

void TMainForm::DeleteCityExecute() { FCities->DeleteSelected(); }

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
  const std::string path = EnterFolderOf(FileNameBytes(fileName));
  FSaveDialog.FileName = QFile::decodeName(QByteArray::fromStdString(path));
  bool saved = false;
  Guard([this, &path, &saved] {
    SaveMapFileAccept(path);
    saved = true;
  });
  return saved;
}

void TMainForm::SaveMapFileAccept(const std::string& fileName) {
  WriteMapFile(fileName, FImageFileName, FCities->Entries());
  FCities->MarkSaved();
}

bool TMainForm::CitiesSavedOrDiscarded() {
  if (!FCities->Changed()) return true;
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
  const std::string folder = QCoreApplication::applicationDirPath().toStdString();
  const QString chm = Text(platform::FindProgramFile(folder, "glisko.chm"));
  const QString pages = Text(platform::FindProgramFile(folder, "help/index.html"));
  if (chm.isEmpty() && pages.isEmpty()) {
    FDialogs.ShowError(this, QStringLiteral("Error"), QStringLiteral("Help file \"glisko.chm\" not found!"));
    return;
  }
  // Said where the pages are, so the person can open them by hand.
  auto notOpened = [this, chm, pages] {
    FDialogs.ShowError(this, QStringLiteral("Error"),
                       pages.isEmpty() ? QStringLiteral("No program could open the help file ") + chm + QStringLiteral(".")
                                       : QStringLiteral("No program could open the help. Its pages are in ") + pages +
                                             QStringLiteral(": open that file in a web browser."));
  };
  auto openPages = [this, pages, notOpened] {
    if (pages.isEmpty()) return notOpened();
    FDialogs.OpenDocument(this, pages, [this, notOpened](bool opened) {
      if (!opened) Guard(notOpened);
    });
  };
  // A build without the help compiler has the pages alone.
  if (chm.isEmpty()) return openPages();
  // Most Linux desktops have no program for compiled help: the same pages in
  // the browser then.
  FDialogs.QueryDefaultApplication(this, QStringLiteral("application/vnd.ms-htmlhelp"), [this, chm, openPages](const QString& reader) {
    Guard([&] {
      if (reader.isEmpty()) return openPages();
      FDialogs.OpenDocument(this, chm, [this, openPages](bool opened) {
        if (!opened) Guard(openPages);
      });
    });
  });
}

void TMainForm::About1Click() {
  TAboutBox box(this, windowTitle(), ProgramPicture(64));
  FDialogs.ShowModal(box);
}

void TMainForm::FormMouseWheelUp() { ZoomIn->trigger(); }

void TMainForm::FormMouseWheelDown() { ZoomOut->trigger(); }

void TMainForm::MapPaintBoxPinch(double factor, double x, double y) {
  // A map action like the wheel: nothing before a map is open.
  if (!ZoomIn->isEnabled() || FClosing) return;
  // Notches after the pinch start from its view.
  FInput.EndWheelFlight();
  FPinch.Update(factor, x, y, MapPaintBox->Box().Width(), MapPaintBox->Box().Height());
}

void TMainForm::MapPaintBoxPinchEnd() {
  FPinch.End();
  CloseIfDeferred();
  ApplyLoadedIfDeferred();
}

void TMainForm::ToolButton5MouseDown() { FZoomLoop.Press(TZoomLoop::ZoomInTag); }

void TMainForm::ToolButton5MouseUp() {
  // The button runs its action right after this release, in the same event;
  // the flag is gone by the next one, also when the release is elsewhere and
  // no click follows.
  FZoomButtonReleased = true;
  QTimer::singleShot(0, this, [this] { FZoomButtonReleased = false; });
  FZoomLoop.Release();
  MotionRested();
}

void TMainForm::ToolButton6MouseDown() { FZoomLoop.Press(TZoomLoop::ZoomOutTag); }

void TMainForm::ToolButton6MouseUp() { ToolButton5MouseUp(); }

void TMainForm::Timer1Timer() {
  FInput.EndWheelFlight();
  FZoomLoop.Tick();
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
  FlyTo(FInput.WheelTarget(FView, notches, platform::TPoint{x, y}, w, h, range));
}

bool TMainForm::MapPanelKeyDown(int key, Qt::KeyboardModifiers shift) {
  // Combinations with these keys belong to the shortcuts.
  if (shift & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const int w = MapPaintBox->Box().Width(), h = MapPaintBox->Box().Height();
  const auto pan = [&](int dx, int dy) {
    NavigateTo(TMapInput::PanTarget(FView, FNavigator.RunningTarget(), dx, dy, w, h));
  };
  switch (key) {
    case Qt::Key_Left:
      pan(-1, 0);
      return true;
    case Qt::Key_Right:
      pan(1, 0);
      return true;
    case Qt::Key_Up:
      pan(0, -1);
      return true;
    case Qt::Key_Down:
      pan(0, 1);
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

void TMainForm::SetZoomTimer(bool enabled, int intervalMs) {
  Timer1->setInterval(intervalMs);
  // start() re-arms a running timer with the new interval.
  if (enabled)
    Timer1->start();
  else
    Timer1->stop();
}
