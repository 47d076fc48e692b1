// Where the program's icon and logo are found: inside the executable (Qt resources) by default.
#pragma once

#include <QString>

namespace quaymark {

inline constexpr const char* DEFAULT_RESOURCE_ROOT = ":/resources";

// The resource folder joined with a relative name. The folder is a parameter so that a test can
// point the window or a dialog at a folder without the logo.
inline QString _resource_path(const QString& resource_root, const QString& relative_path) {
  return resource_root + QLatin1Char('/') + relative_path;
}

}  // namespace quaymark
