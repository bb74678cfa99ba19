#pragma once
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "main/dialogs.h"

// Answers the window's modal questions from a script and records what was
// asked, so a test can run the window without a person.
class TScriptedDialogs : public TDialogs {
 public:
  struct TMessage {
    QString Title;
    QString Text;
  };

  QList<TMessage> Errors;      // every error box shown, in order
  QStringList OpenAnswers;     // taken one by one; none left: cancelled
  QStringList SaveAnswers;     // taken one by one; none left: cancelled
  int OpenCalls = 0;
  int SaveCalls = 0;
  QStringList Documents;       // every document handed to the desktop
  int ModalCount = 0;
  std::function<void(QDialog&)> OnModal;  // looks at a modal dialog instead of running it

  void ShowError(QWidget*, const QString& title, const QString& text) override { Errors.append({title, text}); }

  QString OpenFileName(QWidget*, TFileDialogState& state) override {
    ++OpenCalls;
    if (OpenAnswers.isEmpty()) return {};
    state.FileName = OpenAnswers.takeFirst();
    return state.FileName;
  }

  QString SaveFileName(QWidget*, TFileDialogState& state) override {
    ++SaveCalls;
    if (SaveAnswers.isEmpty()) return {};
    state.FileName = SaveAnswers.takeFirst();
    return state.FileName;
  }

  bool InputText(QWidget*, const QString&, const QString&, int, QString&) override { return false; }

  void OpenDocument(const QString& path) override { Documents.append(path); }

  void ShowModal(QDialog& dialog) override {
    ++ModalCount;
    if (OnModal) OnModal(dialog);
  }
};
