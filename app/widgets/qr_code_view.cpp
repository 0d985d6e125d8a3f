/*
 * Turns text into a square matrix of dark and light modules with libqrencode and paints it centred
 * in the widget. setPayload() encodes at once and keeps the result, so a repaint only redoes the
 * scaling; a text that cannot be encoded leaves a blank white card.
 */
#include "widgets/qr_code_view.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

namespace tovrin {

QrMatrix QrMatrix::encode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QrMatrix matrix;
  // 8-bit mode takes any bytes, including NUL, by length.
  QRcode* code = QRcode_encodeData(static_cast<int>(bytes.size()),
                                   reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M);
  // On failure the width stays 0, which isEmpty() reports.
  if (code == nullptr) return matrix;
  matrix.width = code->width;
  matrix.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
  // libqrencode uses one byte per module; its lowest bit is the colour, the others describe the
  // module's role.
  for (std::size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return matrix;
}

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void QrCodeView::setPayload(const QString& text) {
  // An equal text is skipped only if it gave a matrix; a failed one is tried again.
  if (text == payload_ && !matrix_.isEmpty()) return;
  payload_ = text;
  matrix_ = QrMatrix::encode(text);
  update();
}

void QrCodeView::setMargin(int margin) {
  margin_ = margin;
  update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int side = std::min(width(), height());
  const QRectF card((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  QPainterPath rounded;
  rounded.addRoundedRect(card, kCornerRadius, kCornerRadius);
  painter.fillPath(rounded, Qt::white);
  if (matrix_.isEmpty()) return;
  const double inner = side - 2.0 * margin_;
  if (inner <= 0) return;
  // A 240-pixel side with margin 20 leaves 200; at 29 modules each spans about 6.9, so the floored
  // edges run 20, 26, 33.
  const double module = inner / matrix_.width;
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QPointF origin = card.topLeft() + QPointF(margin_, margin_);
  for (int y = 0; y < matrix_.width; ++y) {
    for (int x = 0; x < matrix_.width; ++x) {
      if (!matrix_.at(x, y)) continue;
      // Whole-pixel edges, so neighbouring modules leave no hairline gaps.
      const QPointF a = origin + QPointF(x * module, y * module);
      const QPointF b = origin + QPointF((x + 1) * module, (y + 1) * module);
      painter.fillRect(QRectF(QPointF(std::floor(a.x()), std::floor(a.y())), QPointF(std::floor(b.x()), std::floor(b.y()))),
                       Qt::black);
    }
  }
}

}  // namespace tovrin
