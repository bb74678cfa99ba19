#include "main/errorguard.h"

#include <exception>

#include "main/dialogs.h"
#include "platform/errors.h"

QString ErrorBoxText(const std::string& message) {
  QString text = QString::fromStdString(message);
  if (!text.isEmpty() && text.back() > QLatin1Char('.')) text += QLatin1Char('.');
  return text;
}

void RunGuarded(TDialogs& dialogs, QWidget* parent, const std::function<void()>& handler) {
  QString text, detail;
  try {
    handler();
    return;
  } catch (const platform::EGliskoError& error) {
    text = ErrorBoxText(error.what());
    detail = QString::fromStdString(error.Detail());
  } catch (const std::exception& error) {
    text = ErrorBoxText(error.what());
  } catch (...) {
    text = ErrorBoxText("Unknown error");
  }
  // Shown outside the catch block: the box runs its own event loop, and a
  // nested handler failing there must not meet an exception still in flight.
  dialogs.ShowError(parent, QString::fromLatin1(kApplicationTitle), text, detail);
}
