#include "main/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <memory>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Qt reads a filter's patterns from its last parentheses and shows the whole
// text. Each shown text gets a second pair holding the patterns it means,
// which the dialog hides: "*.*" means every file, and "; " separates
// patterns in a shown text where Qt wants a blank.
QString QtNameFilter(const QString& shown) {
  static const QRegularExpression shownPatterns(QStringLiteral("\\(([^()]*)\\)\\s*$"));
  const QRegularExpressionMatch match = shownPatterns.match(shown);
  if (!match.hasMatch()) return shown;
  QStringList patterns = match.captured(1).split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
  for (QString& pattern : patterns)
    if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
  return shown + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString RunFileDialog(QWidget* parent, TFileDialogState& state, QFileDialog::AcceptMode mode) {
  QFileDialog dialog(parent);
  ConfigureFileDialog(dialog, state, mode);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  state.FileName = files.first();
  const qsizetype filter = dialog.nameFilters().indexOf(dialog.selectedNameFilter());
  if (filter >= 0 && filter < state.Filters.size()) state.SelectedFilter = state.Filters[filter];
  return state.FileName;
}

}  // namespace

void ConfigureFileDialog(QFileDialog& dialog, const TFileDialogState& state, QFileDialog::AcceptMode mode) {
  dialog.setAcceptMode(mode);
  // The open dialog takes names of files that do not exist: opening one
  // fails with the program's own message.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  QStringList filters;
  for (const QString& shown : state.Filters) filters.append(QtNameFilter(shown));
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(state.DefaultSuffix);
  if (!state.SelectedFilter.isEmpty()) dialog.selectNameFilter(QtNameFilter(state.SelectedFilter));
  if (!state.FileName.isEmpty()) dialog.selectFile(state.FileName);
}

void TDialogs::ShowError(QWidget* parent, const QString& title, const QString& text, const QString& informative) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
  // Plain text: a file name is never taken for markup.
  box.setTextFormat(Qt::PlainText);
  if (!informative.isEmpty()) box.setInformativeText(informative);
  box.exec();
}

void TDialogs::ShowWarning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QString TDialogs::OpenFileName(QWidget* parent, TFileDialogState& state) {
  return RunFileDialog(parent, state, QFileDialog::AcceptOpen);
}

QString TDialogs::SaveFileName(QWidget* parent, TFileDialogState& state) {
  return RunFileDialog(parent, state, QFileDialog::AcceptSave);
}

bool TDialogs::InputText(QWidget* parent, const QString& title, const QString& prompt, int maxLength,
                         QString& text) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(prompt);
  dialog.setTextValue(text);
  if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setMaxLength(maxLength);
  if (dialog.exec() != QDialog::Accepted) return false;
  text = dialog.textValue();
  return true;
}

TDialogs::TSaveAnswer TDialogs::AskSaveChanges(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                  parent);
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      return TSaveAnswer::Save;
    case QMessageBox::Discard:
      return TSaveAnswer::Discard;
    default:
      return TSaveAnswer::Cancel;
  }
}

void TDialogs::OpenDocument(QObject* context, const QString& path, std::function<void(bool)> done) {
  // xdg-open says only on its exit status that nothing could open the file
  // (no browser installed, say); on some desktops it waits for the program
  // it started. It has no parent, so that closing Glisko does not kill it
  // (and with it that program); it goes once it has ended.
  auto* process = new QProcess;
  QPointer<QObject> alive(context);
  auto finish = [process, alive, done, answered = std::make_shared<bool>(false)](bool opened) {
    if (*answered) return;
    *answered = true;
    process->deleteLater();
    if (alive) done(opened);
  };
  QObject::connect(process, &QProcess::finished, process, [finish](int code, QProcess::ExitStatus status) {
    finish(status == QProcess::NormalExit && code == 0);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) finish(false);
  });
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->start(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(path).toString()});
}

void TDialogs::QueryDefaultApplication(QObject* context, const QString& mimeType, std::function<void(QString)> done) {
  // xdg-mime is a shell script: run without waiting for it, and given up on
  // after a few seconds.
  auto* process = new QProcess(context);
  auto finish = [process, done, answered = std::make_shared<bool>(false)](const QString& answer) {
    if (*answered) return;
    *answered = true;
    process->deleteLater();
    done(answer);
  };
  QObject::connect(process, &QProcess::finished, context, [process, finish](int code, QProcess::ExitStatus status) {
    const bool ok = status == QProcess::NormalExit && code == 0;
    finish(ok ? QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed() : QString());
  });
  QObject::connect(process, &QProcess::errorOccurred, context, [finish](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) finish(QString());
  });
  QTimer::singleShot(5000, process, [process, finish] {
    process->kill();
    finish(QString());
  });
  process->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
}

void TDialogs::ShowModal(QDialog& dialog) { dialog.exec(); }

TDialogs& TDialogs::Standard() {
  static TDialogs dialogs;
  return dialogs;
}
