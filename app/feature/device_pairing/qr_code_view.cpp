/*
 * Encodes text into a matrix of dark and light modules with libqrencode and paints that matrix on
 * a fixed-size widget. The encoder's output is copied into a QrMatrix, which the view then owns;
 * module size and position are worked out from the widget's size at each paint, so no layout is
 * cached.
 */
#include "feature/device_pairing/qr_code_view.h"

#include <QPainter>
#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace tovrin {
namespace {

// Readers need a light border of at least four modules around the symbol.
constexpr int kQuietZoneModules = 4;
constexpr qreal kPanelRadius = 16;

}  // namespace

QrMatrix encodeQrMatrix(const QString& payload) {
  const QByteArray bytes = payload.toUtf8();
  if (bytes.isEmpty()) throw QrEncodeError("empty payload");
  // Version 0: the encoder picks the smallest version that holds the data.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                        QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) throw QrEncodeError("payload does not fit a QR symbol");
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  // Only the lowest bit holds the colour; libqrencode uses the higher bits to mark the module's
  // role, so testing the whole byte would turn light modules dark.
  for (std::size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  return matrix;
}

QrCodeView::QrCodeView(QrMatrix matrix, int side, QWidget* parent) : QWidget(parent), matrix_(std::move(matrix)) {
  setFixedSize(side, side);
}

int QrCodeView::modulePixels() const {
  const int cells = matrix_.size + 2 * kQuietZoneModules;
  // Integer division keeps modules whole: 25 modules make 33 cells, so a 200-pixel side gives 6
  // pixels each and a 150-pixel symbol. An empty matrix gives 0.
  return matrix_.size > 0 ? std::max(1, std::min(width(), height()) / cells) : 0;
}

QRect QrCodeView::symbolRect() const {
  const int side = modulePixels() * matrix_.size;
  return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
  // Smoothing serves the rounded corners only; modules need hard edges.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrush(Qt::black);
  const int module = modulePixels();
  const QRect symbol = symbolRect();
  for (int y = 0; y < matrix_.size; ++y) {
    for (int x = 0; x < matrix_.size; ++x) {
      if (matrix_.at(x, y)) p.drawRect(symbol.x() + x * module, symbol.y() + y * module, module, module);
    }
  }
}

}  // namespace tovrin
