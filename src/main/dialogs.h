#pragma once
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QWidget;

// The state one file dialog keeps between uses: it opens with the file name
// and the filter last chosen in it.
struct TFileDialogState {
  QStringList Filters;     // shown texts with their patterns, in order
  QString DefaultSuffix;   // appended to a name typed without an extension
  QString FileName;        // last accepted file name, empty before the first
  QString SelectedFilter;  // last chosen filter, empty: the first
};

// Sets dialog up for state: its filters, shown with exactly their texts,
// each matching what its text promises ("All Files (*.*)" lists files without
// an extension too), the default extension, and the name and filter last
// chosen. A save dialog asks before it replaces a file.
void ConfigureFileDialog(QFileDialog& dialog, const TFileDialogState& state, QFileDialog::AcceptMode mode);

// Every modal question the window asks the user goes through here, so the
// window tests can answer them from a script instead of a person. The
// default implementation shows the real Qt dialogs.
class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // A modal message box with an error icon and one OK button; informative,
  // when not empty, is shown below the text in a smaller font.
  virtual void ShowError(QWidget* parent, const QString& title, const QString& text,
                         const QString& informative = QString());
  // The same with a warning icon: something the person should know about
  // what was done all the same.
  virtual void ShowWarning(QWidget* parent, const QString& title, const QString& text);

  // The open and save dialogs: the accepted file name, or an empty string
  // when the user cancelled. On acceptance state remembers name and filter.
  virtual QString OpenFileName(QWidget* parent, TFileDialogState& state);
  virtual QString SaveFileName(QWidget* parent, TFileDialogState& state);

  // A modal text prompt with OK and Cancel; false when cancelled or closed.
  virtual bool InputText(QWidget* parent, const QString& title, const QString& prompt, int maxLength,
                         QString& text);

  // The answer to "save before the change is lost?".
  enum class TSaveAnswer { Save, Discard, Cancel };
  // A modal question with Save (default), Discard and Cancel; closing it
  // without a choice cancels.
  virtual TSaveAnswer AskSaveChanges(QWidget* parent, const QString& title, const QString& text);

  // Hands a document to the desktop to open, without waiting; done(false)
  // when the desktop could start no program for it (xdg-open missing or
  // failing), done(true) once it did. done runs on the user-interface thread
  // while context lives, later or at once.
  virtual void OpenDocument(QObject* context, const QString& path, std::function<void(bool)> done);

  // Asks the desktop, without waiting for it, which application opens files
  // of mimeType; done gets its desktop entry, or an empty string when there
  // is none or the desktop cannot say. done runs on the user-interface
  // thread, later or at once.
  virtual void QueryDefaultApplication(QObject* context, const QString& mimeType, std::function<void(QString)> done);

  // Shows a dialog modally until the user closes it.
  virtual void ShowModal(QDialog& dialog);

  // The real dialogs, for the program.
  static TDialogs& Standard();
};
