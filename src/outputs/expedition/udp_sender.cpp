#include "outputs/expedition/udp_sender.hpp"

#include <utility>

#include "outputs/expedition/sentences.hpp"
#include "outputs/expedition/udp_link.hpp"

namespace quaymark {

std::shared_ptr<ExpeditionUDP> ExpeditionUDP::create(std::string host, int tx_port,
                                                     std::optional<int> rx_port, LineCallback on_tx,
                                                     LineCallback on_rx, StatusCallback on_status) {
  auto impl =
      Impl::open(std::move(host), tx_port, rx_port, std::move(on_tx), std::move(on_rx), std::move(on_status));
  return std::shared_ptr<ExpeditionUDP>(new ExpeditionUDP(std::move(impl)));
}

std::shared_ptr<ExpeditionUDP> ExpeditionUDP::create(std::string host, int tx_port,
                                                     std::optional<int> rx_port, LineCallback on_tx,
                                                     LineCallback on_rx, LineCallback on_error) {
  StatusCallback on_status;
  if (on_error)
    on_status = [on_error = std::move(on_error)](const OutputStatus& told) { on_error(told.text); };
  return create(std::move(host), tx_port, rx_port, std::move(on_tx), std::move(on_rx), std::move(on_status));
}

ExpeditionUDP::ExpeditionUDP(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ExpeditionUDP::~ExpeditionUDP() {
  impl_->close();
}

ExpeditionUDP::SendResult ExpeditionUDP::send_mark(long long mark_id, std::string_view name, double lat,
                                                   double lon, std::string_view flag) {
  return impl_->send_sentence(expedition::mark_sentence(mark_id, name, lat, lon, flag));
}

ExpeditionUDP::SendResult ExpeditionUDP::send_create_course(std::string_view name) {
  return impl_->send_sentence(expedition::create_course_sentence(name));
}

ExpeditionUDP::SendResult ExpeditionUDP::send_heartbeat() {
  return impl_->send_sentence(expedition::heartbeat_sentence());
}

void ExpeditionUDP::close() {
  impl_->close();
}

bool ExpeditionUDP::wait_resolved(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->route_mutex);
  return impl_->route_cv.wait_for(
      lock, limit, [&] { return impl_->closed.load() || impl_->route != Impl::Route::resolving; });
}

bool ExpeditionUDP::is_closed() const {
  return impl_->closed;
}

bool ExpeditionUDP::is_listening() const {
  return impl_->listener.is_running();
}

const std::string& ExpeditionUDP::host() const {
  return impl_->host;
}

int ExpeditionUDP::tx_port() const {
  return impl_->tx_port;
}

std::optional<int> ExpeditionUDP::rx_port() const {
  return impl_->rx_port;
}

std::string ExpeditionUDP::_checksum(std::string_view text) {
  return expedition::checksum(text);
}

std::string ExpeditionUDP::sanitize_name(std::string_view name) {
  return expedition::sanitize_name(name);
}

std::string ExpeditionUDP::mark_sentence(long long mark_id, std::string_view name, double lat, double lon,
                                         std::string_view flag) {
  return expedition::mark_sentence(mark_id, name, lat, lon, flag);
}

std::string ExpeditionUDP::create_course_sentence(std::string_view name) {
  return expedition::create_course_sentence(name);
}

std::vector<std::string> ExpeditionUDP::split_lines(std::string_view datagram) {
  return expedition::split_lines(datagram);
}

}  // namespace quaymark
