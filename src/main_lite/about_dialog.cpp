#include "main_lite/about_dialog.hpp"

#include <utility>

#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main_lite/dialog_common.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/resource_path.hpp"
#include "version.hpp"

namespace quaymark {

namespace {

// In logical pixels; load_logo multiplies it by the screen's ratio.
constexpr int kLogoSize = 80;

// The logo scaled to its box, or a null pixmap when the file is missing or unreadable. It is
// scaled for the screen's pixel density, so that it stays sharp on high-density screens.
QPixmap load_logo(const QString& path, qreal device_pixel_ratio) {
  QImageReader reader(path);
  const QImage image = reader.read();
  if (image.isNull()) return {};
  // At a ratio of 1.5 the image is scaled to fit 120 by 120 device pixels, which the ratio set
  // below makes 80 by 80 logical ones; without that ratio it would overflow its label.
  const int side = qRound(kLogoSize * device_pixel_ratio);
  QPixmap pixmap =
      QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  pixmap.setDevicePixelRatio(device_pixel_ratio);
  return pixmap;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent, UserPrompts& prompts, QString resource_root)
    : QDialog(parent), _prompts(prompts) {
  setWindowTitle(QStringLiteral("About QUAYMARK Lite"));
  setModal(true);
  setFixedSize(360, 260);
  set_window_icon_from(this, _resource_path(resource_root, QStringLiteral("QUAYMARKICON.ico")));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // No automatic spacing, so the gaps are exactly the addSpacing calls between the rows.
  column->setSpacing(0);

  column->addSpacing(24);
  _logo_label = new_text_label();
  _logo_label->setAlignment(Qt::AlignCenter);
  const QPixmap logo =
      load_logo(_resource_path(resource_root, QStringLiteral("QUAYMARK.png")), devicePixelRatioF());
  if (!logo.isNull()) {
    _logo_label->setPixmap(logo);
    _logo_label->setFixedSize(kLogoSize, kLogoSize);
  } else {
    // The text keeps its natural width here, since the logo's fixed square would cut it off.
    _logo_label->setText(QStringLiteral("QUAYMARK Lite"));
    _logo_label->setFont(dialog_font(28, true));
  }
  column->addWidget(_logo_label, 0, Qt::AlignHCenter);
  column->addSpacing(8);

  auto* version = new_text_label(QStringLiteral("Version ") + QLatin1String(APP_VERSION));
  version->setFont(dialog_font(13));
  column->addWidget(version, 0, Qt::AlignHCenter);
  column->addSpacing(4);

  auto* notice = new_text_label(QString::fromUtf8(ABOUT_COPYRIGHT));
  notice->setFont(dialog_font(11));
  notice->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(dialog_note_colour())));
  column->addWidget(notice, 0, Qt::AlignHCenter);
  column->addSpacing(2);

  _website_btn = new QPushButton(QString::fromUtf8(ABOUT_WEBSITE));
  // The style sheet below selects by this name, so both must change together.
  _website_btn->setObjectName(QStringLiteral("AboutWebsite"));
  _website_btn->setFont(dialog_font(11, false, true));
  _website_btn->setCursor(Qt::PointingHandCursor);
  // Push buttons in a dialog are auto-default, and the first one would answer Enter; with this
  // off, Enter falls to Close.
  _website_btn->setAutoDefault(false);
  _website_btn->setStyleSheet(
      QStringLiteral("QPushButton#AboutWebsite { color: %1; background: transparent; border: none;"
                     " padding: 2px 6px; }"
                     " QPushButton#AboutWebsite:hover { background: %2; }")
          .arg(QLatin1String(dialog_link_colour()),
               QLatin1String(app_appearance_is_dark() ? "#404040" : "#d4d4d4")));
  column->addWidget(_website_btn, 0, Qt::AlignHCenter);
  column->addSpacing(16);

  _close_btn = new QPushButton(QStringLiteral("Close"));
  _close_btn->setFixedSize(90, 28);
  column->addWidget(_close_btn, 0, Qt::AlignHCenter);
  // Takes up the spare height, so the rows stay packed at the top.
  column->addStretch(1);

  connect(_website_btn, &QPushButton::clicked, this,
          [this] { _prompts.open_url(QUrl(QStringLiteral("https://") + QString::fromUtf8(ABOUT_WEBSITE))); });
  // accept() also triggers the deletion on close that show_about_dialog requests.
  connect(_close_btn, &QPushButton::clicked, this, &QDialog::accept);
}

// Does not wait for the dialog to close, so callers can't treat the return as a dismissal. The
// parent owns the dialog too and deletes it if destroyed first.
void show_about_dialog(QWidget* parent, UserPrompts& prompts, QString resource_root) {
  auto* dialog = new AboutDialog(parent, prompts, std::move(resource_root));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // show() rather than open(): open() would make it modal to its parent window only.
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
}

}  // namespace quaymark
