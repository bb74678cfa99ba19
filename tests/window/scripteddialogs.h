#pragma once
#include <QDialog>
#include <QList>
#include <QMap>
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
    QString Informative = {};
  };

  QList<TMessage> Errors;      // every error box shown, in order
  QList<TMessage> Warnings;    // every warning box shown, in order
  QStringList OpenAnswers;     // taken one by one; none left: cancelled
  QStringList SaveAnswers;     // taken one by one; none left: cancelled
  int OpenCalls = 0;
  int SaveCalls = 0;
  TFileDialogState LastOpenState;  // the open dialog as it was last shown
  TFileDialogState LastSaveState;  // the save dialog as it was last shown
  QStringList Documents;       // every document handed to the desktop
  bool DocumentsOpen = true;   // whether the desktop starts a program for them
  QMap<QString, QString> DefaultApplications = {  // desktop entry by MIME type; none: no program
      {QStringLiteral("application/vnd.ms-htmlhelp"), QStringLiteral("xchm.desktop")}};
  QStringList Queries;         // every MIME type asked about
  int ModalCount = 0;
  std::function<void(QDialog&)> OnModal;  // looks at a modal dialog instead of running it
  struct TInput {
    QString Title;
    QString Prompt;
    int MaxLength = 0;
    QString StartText;
  };
  QList<TInput> Inputs;        // every text prompt shown, in order
  QStringList InputAnswers;    // taken one by one; none left: cancelled
  QList<TMessage> SaveQuestions;  // every "save first?" question, in order
  QList<TSaveAnswer> SaveQuestionAnswers;  // taken one by one; none left: cancelled

  void ShowError(QWidget*, const QString& title, const QString& text, const QString& informative) override {
    Errors.append({title, text, informative});
  }

  void ShowWarning(QWidget*, const QString& title, const QString& text) override { Warnings.append({title, text, {}}); }

  QString OpenFileName(QWidget*, TFileDialogState& state) override {
    ++OpenCalls;
    LastOpenState = state;
    if (OpenAnswers.isEmpty()) return {};
    state.FileName = OpenAnswers.takeFirst();
    return state.FileName;
  }

  QString SaveFileName(QWidget*, TFileDialogState& state) override {
    ++SaveCalls;
    LastSaveState = state;
    if (SaveAnswers.isEmpty()) return {};
    state.FileName = SaveAnswers.takeFirst();
    return state.FileName;
  }

  bool InputText(QWidget*, const QString& title, const QString& prompt, int maxLength, QString& text) override {
    Inputs.append({title, prompt, maxLength, text});
    if (InputAnswers.isEmpty()) return false;
    text = InputAnswers.takeFirst();
    return true;
  }

  TSaveAnswer AskSaveChanges(QWidget*, const QString& title, const QString& text) override {
    SaveQuestions.append({title, text});
    return SaveQuestionAnswers.isEmpty() ? TSaveAnswer::Cancel : SaveQuestionAnswers.takeFirst();
  }

  void OpenDocument(QObject*, const QString& path, std::function<void(bool)> done) override {
    Documents.append(path);
    done(DocumentsOpen);
  }

  void QueryDefaultApplication(QObject*, const QString& mimeType, std::function<void(QString)> done) override {
    Queries.append(mimeType);
    done(DefaultApplications.value(mimeType));
  }

  void ShowModal(QDialog& dialog) override {
    ++ModalCount;
    if (OnModal) OnModal(dialog);
  }
};
