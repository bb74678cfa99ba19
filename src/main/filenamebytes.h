#pragma once
#include <QString>
#include <string>

// File names are bytes on this system and need not be UTF-8: a Latin-1
// "latéin.jpg" is "lat\xe9in.jpg". Qt shows such a byte as U+FFFD (in its
// dialogs and in QFile::decodeName), and encoding the shown name gives other
// bytes, naming no file. So the window keeps every name as the system's
// bytes (std::string) from the command line, the dialogs and map files to
// the loader and the save, and makes a QString of one only to show it.

// The bytes of a name a Qt dialog gave. A part of the path that exists as
// encoded is taken so; otherwise the one entry of its folder that Qt shows
// as that part is taken; a part that no entry, or more than one, shows as
// (a new file's name) stays as encoded.
std::string FileNameBytes(const QString& name);
