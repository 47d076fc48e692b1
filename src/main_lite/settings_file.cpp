#include "main_lite/settings_file.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "main_lite/settings_json.hpp"

namespace quaymark {

QString _config_path() {
  QString base = qEnvironmentVariable("APPDATA");
  if (base.isEmpty()) base = QDir::homePath();
  const QString folder = QDir(base).filePath(QStringLiteral("QUAYMARKLite"));
  QDir().mkpath(folder);
  return QDir(folder).filePath(QStringLiteral("settings.json"));
}

boost::json::object _load_config() {
  QFile file(_config_path());
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return parse_settings(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void _save_config(const boost::json::object& data) {
  const std::string text = format_settings(data);
  QSaveFile file(_config_path());
  if (!file.open(QIODevice::WriteOnly)) return;
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    file.cancelWriting();
    return;
  }
  file.commit();  // a failed commit leaves the old file as it was
}

}  // namespace quaymark
