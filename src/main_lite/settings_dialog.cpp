/*
 * Builds the settings dialog, fills it from the JSON configuration and, on Save, writes the typed
 * values back. The widgets are built first and the stored values loaded into them second. Save
 * works in two phases: the Expedition, NMEA and Signal K entries are checked in that order, and
 * the first wrong one stops it with a message and the cursor in that entry; only when all have
 * passed are the three groups stored, the callback called and the dialog closed. Until then the
 * configuration is only read, so Cancel leaves it as it was. Storing overwrites single members of
 * the existing objects, so members that have no entry here survive.
 */
#include "main_lite/settings_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "main_lite/dialog_common.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/resource_path.hpp"
#include "main_lite/settings_json.hpp"
#include "outputs/nmea/nmea_names.hpp"
#include "outputs/nmea/nmea_sentences.hpp"
#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/signalk/signalk_writer.hpp"
#include "text/outside.hpp"

namespace quaymark {

namespace {

// The dialog's size is fixed, so a new row has to fit into these 690 pixels. Between the side
// margins 420 - 2 × 20 = 380 pixels are left for a row.
constexpr int kDialogWidth = 420;
constexpr int kDialogHeight = 690;  // fits a 1366×768 laptop screen with its task bar
constexpr int kSideMargin = 20;
// The three sections have a grid each; the same label width and spacing in all of them line their
// entries up in one column.
constexpr int kLabelWidth = 90;
constexpr int kWidgetHeight = 28;
// Stands in both for a host absent from the file and for an entry left empty, in the Expedition
// and the NMEA section alike.
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr const char* kDefaultTxPort = "10110";
// The DNS limits for a whole name and for one part of it. The first, plus one, also bounds the
// host text quoted in a refusal.
constexpr qsizetype kMaxNameLength = 253;
constexpr qsizetype kMaxLabelLength = 63;

// A stored port as the dialog shows it: integers as they are, reals cut toward zero; any other
// kind counts as absent.
std::optional<long long> stored_whole_number(const boost::json::object* udp, std::string_view key) {
  // A null object is allowed, so the caller can pass on a missing `udp` without a test of its own.
  if (udp == nullptr) return std::nullopt;
  const boost::json::value* v = udp->if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    const auto u = v->get_uint64();
    // An unsigned value above the signed maximum would change in the cast, so it counts as absent.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v->is_double()) {
    // 10110.9 becomes 10110 and 0.4 becomes 0, which the RX entry then shows as no port. The bound
    // of 9.0e15 lies below 2^53, where a double still holds whole numbers exactly, and keeps the
    // cast defined. The port range is not tested here: a stored 70000 is shown as it is and
    // refused on Save.
    const double d = std::trunc(v->get_double());
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

// The dark palette's base is almost the window's colour, which hides the box; an entry's colour
// sets it off as in the light appearance. Fusion marks a focused check box with a frame of the
// window's own grey, unseen in the dark appearance; a frame of the highlight colour shows it in
// both. The frame is always there, clear when the box has no focus, so that focus moves nothing.
void style_check_box(QCheckBox* box, const QString& name) {
  if (app_appearance_is_dark()) {
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QColor(0x34, 0x36, 0x38));
    box->setPalette(palette);
  }
  // The object name ties the style rule to this one box, so each caller passes a name of its own.
  // The single arg() fills both places of %1.
  box->setObjectName(name);
  box->setStyleSheet(
      QStringLiteral("QCheckBox#%1 { border: 2px solid transparent; border-radius: 4px; padding: 1px; }"
                     " QCheckBox#%1:focus { border-color: palette(highlight); }")
          .arg(name));
}

// A whole number typed in an entry: digits after trimming, one leading "+" allowed; nothing for
// any other text or one too long to mean anything here.
std::optional<int> parse_small_number(const QString& trimmed_text) {
  QStringView digits(trimmed_text);
  if (digits.startsWith(QLatin1Char('+'))) digits = digits.mid(1);
  // Six digits give at most 999999, so the sum below cannot overflow an int. Leading zeros count
  // towards the six: "008" gives 8, "0000008" nothing. Which values make sense is left to the NMEA
  // checks of the caller.
  if (digits.isEmpty() || digits.size() > 6) return std::nullopt;
  int value = 0;
  for (const QChar c : digits) {
    // Compared with the ASCII digits on purpose: QChar::isDigit also takes the digits of other
    // scripts, for which the subtraction below gives a wrong value.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

QString transport_name(bool tcp) {
  return tcp ? QStringLiteral("TCP server") : QStringLiteral("UDP");
}

// Without a colour the label keeps the palette's text colour; a given one is fixed in a style
// sheet.
QLabel* make_label(const QString& text, int pixel_size, bool bold, const char* colour) {
  auto* label = new_text_label(text);
  label->setFont(dialog_font(pixel_size, bold));
  if (colour != nullptr) label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

}  // namespace

// Reads a port from 1 to 65535 out of text the caller has trimmed; the NMEA port goes through here
// too, for TCP as well as UDP. Length is no limit, unlike in parse_small_number: "+10110" and
// "0000010110" both give 10110, while "-1", "10 110" and an empty text give nothing.
std::optional<int> parse_udp_port(const QString& trimmed_text) {
  QStringView digits(trimmed_text);
  if (digits.startsWith(QLatin1Char('+'))) digits = digits.mid(1);
  if (digits.isEmpty()) return std::nullopt;
  long value = 0;
  for (const QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    // Leading zeros may make the text long; stop counting once it is out of range.
    value = value * 10 + (c.unicode() - u'0');
    // Testing after each digit also prevents overflow: the value is at most 65535 before the next
    // step, hence at most 655359 after it, which fits even a 32-bit long. "65536" passes as 6553
    // and is refused at its last digit.
    if (value > 65535) return std::nullopt;
  }
  // Only zero, written with one or more digits, gets this far and fails.
  if (value < 1) return std::nullopt;
  return static_cast<int>(value);
}

// Returns nothing for a usable host, otherwise the reason, worded to follow the colon in the
// caller's message. The text is judged by its form alone; no name is looked up. The order of the
// tests matters: valid addresses leave first, then come the tests that pick the most fitting
// reason for what remains.
std::optional<QString> host_problem(const QString& trimmed_text) {
  const QString bad_characters = QStringLiteral("a name holds only letters, digits, hyphens and dots.");
  if (trimmed_text.isEmpty()) return QStringLiteral("the entry is empty.");
  // The address parser reads up to the first NUL and would take what follows for a valid address.
  if (trimmed_text.contains(QChar(u'\0'))) return bad_characters;
  // Boost.URL's grammar, not the system's inet_pton: Windows' takes "1.2.3" and "[::1]" too.
  const std::string text = trimmed_text.toStdString();
  if (boost::urls::parse_ipv4_address(text) || boost::urls::parse_ipv6_address(text)) return std::nullopt;
  const auto is_address_character = [](QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char(':') ||
           c == QLatin1Char('.') || c == QLatin1Char('[') || c == QLatin1Char(']');
  };
  // Chooses the message only, as the valid addresses are gone by now. "1:2:3" and "[::1]" consist
  // of address characters and get the IPv6 reason; "boat:10110" holds other letters and falls
  // through to the reason about characters.
  if (trimmed_text.contains(QLatin1Char(':')) &&
      std::all_of(trimmed_text.begin(), trimmed_text.end(), is_address_character))
    return QStringLiteral("an IPv6 address is up to eight groups of hexadecimal digits separated by colons.");

  // ASCII letters only, so an internationalised name has to be typed in its "xn--" form, whose
  // inner hyphens pass the tests below.
  const auto is_letter_or_digit = [](QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
  };
  for (const QChar c : trimmed_text) {
    if (!is_letter_or_digit(c) && c != QLatin1Char('-') && c != QLatin1Char('.')) return bad_characters;
  }
  // A view into the caller's text: chopping the dot shortens only what is checked, and the host is
  // stored with the dot as typed. One dot is taken off, so "boat.local." is checked as
  // "boat.local", while "boat.." keeps an empty last part and is refused.
  QStringView name(trimmed_text);
  // The trailing dot of a fully qualified name is not a part of it.
  if (name.endsWith(QLatin1Char('.'))) name.chop(1);
  if (name.size() > kMaxNameLength) return QStringLiteral("a name is at most 253 characters.");
  QStringView last_label;
  // The split keeps empty parts, which is how "a..b", ".a" and a lone "." are found.
  for (const QStringView label : name.split(QLatin1Char('.'))) {
    if (label.isEmpty()) return QStringLiteral("a name has no empty part between its dots.");
    if (label.size() > kMaxLabelLength)
      return QStringLiteral("each part of a name between dots is at most 63 characters.");
    if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
      return QStringLiteral("no part of a name begins or ends with a hyphen.");
    last_label = label;
  }
  // No top-level domain is all digits; such text is an address with a wrong count or value.
  bool all_digits = true;
  for (const QChar c : last_label) all_digits = all_digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  if (all_digits) return QStringLiteral("an IPv4 address is four numbers from 0 to 255 separated by dots.");
  return std::nullopt;
}

// `on_saved` may be empty. It is called once the new values are in `config` and before the dialog
// closes, and not at all after a refusal or Cancel.
SettingsDialog::SettingsDialog(QWidget* parent, boost::json::object& config, UserPrompts& prompts,
                               QString resource_root, std::function<void()> on_saved)
    : QDialog(parent), _config(config), _prompts(prompts), _on_saved(std::move(on_saved)) {
  setWindowTitle(QStringLiteral("Settings"));
  setModal(true);
  setFixedSize(kDialogWidth, kDialogHeight);
  set_window_icon_from(this, _resource_path(resource_root, QStringLiteral("QUAYMARKICON.ico")));
  _build_ui();
  _load_values();
}

// Widgets and inner layouts are created without a parent; adding them to `column`, which belongs
// to the dialog, hands them over, and the dialog deletes them with itself.
void SettingsDialog::_build_ui() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
  column->setSpacing(0);

  column->addSpacing(20);
  column->addWidget(make_label(QStringLiteral("Expedition UDP Connection"), 13, true, nullptr));
  column->addSpacing(4);

  auto* note = make_label(QStringLiteral("Configure the UDP port that Expedition is set to receive on\n"
                                         "(Expedition → Instruments → Network → UDP receive port)."),
                          11, false, dialog_note_colour());
  column->addWidget(note);
  column->addSpacing(8);

  _enabled_check = new QCheckBox(QStringLiteral("Enable UDP (marks)"));
  style_check_box(_enabled_check, QStringLiteral("SettingsEnabled"));
  column->addWidget(_enabled_check, 0, Qt::AlignLeft);
  column->addSpacing(10);

  auto* form = new QGridLayout;
  form->setContentsMargins(0, 4, 0, 0);
  form->setHorizontalSpacing(8);
  form->setVerticalSpacing(8);
  form->setColumnStretch(1, 1);
  // `width` is a minimum for the stretching entry, which grows with column 1, and the exact width
  // for the others.
  const auto add_row = [form](int row, const QString& text, QLineEdit* entry, int width, bool stretch) {
    auto* label = new_text_label(text);
    label->setFixedWidth(kLabelWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addWidget(label, row, 0);
    entry->setFixedHeight(kWidgetHeight);
    if (stretch) {
      entry->setMinimumWidth(width);
      form->addWidget(entry, row, 1);
    } else {
      entry->setFixedWidth(width);
      form->addWidget(entry, row, 1, Qt::AlignLeft);
    }
  };
  _host_entry = new QLineEdit;
  _tx_entry = new QLineEdit;
  _rx_entry = new QLineEdit;
  _rx_entry->setPlaceholderText(QStringLiteral("optional"));
  add_row(0, QStringLiteral("IP Address:"), _host_entry, 200, true);
  add_row(1, QStringLiteral("UDP Port (TX):"), _tx_entry, 100, false);
  add_row(2, QStringLiteral("UDP Port (RX):"), _rx_entry, 100, false);

  auto* rx_note =
      make_label(QStringLiteral("RX port is the port QUAYMARK listens on for ACKs from Expedition."), 10,
                 false, dialog_note_colour());
  rx_note->setWordWrap(true);
  rx_note->setFixedWidth(260);
  // A wrapped label in a grid is not given the height of its lines unless it asks for it.
  rx_note->setMinimumHeight(rx_note->heightForWidth(260));
  // Spans the label and the entry column, as 260 pixels would otherwise widen the label column and
  // push the entries out of line.
  form->addWidget(rx_note, 3, 0, 1, 2, Qt::AlignLeft);
  column->addLayout(form);
  column->addSpacing(4);
  // Each section appends itself to the column, so the order of these calls is the order on the
  // screen. The stretch after them takes the spare height and keeps the buttons at the bottom.
  _build_nmea_section(column);
  _build_signalk_section(column);
  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 16, 0, 16);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  _cancel_btn = new QPushButton(QStringLiteral("Cancel"));
  _save_btn = new QPushButton(QStringLiteral("Save"));
  for (QPushButton* b : {_cancel_btn, _save_btn}) b->setFixedSize(90, kWidgetHeight);
  // Return saves from any entry or the check box; on a focused Cancel it cancels, as Space does.
  _save_btn->setDefault(true);
  _cancel_btn->setAutoDefault(true);
  _save_btn->setAutoDefault(true);
  // Read once while building: the colours below stay as they are for the life of this dialog.
  const bool dark = app_appearance_is_dark();
  _cancel_btn->setObjectName(QStringLiteral("SettingsCancel"));
  _cancel_btn->setStyleSheet(
      QStringLiteral("QPushButton#SettingsCancel { background: transparent; color: %1; border: 1px solid %2;"
                     " border-radius: 6px; }"
                     " QPushButton#SettingsCancel:hover { background: %3; }"
                     " QPushButton#SettingsCancel:focus { border: 2px solid palette(highlight); }")
          .arg(QLatin1String(dark ? "#e5e5e5" : "#1a1a1a"), QLatin1String(dark ? "#949a9f" : "#3e454a"),
               QLatin1String(dark ? "#474747" : "#bfbfbf")));
  // The window's buttons have no border and Save is filled with the highlight colour, so its
  // focus frame takes the text colour.
  _save_btn->setObjectName(QStringLiteral("SettingsSave"));
  _save_btn->setStyleSheet(
      QStringLiteral("QPushButton#SettingsSave:focus { border: 2px solid palette(button-text); }"));
  buttons->addWidget(_cancel_btn);
  buttons->addWidget(_save_btn);
  column->addLayout(buttons);

  // Save is not connected to accept(): `_on_save` calls that itself once every check has passed,
  // so a refusal leaves the dialog open with the typed text in place.
  connect(_save_btn, &QPushButton::clicked, this, &SettingsDialog::_on_save);
  connect(_cancel_btn, &QPushButton::clicked, this, &SettingsDialog::reject);
}

void SettingsDialog::_build_nmea_section(QVBoxLayout* column) {
  column->addSpacing(14);
  column->addWidget(make_label(QStringLiteral("NMEA 0183"), 13, true, nullptr));
  column->addSpacing(4);
  column->addWidget(make_label(QStringLiteral("Waypoints (WPL) and the course as a route (RTE), for\n"
                                              "chart plotters and navigation apps."),
                               11, false, dialog_note_colour()));
  column->addSpacing(8);
  _nmea_enabled_check = new QCheckBox(QStringLiteral("Enable NMEA 0183 output"));
  style_check_box(_nmea_enabled_check, QStringLiteral("SettingsNmeaEnabled"));
  column->addWidget(_nmea_enabled_check, 0, Qt::AlignLeft);
  column->addSpacing(6);

  auto* form = new QGridLayout;
  form->setContentsMargins(0, 4, 0, 0);
  form->setHorizontalSpacing(8);
  form->setVerticalSpacing(8);
  // Column 3 takes the spare width. The host entry spans columns 1 to 3 and grows with it, while
  // the port entry and the broadcast box keep their sizes.
  form->setColumnStretch(3, 1);
  const auto label = [form](int row, int col, const QString& text, int width) {
    auto* l = new_text_label(text);
    l->setFixedWidth(width);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addWidget(l, row, col);
  };
  const auto small_entry = [](int width) {
    auto* entry = new QLineEdit;
    entry->setFixedSize(width, kWidgetHeight);
    return entry;
  };
  _nmea_transport = new QComboBox;
  // The position in the list carries the meaning: index 0 is UDP and 1 is TCP in
  // `_load_nmea_values`, `_follow_nmea_transport` and `_check_nmea`. A new or moved item needs a
  // change in all three.
  _nmea_transport->addItem(transport_name(false));
  _nmea_transport->addItem(transport_name(true));
  _nmea_transport->setFixedHeight(kWidgetHeight);
  _nmea_host_entry = new QLineEdit;
  _nmea_host_entry->setFixedHeight(kWidgetHeight);
  _nmea_port_entry = small_entry(100);
  _nmea_broadcast_check = new QCheckBox(QStringLiteral("Broadcast"));
  style_check_box(_nmea_broadcast_check, QStringLiteral("SettingsNmeaBroadcast"));
  _nmea_talker_entry = small_entry(40);
  // Limits only how much can be typed; whether the text will do as a talker is decided on Save by
  // nmea::format_error.
  _nmea_talker_entry->setMaxLength(8);
  _nmea_name_length_entry = small_entry(40);
  _nmea_decimals_entry = small_entry(40);

  label(0, 0, QStringLiteral("Transport:"), kLabelWidth);
  form->addWidget(_nmea_transport, 0, 1, 1, 2, Qt::AlignLeft);
  label(1, 0, QStringLiteral("Host:"), kLabelWidth);
  form->addWidget(_nmea_host_entry, 1, 1, 1, 3);
  label(2, 0, QStringLiteral("Port:"), kLabelWidth);
  form->addWidget(_nmea_port_entry, 2, 1, Qt::AlignLeft);
  form->addWidget(_nmea_broadcast_check, 2, 2, 1, 2, Qt::AlignLeft);
  // Talker, name length and decimals share one row: each is a short number or two letters.
  auto* options = new QHBoxLayout;
  options->setSpacing(8);
  const auto option = [options](const QString& text, QLineEdit* entry) {
    options->addWidget(new_text_label(text));
    options->addWidget(entry);
    options->addSpacing(6);
  };
  option(QStringLiteral("Talker:"), _nmea_talker_entry);
  option(QStringLiteral("Name length:"), _nmea_name_length_entry);
  option(QStringLiteral("Decimals:"), _nmea_decimals_entry);
  options->addStretch(1);
  form->addLayout(options, 3, 0, 1, 4);
  column->addLayout(form);

  // Connected after the items are in, because adding the first one moves the index from -1 to 0
  // and would already call the slot.
  connect(_nmea_transport, &QComboBox::currentIndexChanged, this, [this] { _follow_nmea_transport(); });
}

void SettingsDialog::_build_signalk_section(QVBoxLayout* column) {
  column->addSpacing(14);
  column->addWidget(make_label(QStringLiteral("Signal K"), 13, true, nullptr));
  column->addSpacing(4);
  column->addWidget(make_label(QStringLiteral("Waypoints and the course as a route, written to a\n"
                                              "Signal K server for the chart apps that read it."),
                               11, false, dialog_note_colour()));
  column->addSpacing(8);
  _signalk_enabled_check = new QCheckBox(QStringLiteral("Enable Signal K output"));
  style_check_box(_signalk_enabled_check, QStringLiteral("SettingsSignalkEnabled"));
  column->addWidget(_signalk_enabled_check, 0, Qt::AlignLeft);
  column->addSpacing(6);

  auto* form = new QGridLayout;
  form->setContentsMargins(0, 4, 0, 0);
  form->setHorizontalSpacing(8);
  form->setVerticalSpacing(8);
  form->setColumnStretch(1, 1);
  auto* server_label = new_text_label(QStringLiteral("Server:"));
  server_label->setFixedWidth(kLabelWidth);
  form->addWidget(server_label, 0, 0);
  _signalk_server_entry = new QLineEdit;
  _signalk_server_entry->setFixedHeight(kWidgetHeight);
  // Only a hint: an entry left empty counts as empty on Save, not as this address.
  _signalk_server_entry->setPlaceholderText(QStringLiteral("http://192.168.1.10:3000"));
  form->addWidget(_signalk_server_entry, 0, 1, 1, 2);
  column->addLayout(form);
  column->addSpacing(6);
  // Whether access is kept, and the button that drops it, share a row below the server.
  auto* access = new QHBoxLayout;
  access->setSpacing(8);
  _signalk_access_label = make_label(QString(), 10, false, dialog_note_colour());
  _signalk_access_label->setWordWrap(true);
  // Lets the wrapped text shrink to the room beside the button instead of asking for more width
  // than the row has.
  _signalk_access_label->setMinimumWidth(1);
  access->addWidget(_signalk_access_label, 1);
  _signalk_forget_btn = new QPushButton(QStringLiteral("Forget access"));
  _signalk_forget_btn->setFixedSize(110, kWidgetHeight);
  // With auto-default on, Return would press this button while it has the focus; without it Return
  // goes to the default button, Save.
  _signalk_forget_btn->setAutoDefault(false);
  _signalk_forget_btn->setToolTip(
      QStringLiteral("Drop the access the server granted; the next write asks for it again"));
  access->addWidget(_signalk_forget_btn, 0, Qt::AlignTop);
  column->addLayout(access);

  // The click sets only a flag and updates the display. The token is emptied in `_store_signalk`,
  // so Cancel after the click still keeps the access.
  connect(_signalk_forget_btn, &QPushButton::clicked, this, [this] {
    _signalk_forget = true;
    _show_signalk_access();
  });
}

void SettingsDialog::_load_signalk_values() {
  const SignalkOutputSettings signalk = read_signalk_settings(_config);
  _signalk_enabled_check->setChecked(signalk.enabled);
  // The entry receives what text::shown returns, and Save takes the server from the entry, not
  // from the stored value.
  _signalk_server_entry->setText(QString::fromStdString(text::shown(signalk.server, 300)));
  _show_signalk_access();
}

void SettingsDialog::_show_signalk_access() {
  // Whether a token is kept, never the token itself.
  const bool kept = !_signalk_forget && !read_signalk_settings(_config).token.empty();
  _signalk_access_label->setText(
      kept ? QStringLiteral("Access granted by the server; kept in the settings.")
           : QStringLiteral("A secured server asks its admin to approve this computer."));
  // There is something to forget only while a token is kept, so the button turns grey after its
  // click.
  _signalk_forget_btn->setEnabled(kept);
}

bool SettingsDialog::_check_signalk() {
  const QString server = _signalk_server_entry->text().trimmed();
  // An empty server is fine while the output is off; a typed one is checked either way.
  if (server.isEmpty() && !_signalk_enabled_check->isChecked()) return true;
  // An empty text arrives here only with the output enabled, and is then judged like any other.
  if (const auto error = signalk::server_error(server.toStdString())) {
    _refuse(_signalk_server_entry, QStringLiteral("Invalid Signal K Server"), QString::fromStdString(*error));
    return false;
  }
  return true;
}

// Runs after `_check_signalk` has passed. The settings are read into `before` first, since the old
// server is needed for the comparison at the end, when the new one has already replaced it.
void SettingsDialog::_store_signalk() {
  const SignalkOutputSettings before = read_signalk_settings(_config);
  const std::string server = signalk::clean_server(_signalk_server_entry->text().trimmed().toStdString());
  const boost::json::value* outputs = _config.if_contains("outputs");
  // Tested level by level, because `outputs` may be absent or of another kind, and without
  // creating anything on the way.
  const bool stored = outputs != nullptr && outputs->is_object() && outputs->get_object().contains("signalk");
  // An output never set up leaves no trace in the file.
  if (!stored && !_signalk_enabled_check->isChecked() && server.empty()) return;
  boost::json::object& signalk = signalk_settings_object(_config);
  signalk["enabled"] = _signalk_enabled_check->isChecked();
  signalk["server"] = server;
  // A token is the server's that granted it: another server asks anew.
  if (_signalk_forget || server != signalk::clean_server(before.server)) signalk["token"] = "";
}

// The disabled host entry and broadcast box keep their contents, so switching to TCP and back
// loses nothing.
void SettingsDialog::_follow_nmea_transport() {
  const bool udp = _nmea_transport->currentIndex() == 0;
  _nmea_host_entry->setEnabled(udp);
  _nmea_broadcast_check->setEnabled(udp);
}

void SettingsDialog::_load_nmea_values() {
  const NmeaOutputSettings nmea = read_nmea_settings(_config);
  _nmea_enabled_check->setChecked(nmea.enabled);
  _nmea_transport->setCurrentIndex(nmea.tcp ? 1 : 0);
  _nmea_host_entry->setText(QString::fromStdString(nmea.host));
  _nmea_port_entry->setText(QString::number(nmea.port));
  _nmea_broadcast_check->setChecked(nmea.broadcast);
  _nmea_talker_entry->setText(QString::fromStdString(text::shown(nmea.talker, 8)));
  _nmea_name_length_entry->setText(QString::number(nmea.name_length));
  _nmea_decimals_entry->setText(QString::number(nmea.decimals));
  // Called directly because the combo box signals only a change of index: with stored UDP the
  // index stays 0 and the slot would not run.
  _follow_nmea_transport();
}

void SettingsDialog::_load_values() {
  const boost::json::value* udp_value = _config.if_contains("udp");
  const boost::json::object* udp = udp_value != nullptr ? udp_value->if_object() : nullptr;

  bool enabled = false;
  QString host = QString::fromLatin1(kDefaultHost);
  QString tx = QString::fromLatin1(kDefaultTxPort);
  QString rx;
  if (udp != nullptr) {
    // Only a true boolean counts: a stored 1 or "true" leaves the output shown as off.
    if (const auto* v = udp->if_contains("enabled"); v != nullptr && v->is_bool()) enabled = v->get_bool();
    if (const auto text = settings_text(*udp, "host")) host = QString::fromStdString(*text);
  }
  if (const auto n = stored_whole_number(udp, "tx_port")) tx = QString::number(*n);
  // 0 is how the file says "no RX port"; the entry then stays empty and shows its placeholder.
  if (const auto n = stored_whole_number(udp, "rx_port"); n && *n != 0) rx = QString::number(*n);

  _enabled_check->setChecked(enabled);
  _host_entry->setText(host);
  _tx_entry->setText(tx);
  _rx_entry->setText(rx);
  _load_nmea_values();
  _load_signalk_values();
}

void SettingsDialog::_refuse(QLineEdit* entry, const QString& title, const QString& text) {
  // The box names the entry's text; afterwards the cursor waits in that entry, all of it selected,
  // so the next keys typed replace it.
  _prompts.error(this, title, text);
  entry->setFocus(Qt::OtherFocusReason);
  entry->selectAll();
}

// Checks the NMEA entries and returns the members to store, or nothing after a refusal the user
// has already seen. It does not touch the configuration. The entries are checked even with the
// output switched off, so a wrong port blocks Save then too.
std::optional<boost::json::object> SettingsDialog::_check_nmea() {
  const bool tcp = _nmea_transport->currentIndex() == 1;
  QString host = _nmea_host_entry->text().trimmed();
  if (host.isEmpty()) host = QString::fromLatin1(kDefaultHost);
  const std::optional<QString> host_wrong = host_problem(host);
  // The host is for UDP only: with TCP a host that would be refused is left as it was stored.
  if (host_wrong && !tcp) {
    const std::string typed = text::shown(host.toStdString(), kMaxNameLength + 1);
    _refuse(_nmea_host_entry, QStringLiteral("Invalid Host"),
            QStringLiteral("'%1' is not a host name or an IP address: %2")
                .arg(QString::fromStdString(typed), *host_wrong));
    return std::nullopt;
  }
  const QString port_text = _nmea_port_entry->text().trimmed();
  const std::optional<int> port = parse_udp_port(port_text);
  if (!port) {
    _refuse(_nmea_port_entry, QStringLiteral("Invalid Port"),
            QStringLiteral("'%1' is not a valid port (1–65535).").arg(port_text));
    return std::nullopt;
  }
  // Shows the refusal itself, so a caller that gets nothing just returns; a further `_refuse`
  // would bring up a second box.
  const auto number_or_refuse = [this](QLineEdit* entry) -> std::optional<int> {
    const QString typed = entry->text().trimmed();
    const std::optional<int> n = parse_small_number(typed);
    if (!n) {
      _refuse(entry, QStringLiteral("Invalid NMEA Setting"),
              QStringLiteral("'%1' is not a whole number.")
                  .arg(QString::fromStdString(text::shown(typed.toStdString(), 40))));
    }
    return n;
  };
  const std::string talker = _nmea_talker_entry->text().trimmed().toStdString();
  // Filled step by step, talker, then name length, then decimals, with a check after each. The
  // last check covers the whole set, but as the others have passed by then, its complaint is put
  // down to the decimals.
  NmeaOptions options;
  options.format.talker = talker;
  // Each option is checked on its own, so that the refusal names the entry that is wrong.
  if (auto error = nmea::format_error(options.format)) {
    _refuse(_nmea_talker_entry, QStringLiteral("Invalid NMEA Setting"), QString::fromStdString(*error));
    return std::nullopt;
  }
  const std::optional<int> name_length = number_or_refuse(_nmea_name_length_entry);
  if (!name_length) return std::nullopt;
  // The parser takes no minus sign, so the value is not negative and cannot wrap around in the
  // unsigned type.
  options.name_length = static_cast<std::size_t>(*name_length);
  if (auto error = nmea::name_length_error(options.name_length)) {
    _refuse(_nmea_name_length_entry, QStringLiteral("Invalid NMEA Setting"), QString::fromStdString(*error));
    return std::nullopt;
  }
  const std::optional<int> decimals = number_or_refuse(_nmea_decimals_entry);
  if (!decimals) return std::nullopt;
  options.format.decimals = *decimals;
  if (auto error = nmea_options_error(options)) {
    _refuse(_nmea_decimals_entry, QStringLiteral("Invalid NMEA Setting"), QString::fromStdString(*error));
    return std::nullopt;
  }

  boost::json::object nmea;
  nmea["enabled"] = _nmea_enabled_check->isChecked();
  nmea["transport"] = tcp ? "tcp" : "udp";
  // Left out only when TCP is chosen and the host is wrong; `_store_nmea` then finds no such
  // member and leaves the stored one alone.
  if (!host_wrong) {
    const QByteArray host_utf8 = host.toUtf8();
    nmea["host"] = boost::json::string(host_utf8.constData(), static_cast<std::size_t>(host_utf8.size()));
  }
  nmea["port"] = static_cast<std::int64_t>(*port);
  nmea["broadcast"] = _nmea_broadcast_check->isChecked();
  nmea["talker"] = talker;
  nmea["name_length"] = static_cast<std::int64_t>(*name_length);
  nmea["decimals"] = static_cast<std::int64_t>(*decimals);
  return nmea;
}

void SettingsDialog::_store_nmea(const boost::json::object& values) {
  // Assigning to existing members keeps their places; members of another kind become objects.
  boost::json::value& outputs_value = _config["outputs"];
  if (!outputs_value.is_object()) outputs_value = boost::json::object();
  boost::json::value& nmea_value = outputs_value.get_object()["nmea"];
  if (!nmea_value.is_object()) nmea_value = boost::json::object();
  boost::json::object& nmea = nmea_value.get_object();
  // Copies just the members that were passed, so others already in the `nmea` object, and its
  // neighbours in `outputs`, stay.
  for (const auto& member : values) nmea[member.key()] = member.value();
  // Needed when TCP was saved with a wrong host and none had been stored before.
  if (!nmea.contains("host")) nmea["host"] = kDefaultHost;
}

void SettingsDialog::_on_save() {
  const auto refuse = [this](QLineEdit* entry, const QString& title, const QString& text) {
    _refuse(entry, title, text);
  };
  const auto invalid = [&refuse](QLineEdit* entry, const QString& text) {
    refuse(entry, QStringLiteral("Invalid Port"),
           QStringLiteral("'%1' is not a valid UDP port (1–65535).").arg(text));
  };
  // An empty host means the default, as in the file.
  QString host = _host_entry->text().trimmed();
  if (host.isEmpty()) host = QString::fromLatin1(kDefaultHost);
  if (const std::optional<QString> problem = host_problem(host)) {
    const std::string typed = text::shown(host.toStdString(), kMaxNameLength + 1);
    refuse(_host_entry, QStringLiteral("Invalid Host"),
           QStringLiteral("'%1' is not a host name or an IP address: %2")
               .arg(QString::fromStdString(typed), *problem));
    return;
  }
  const QString tx_text = _tx_entry->text().trimmed();
  const std::optional<int> tx_port = parse_udp_port(tx_text);
  if (!tx_port) {
    invalid(_tx_entry, tx_text);
    return;
  }
  const QString rx_text = _rx_entry->text().trimmed();
  // 0 is stored when the entry is empty, and `_load_values` turns it back into an empty entry. A
  // typed "0" is refused by the parser, so clearing the entry is the one way to say no RX port.
  int rx_port = 0;
  if (!rx_text.isEmpty()) {
    const std::optional<int> parsed = parse_udp_port(rx_text);
    if (!parsed) {
      invalid(_rx_entry, rx_text);
      return;
    }
    rx_port = *parsed;
  }

  // Every entry is checked before anything is stored: a refusal leaves the settings as they were.
  const std::optional<boost::json::object> nmea = _check_nmea();
  if (!nmea) return;
  if (!_check_signalk()) return;

  // Assigning to an existing member keeps its place; a `udp` of another kind becomes an object.
  boost::json::value& udp_value = _config["udp"];
  if (!udp_value.is_object()) udp_value = boost::json::object();
  boost::json::object& udp = udp_value.get_object();
  udp["enabled"] = _enabled_check->isChecked();
  const QByteArray host_utf8 = host.toUtf8();
  udp["host"] = boost::json::string(host_utf8.constData(), static_cast<std::size_t>(host_utf8.size()));
  udp["tx_port"] = static_cast<std::int64_t>(*tx_port);
  udp["rx_port"] = static_cast<std::int64_t>(rx_port);
  // `udp` must not be used from here on: the store calls may add `outputs` to the configuration,
  // and an insertion can move the members that the reference points into.
  _store_nmea(*nmea);
  _store_signalk();

  // Comes after all three groups are stored, so the callback reads the new settings complete.
  if (_on_saved) _on_saved();
  accept();
}

}  // namespace quaymark
