#include "main_lite/window_relays.hpp"

#include <chrono>
#include <utility>

#include <QDateTime>
#include <QMetaObject>
#include <QTimer>

#include "main_lite/quaymark_lite_app.hpp"

namespace quaymark {

bool WindowShared::post(std::function<void(QuaymarkLiteApp&)> work) {
  std::lock_guard lock(_mutex);
  if (_window == nullptr) return false;
  QuaymarkLiteApp* window = _window;
  // Qt drops queued calls whose receiver has been deleted, so `window` is alive when it runs.
  return QMetaObject::invokeMethod(
      window, [window, work = std::move(work)] { work(*window); }, Qt::QueuedConnection);
}

void relay_status(const std::shared_ptr<WindowShared>& shared, const std::string& msg) {
  shared->post([text = QString::fromStdString(msg)](QuaymarkLiteApp& w) { w.refresh_status(text); });
}

void relay_problem(const std::shared_ptr<WindowShared>& shared, const std::string& msg) {
  shared->post([text = QString::fromStdString(msg)](QuaymarkLiteApp& w) { w.refresh_status(text, true); });
}

void relay_marks_changed(const std::shared_ptr<WindowShared>& shared) {
  if (shared->_tractrac_refresh_pending.exchange(true)) return;
  const bool posted = shared->post([](QuaymarkLiteApp& w) {
    QTimer::singleShot(MARKS_REFRESH_DELAY_MS, &w, [&w] { w.do_refresh_marks(); });
  });
  if (!posted) shared->_tractrac_refresh_pending = false;
}

void relay_live_changed(const std::shared_ptr<WindowShared>& shared) {
  if (shared->_live_refresh_pending.exchange(true)) return;
  const bool posted = shared->post([](QuaymarkLiteApp& w) {
    QTimer::singleShot(LIVE_REFRESH_DELAY_MS, &w, [&w] { w.on_live_changed(); });
  });
  if (!posted) shared->_live_refresh_pending = false;
}

ForwarderEvents window_forwarder_events(const std::shared_ptr<WindowShared>& shared) {
  ForwarderEvents events;
  events.on_status = [shared](const std::string& msg) { relay_status(shared, msg); };
  events.on_problem = [shared](const std::string& msg) { relay_problem(shared, msg); };
  events.on_marks_changed = [shared] { relay_marks_changed(shared); };
  events.on_race_loaded = [shared](bool ok) { shared->post([ok](QuaymarkLiteApp& w) { w.after_load(ok); }); };
  events.on_live_changed = [shared] { relay_live_changed(shared); };
  events.on_heartbeat = [shared] { shared->post([](QuaymarkLiteApp& w) { w.on_heartbeat(); }); };
  return events;
}

namespace {

void relay_line(const std::shared_ptr<WindowShared>& shared, ConsoleTag tag, const std::string& text,
                bool received) {
  // The stamp is the moment of the send or receive, not of the later insertion. Only the instant
  // is taken here; it becomes local time on the UI thread, so that the C library's time-zone code
  // (locked inside the library, out of ThreadSanitizer's sight) runs on one thread only.
  const qint64 stamp_ms = QDateTime::currentMSecsSinceEpoch();
  QString line = QString::fromStdString(text);
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
  if (!shared->_console_backlog.add(ConsoleLine{stamp_ms, std::move(line), tag}, received)) return;
  // The first line after a flush asks for the next one; the lines behind it join the same batch.
  const bool posted = shared->post([](QuaymarkLiteApp& w) {
    const ConsoleBacklog::Batch batch = w.shared()->_console_backlog.take();
    if (ConsolePanel* console = w.console_panel()) {
      console->append_lines(batch.lines);
      console->count_dropped_received(batch.dropped_received);
    }
  });
  if (!posted) shared->_console_backlog.flush_not_posted();
}

}  // namespace

void relay_console(const std::shared_ptr<WindowShared>& shared, ConsoleTag direction,
                   const std::string& text) {
  const ConsoleTag tag = text.find("#ACK") != std::string::npos ? ConsoleTag::ack : direction;
  relay_line(shared, tag, text, direction != ConsoleTag::tx);
}

void relay_rx(const std::shared_ptr<WindowShared>& shared, const std::string& line) {
  shared->_last_rx_time = wall_clock_seconds();
  relay_line(shared, line.find("#ACK") != std::string::npos ? ConsoleTag::ack : ConsoleTag::rx, line, true);
}

}  // namespace quaymark
