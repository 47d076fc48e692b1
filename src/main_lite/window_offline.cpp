// The window's offline races: a file dropped on it, "Save race document…", "Record feed" and
// "Replay…" with its clock and Stop button. The feed switch decides which feed the one forwarder
// follows; the recording and the replay themselves are the offline core's.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "main_lite/file_names.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "offline/race_copies.hpp"
#include "platform/file_rewrite.hpp"
#include "platform/threads.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"
#include "tractrac/document/link_rule.hpp"

namespace quaymark {

namespace {

const QString RECORDING_FILTERS = QStringLiteral("Feed recordings (*.qmrec);;All files (*)");

std::filesystem::path file_path(const QString& path) {
  return std::filesystem::path(path.toStdU16String());
}

// The one local file of a drop; empty for anything else (web links, several files).
QString dropped_file(const QMimeData& data) {
  if (!data.hasUrls()) return {};
  const QList<QUrl> urls = data.urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  return urls.front().toLocalFile();
}

const QString LOAD_UNDER_WAY =
    QStringLiteral("A load is under way: wait for it to end, or cancel it, before a replay.");

// Where a file dialog opens: the folder of the settings' `key`, else the user's home.
QString saved_folder(const boost::json::object& config, const char* key) {
  if (auto saved = settings_text(config, key); saved && !saved->empty())
    return QString::fromStdString(*saved);
  return QDir::homePath();
}

QString suggested_path(const boost::json::object& config, const char* key, const QString& file_name) {
  return QDir(saved_folder(config, key)).filePath(file_name);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A dropped file

void QuaymarkLiteApp::dragEnterEvent(QDragEnterEvent* event) {
  if (!dropped_file(*event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void QuaymarkLiteApp::dropEvent(QDropEvent* event) {
  if (open_dropped(*event->mimeData())) event->acceptProposedAction();
}

bool QuaymarkLiteApp::open_dropped(const QMimeData& dropped) {
  const QString file = dropped_file(dropped);
  if (file.isEmpty()) return false;
  if (offline::looks_like_recording(file_path(file))) {
    start_replay(file);
    return true;
  }
  // The same path as a typed one: the link rule reads only a file the user named.
  if (loading_) return false;
  url_entry_->setText(QDir::toNativeSeparators(file));
  load_race();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The loaded document

std::optional<std::string> QuaymarkLiteApp::loaded_document(QString& error) const {
  if (const auto source = feed_switch_->replay_source()) return source->document_now();
  const auto url = race_loaded() ? forwarder_.race().race_json_url() : std::nullopt;
  if (!url) {
    error = QStringLiteral("No race loaded.");
    return std::nullopt;
  }
  if (const auto path = local_document_path(*url)) {
    try {
      return read_local_document(*path, options_.timings.document_limits());
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
      return std::nullopt;
    }
  }
  // The race keeps no second copy of its bytes in memory: the download's is on disk.
  if (auto copy = RaceCopies(kept_races_folder()).find(*url)) return std::move(copy->document);
  error = QStringLiteral("no copy of it was kept; load the race again");
  return std::nullopt;
}

void QuaymarkLiteApp::save_race_document() {
  if (!race_loaded()) return;
  QString error;
  const auto document = loaded_document(error);
  if (!document) {
    show_status(QStringLiteral("Could not save the race document: %1").arg(error), true);
    return;
  }
  const QString name = race_file_name(QString::fromStdString(forwarder_.race().race_name()),
                                      QStringLiteral("json"), QStringLiteral("race"));
  const QString path = prompts_.save_file_name_at(
      this, QStringLiteral("Save race document"), QStringLiteral("Race documents (*.json);;All files (*)"),
      QStringLiteral("json"), suggested_path(config_, "document_folder", name));
  if (path.isEmpty()) return;
  const WholeReplace written = replace_whole(file_path(path), *document, false);
  if (!written.written) {
    show_status(QStringLiteral("Could not save the race document to %1: %2")
                    .arg(path, QString::fromStdString(written.reason)),
                true);
    return;
  }
  show_status(QStringLiteral("Race document saved to %1.").arg(path));
  config_["document_folder"] = QFileInfo(path).absolutePath().toStdString();
  save_config();
}

// ---------------------------------------------------------------------------------------------
// Recording the feed

void QuaymarkLiteApp::set_recording(bool on) {
  if (!on) {
    end_recording();
    return;
  }
  if (feed_switch_->recorder()) return;
  const auto refuse = [this](const QString& why) {
    offline_row_->show_recording(false);
    show_status(why, true);
  };
  const RaceStore& race = forwarder_.race();
  const auto url = race_loaded() ? race.race_json_url() : std::nullopt;
  if (!url || loading_) return refuse(QStringLiteral("Load a live race first: there is no feed to record."));
  if (race.is_historical())
    return refuse(QStringLiteral("The race is archived: it has no live feed to record."));
  // A replay would read the file again, not the document as it was.
  if (local_document_path(*url))
    return refuse(QStringLiteral("A race opened from a file cannot be recorded; load it from its link."));
  QString error;
  const auto document = loaded_document(error);
  if (!document)
    return refuse(
        QStringLiteral("Cannot record the feed: the race document is not at hand (%1).").arg(error));

  const QString name = race_file_name(QString::fromStdString(race.race_name()), QStringLiteral("qmrec"),
                                      QStringLiteral("race"));
  const QString path =
      prompts_.save_file_name_at(this, QStringLiteral("Record feed"), RECORDING_FILTERS,
                                 QStringLiteral("qmrec"), suggested_path(config_, "recording_folder", name));
  if (path.isEmpty()) {
    offline_row_->show_recording(false);
    return;
  }
  std::shared_ptr<offline::FeedRecorder> recorder;
  try {
    recorder = offline::FeedRecorder::start(file_path(path), *url, *document);
  } catch (const std::exception& e) {
    return refuse(QString::fromStdString(e.what()));
  }
  feed_switch_->record(std::move(recorder));
  recording_path_ = path;
  config_["recording_folder"] = QFileInfo(path).absolutePath().toStdString();
  save_config();
  show_status(QStringLiteral("Recording the live feed to %1.").arg(path));
  // The running client is not a recording one: the feed connects again through the recorder now.
  forwarder_.renew_feed();
}

void QuaymarkLiteApp::end_recording(bool quiet) {
  const auto recorder = feed_switch_->end_recording();
  if (offline_row_ != nullptr) offline_row_->show_recording(false);
  if (!recorder) return;
  const auto failure = recorder->finish();
  if (quiet) return;
  if (failure) {
    show_status(QStringLiteral("The recording %1 is incomplete: %2.")
                    .arg(recording_path_, QString::fromStdString(*failure)),
                true);
  } else {
    show_status(QStringLiteral("Recorded %1 feed message(s) to %2.")
                    .arg(QString::number(recorder->frames()), recording_path_));
  }
}

// ---------------------------------------------------------------------------------------------
// Replay

void QuaymarkLiteApp::open_replay() {
  const QString path = prompts_.open_file_name(this, QStringLiteral("Replay a recording"), RECORDING_FILTERS,
                                               saved_folder(config_, "recording_folder"));
  if (!path.isEmpty()) start_replay(path);
}

void QuaymarkLiteApp::start_replay(const QString& path) {
  if (loading_ || replay_reading_) {
    show_status(LOAD_UNDER_WAY, true);
    return;
  }
  replay_reading_ = true;
  const std::uint64_t round = ++replay_round_;
  show_status(QStringLiteral("Reading the recording %1\u2026").arg(path));
  // A recording may be large and compressed: read on a worker, never on the window's thread.
  BackgroundThread::start("ReplayRead", [shared = shared_, round, path] {
    std::string error;
    std::shared_ptr<const offline::Recording> held;
    try {
      if (auto recording = offline::read_recording(file_path(path), error))
        held = std::make_shared<const offline::Recording>(std::move(*recording));
    } catch (const std::exception& e) {
      error = e.what();
    }
    shared->post([round, path, held = std::move(held), error = QString::fromStdString(error)](
                     QuaymarkLiteApp& w) { w.replay_read(round, path, held, error); });
  });
}

void QuaymarkLiteApp::replay_read(std::uint64_t round, const QString& path,
                                  std::shared_ptr<const offline::Recording> recording, const QString& error) {
  if (round != replay_round_) return;
  replay_reading_ = false;
  if (!recording) {
    show_status(error.isEmpty() ? QStringLiteral("Cannot read the recording %1.").arg(path) : error, true);
    return;
  }
  // The recording names the race's link; a link that names a file on this machine is not one
  // this program recorded, and is never read.
  if (local_document_url(recording->link) || !parse_tractrac_url(recording->link)) {
    show_status(QStringLiteral("The recording %1 names no race link; it cannot be replayed.").arg(path),
                true);
    return;
  }
  if (loading_) {
    show_status(LOAD_UNDER_WAY, true);
    return;
  }
  end_recording();
  end_replay(false);
  // Stopped before the switch turns: a renewal of the old race must not take the replay's frames.
  forwarder_.stop_race_feed();
  auto source = offline::ReplaySource::create(recording, 1.0);
  feed_switch_->replay(source);
  replay_ending_ = false;
  replay_text_ = QStringLiteral("Replaying %1 feed message(s) from 00:00 at 1\u00d7 (recording %2 long).")
                     .arg(QString::number(recording->frames.size()),
                          QString::fromStdString(offline::replay_clock_text(source->length_ms())));
  if (!recording->ended) {
    replay_text_ +=
        QStringLiteral(" It was not stopped cleanly; every message up to where it ends is replayed.");
  }

  OpenRequest request;
  request.link = recording->link;
  if (const auto document = parse_tractrac_url(request.link))
    request.class_id = remembered_class(config_, *document);
  request.only_known_class = true;
  request.stop_live_first = true;
  request.go_live = true;
  request.push = true;
  // The recorded document is not the race's server's of today.
  request.keep_copy = false;
  start_open(std::move(request));
}

void QuaymarkLiteApp::stop_replay() {
  end_replay(false);
}

void QuaymarkLiteApp::end_replay(bool played_out) {
  const auto source = feed_switch_->end_replay();
  replay_clock_->stop();
  replay_ending_ = false;
  if (offline_row_ != nullptr) offline_row_->show_replay_clock({});
  if (!source) return;
  const std::string text = std::string(played_out ? "Replay finished at " : "Replay stopped at ") +
                           offline::replay_clock_text(source->position_ms()) + ".";
  // After the stop's own report, so that the status line ends with it.
  forwarder_.stop_race_feed([shared = shared_, text] { relay_status(shared, text); });
}

void QuaymarkLiteApp::replay_tick() {
  const auto source = feed_switch_->replay_source();
  if (!source) return;
  offline_row_->show_replay_clock(
      QStringLiteral("Replay %1 / %2")
          .arg(QString::fromStdString(offline::replay_clock_text(source->position_ms())),
               QString::fromStdString(offline::replay_clock_text(source->length_ms()))));
  if (!source->finished() || replay_ending_) return;
  // Played out: a moment for the sends that trail the last move, then the feed stops.
  replay_ending_ = true;
  QTimer::singleShot(REPLAY_SETTLE_MS, this, [this, source] {
    if (feed_switch_->replay_source() == source) end_replay(true);
  });
}

}  // namespace quaymark
