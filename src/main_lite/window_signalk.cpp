// The window's Signal K output: the settings applied to the sink's writer, the token the server
// grants kept in the settings file, and the bottom bar's text for it. The writer reports on its
// own thread; what it says is posted to the window and dropped once that writer was replaced.
#include <exception>
#include <memory>
#include <string>

#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/settings_json.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_writer.hpp"

namespace quaymark {

namespace {

// "Signal K → http://192.168.1.10:3000": where the output writes.
QString signalk_target_text(const SignalkOutputSettings& settings) {
  return QStringLiteral("Signal K \u2192 %1")
      .arg(QString::fromStdString(signalk::clean_server(settings.server)));
}

// What makes the writer: the token is the writer's to renew, so a new one keeps it.
SignalkOutputSettings without_token(SignalkOutputSettings settings) {
  settings.token.clear();
  return settings;
}

}  // namespace

void QuaymarkLiteApp::_apply_signalk_config() {
  SignalkOutputSettings settings = read_signalk_settings(_config);
  if (settings.enabled && !signalk::is_uuid(settings.client_id)) {
    // This installation's device id: made once, kept, so that an approval lasts.
    settings.client_id = signalk::random_uuid();
    signalk_settings_object(_config)["client_id"] = settings.client_id;
    save_config();
  }
  if (_signalk_applied && *_signalk_applied == without_token(settings)) return;
  const std::uint64_t round = ++_signalk_round;
  _signalk_applied.reset();
  if (!settings.enabled) {
    _signalk->set_server({});
    _signalk_applied = without_token(settings);
    set_signalk_status(QString(), TextTone::muted);
    return;
  }
  const std::shared_ptr<WindowShared> shared = _shared;
  signalk::WriterCallbacks callbacks;
  callbacks.on_status = [shared, round](const std::string& text) {
    if (signalk::tells_failure(text)) {
      relay_problem(shared, text);
    } else {
      relay_status(shared, text);
    }
    shared->post(
        [round, said = QString::fromStdString(text)](QuaymarkLiteApp& w) { w._signalk_said(round, said); });
  };
  callbacks.on_token = [shared, round](const std::string& token) {
    shared->post([round, token](QuaymarkLiteApp& w) { w._signalk_token(round, token); });
  };
  try {
    _signalk->set_server({settings.server, settings.client_id, settings.token}, std::move(callbacks));
  } catch (const std::exception& e) {
    _signalk->set_server({});
    set_signalk_status(QStringLiteral("Signal K  \u2014 %1").arg(QString::fromStdString(e.what())),
                       TextTone::error);
    return;
  }
  _signalk_applied = without_token(settings);
  set_signalk_status(signalk_target_text(settings), TextTone::good);
  // A writer set up after the load has not had the course; it should not wait for the next Load.
  if (race_loaded()) _forwarder.push_course();
}

void QuaymarkLiteApp::_signalk_said(std::uint64_t round, const QString& text) {
  if (round != _signalk_round || !_signalk_applied) return;  // of a writer replaced meanwhile
  const std::string said = text.toStdString();
  if (signalk::tells_failure(said)) {
    set_signalk_status(text, TextTone::error);
  } else {
    set_signalk_status(signalk_target_text(*_signalk_applied), TextTone::good);
  }
}

void QuaymarkLiteApp::_signalk_token(std::uint64_t round, const std::string& token) {
  if (round != _signalk_round) return;
  // Kept for the next start, so that the server's admin approves this computer once.
  signalk_settings_object(_config)["token"] = token;
  save_config();
}

void QuaymarkLiteApp::set_signalk_status(const QString& text, TextTone tone) {
  _signalk_shown = {text, tone};
  _bottom_bar->set_signalk_status(text, tone_name(tone, _dark));
}

}  // namespace quaymark
