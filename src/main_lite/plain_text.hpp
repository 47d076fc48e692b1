// Text shown as text. A QLabel or a message box takes any text that looks like markup as rich
// text: `<img src="/dev/zero">` in a race name or a received line would make Qt open that file.
// Every label of the window and its dialogs is made here, so whatever it shows later, from a
// server, a datagram or the user, is shown literally (the message boxes are set the same way).
#pragma once

#include <QLabel>
#include <QString>

class QWidget;

namespace quaymark {

// A label that shows `text`, and everything set on it later, as plain text.
inline QLabel* new_text_label(const QString& text = QString(), QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// A tooltip that shows `text` literally, line ends and runs of blanks kept: a tooltip takes text
// that looks like markup as rich text, so the text is escaped inside a paragraph of its own.
// Empty for an empty text, so that no empty tooltip appears.
inline QString plain_tooltip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace quaymark
