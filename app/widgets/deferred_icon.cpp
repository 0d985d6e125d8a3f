/*
 * Wraps a drawing function in an icon engine that calls it only when a size or picture is first
 * requested. The engine forwards those requests to the real icon, which is kept in a Drawing that
 * engine clones share, so the function runs once for all of them.
 */
#include "widgets/deferred_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <memory>
#include <optional>

namespace tovrin {
namespace {

struct Drawing {
  std::function<QIcon()> draw;
  std::optional<QIcon> icon;

  const QIcon& get() {
    // The result is kept even when it is a null icon, so draw is not called again. An empty
    // function gives an empty icon instead of throwing.
    if (!icon) icon = draw ? draw() : QIcon();
    return *icon;
  }
};

class DeferredIconEngine final : public QIconEngine {
 public:
  explicit DeferredIconEngine(std::shared_ptr<Drawing> drawing) : drawing_(std::move(drawing)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    drawing_->get().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return drawing_->get().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return drawing_->get().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return drawing_->get().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return drawing_->get().availableSizes(mode, state);
  }
  // Asked before any picture (a window sets only an icon that is not null): answered undrawn.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("tovrin-deferred"); }
  // QIcon clones its engine when a copy detaches. Passing on the same Drawing keeps that from
  // causing a second drawing.
  QIconEngine* clone() const override { return new DeferredIconEngine(drawing_); }

 private:
  std::shared_ptr<Drawing> drawing_;
};

}  // namespace

QIcon deferredIcon(std::function<QIcon()> draw) {
  // The QIcon takes ownership of the engine.
  return QIcon(new DeferredIconEngine(std::make_shared<Drawing>(Drawing{std::move(draw), std::nullopt})));
}

}  // namespace tovrin
