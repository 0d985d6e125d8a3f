// Paint cost of one animation frame of the banner carousel (mid-slide) and of the typing
// text (mid-typing), offscreen into an image. Reports time per frame and heap allocations
// per frame (counted by replacing the global allocator in this program).
#include "common/animation/motion.h"
#include "common/theme/dark_theme.h"
#include "widgets/banner_carousel.h"
#include "widgets/terminal_type_text.h"

#include "support/widget_bench_kit.h"

#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>

namespace {
// Relaxed order is enough for a bare count. It is shared by all threads, so an allocation on
// another thread during a frame is counted too.
std::atomic<long> gAllocations{0};
}  // namespace

// The library's default array form of new ends up here as well, while code that calls malloc
// directly is not counted.
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // A request for zero bytes must still yield a usable pointer, and malloc(0) may return null,
  // which would wrongly throw here.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must use free, since the memory came from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tovrin {
namespace {
using namespace std::chrono_literals;

using bench::kit;
using bench::waitReal;

void BM_CarouselSlideFrame(benchmark::State& state) {
  MobileAppBannerCarousel carousel(kit().ui, {true, false, 5000ms, 600ms});
  carousel.resize(390, 100);
  const QStringList keys{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
  carousel.setItems(keys, [](int i) {
    auto* card = new QLabel(QStringLiteral("Banner %1").arg(i));
    card->setStyleSheet(QStringLiteral("background: #1E3A8A; color: white; border-radius: 16px; padding: 0 16px;"));
    return card;
  }, {true, false, 5000ms, 600ms});
  QImage target(390, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&target);
  double position = 0;
  long allocations = 0;
  long frames = 0;
  for (auto _ : state) {
    // 0.6 s at 60 frames a second is 36 frames, so each step moves 1/36 of a banner and every 36th
    // frame lands on a whole position.
    position += 1.0 / 36.0;  // a 600 ms turn at 60 frames a second
    carousel.setPositionForTest(position);
    // Only paintFrame lies between the two readings. Moving the position adds to the reported time
    // but not to the allocations.
    const long before = gAllocations.load(std::memory_order_relaxed);
    carousel.paintFrame(painter);
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    ++frames;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / std::max(1L, frames);
}
BENCHMARK(BM_CarouselSlideFrame)->Unit(benchmark::kMicrosecond);

void BM_TypingFrame(benchmark::State& state) {
  TextStyle style = kit().theme.textTheme.bodyMedium;
  TerminalTypeText text(kit().ui, {QStringLiteral("Checking the connection to the nearest server..."),
                                   QStringLiteral("support-status"), style, 2, true, true});
  text.resize(350, 44);
  text.show();
  // The wait runs the event loop so the typing timers can advance. The measured loop below runs no
  // events, so it paints the same moment each time.
  waitReal(300ms);  // mid-typing: part typed, caret on
  QImage target(350, 44, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&target);
  long allocations = 0;
  long frames = 0;
  for (auto _ : state) {
    const long before = gAllocations.load(std::memory_order_relaxed);
    text.paintTyping(painter);
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    ++frames;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / std::max(1L, frames);
  // Shows how far the typing had got, to confirm that the frame was a partly typed one.
  state.counters["typed_chars"] = text.typed().size();
}
BENCHMARK(BM_TypingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovrin
