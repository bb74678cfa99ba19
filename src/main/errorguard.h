#pragma once
#include <QString>
#include <functional>
#include <string>

class QWidget;
class TDialogs;

// The application's title: the task bar's name of the program and the
// caption of the general error box.
inline constexpr char kApplicationTitle[] = "Glisko";

// The text of the general error box: the message, with a full stop appended
// when its last character sorts after "." (so "Done." and "(0)" end alike).
QString ErrorBoxText(const std::string& message);

// The one guard around every event handler of the window: an error escaping
// the handler ends it where it was raised, is shown in the general error box
// (title kApplicationTitle, error icon, OK) and goes no further, so Qt's
// event dispatch never sees an exception and the program carries on. The
// detail of a program error (which file, and the system's or the decoder's
// reason) becomes the box's informative text.
void RunGuarded(TDialogs& dialogs, QWidget* parent, const std::function<void()>& handler);
