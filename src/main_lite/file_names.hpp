// A file name for something of the race, offered in a save dialog.
#pragma once

#include <QString>

namespace quaymark {

// The race's name with what no file system takes (/ \ : * ? " < > | and control characters) as
// "_", cut to 80 characters, "." and `suffix` added; `fallback` + "." + `suffix` without a name.
inline QString race_file_name(const QString& race_name, const QString& suffix, const QString& fallback) {
  constexpr qsizetype longest = 80;
  QString name;
  for (const QChar c : race_name.trimmed()) {
    const bool refused = c.category() == QChar::Other_Control || QStringLiteral("/\\:*?\"<>|").contains(c);
    name += refused ? QChar(u'_') : c;
  }
  if (name.size() > longest) name.truncate(longest);
  while (!name.isEmpty() && (name.endsWith(u'.') || name.endsWith(u' '))) name.chop(1);
  // A name of dots alone would name the folder itself.
  if (name.isEmpty() || name == QStringLiteral("..")) name = fallback;
  return name + u'.' + suffix;
}

}  // namespace quaymark
