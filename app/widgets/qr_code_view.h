#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <vector>

namespace tovrin {

// The modules of one QR code, row by row; empty when the text cannot be encoded.
struct QrMatrix {
  int width = 0;
  std::vector<bool> dark;
  bool isEmpty() const { return width == 0; }
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }

  // The payload as UTF-8 bytes, error correction level M.
  static QrMatrix encode(const QString& text);
};

// A QR code drawn black on a white rounded card with a quiet margin; the code scales with the
// widget and stays square.
class QrCodeView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDefaultMargin = 20;
  static constexpr double kCornerRadius = 18;

  explicit QrCodeView(QWidget* parent = nullptr);

  void setPayload(const QString& text);
  const QrMatrix& matrix() const { return matrix_; }
  void setMargin(int margin);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString payload_;
  QrMatrix matrix_;
  int margin_ = kDefaultMargin;
};

}  // namespace tovrin
