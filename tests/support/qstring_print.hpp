// Readable texts in the failure messages of tests that compare QStrings.
#pragma once

#include <ostream>

#include <QString>

// Beside QString, in the global namespace, where GoogleTest looks for it.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
