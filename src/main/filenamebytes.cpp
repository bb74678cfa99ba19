#include "main/filenamebytes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <QStringList>
#include <memory>

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string Bytes(const QString& name) {
  const QByteArray encoded = QFile::encodeName(name);
  return std::string(encoded.constData(), static_cast<size_t>(encoded.size()));
}

// The one entry of folder that Qt shows as part, or nothing.
std::string EntryShownAs(const std::string& folder, const QString& part) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return {};
  std::string found;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (QFile::decodeName(entry->d_name) != part) continue;
    if (!found.empty()) return {};  // two names look alike: neither is sure
    found = entry->d_name;
  }
  return found;
}

}  // namespace

std::string FileNameBytes(const QString& name) {
  std::string path = Bytes(name);
  if (Exists(path)) return path;
  path.clear();
  const QStringList parts = name.split(QLatin1Char('/'));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) path += '/';
    const QString& part = parts[i];
    std::string bytes = Bytes(part);
    // Only a byte that is not UTF-8 shows as U+FFFD; any other part that
    // does not exist is a new name.
    if (part.contains(QChar::ReplacementCharacter) && !Exists(path + bytes)) {
      const std::string entry = EntryShownAs(path, part);
      if (!entry.empty()) bytes = entry;
    }
    path += bytes;
  }
  return path;
}
