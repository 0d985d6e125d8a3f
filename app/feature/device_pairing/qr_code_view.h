#pragma once

#include <QString>
#include <QWidget>
#include <stdexcept>
#include <vector>

namespace tovrin {

// The modules of one QR symbol; row-major, true for a dark module.
struct QrMatrix {
  int size = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x]; }
};

class QrEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The payload as UTF-8 bytes in the smallest symbol version that holds it, at error-correction
// level L. Throws QrEncodeError when it does not fit or the encoder fails.
QrMatrix encodeQrMatrix(const QString& payload);

// Black square modules on a white rounded panel with a quiet zone; the modules are whole pixels
// and centred, so a reader can sample them back.
class QrCodeView final : public QWidget {
  Q_OBJECT
 public:
  QrCodeView(QrMatrix matrix, int side, QWidget* parent = nullptr);

  const QrMatrix& matrix() const { return matrix_; }
  // Where the symbol's modules are drawn, in widget pixels, and the side of one module.
  QRect symbolRect() const;
  int modulePixels() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QrMatrix matrix_;
};

}  // namespace tovrin
