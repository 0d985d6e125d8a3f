// What each animated widget costs while it sits on screen untouched, in each of its states:
// frames painted a second and CPU milliseconds a second of the process (10 ms a second is 1 % of
// a core), over a few seconds of real time on the offscreen platform. Each widget sits on a
// page-sized window that paints a backdrop, so that what a frame repaints around it counts too.
// The page hidden (the window closed into the tray) must cost nothing.
#include "common/animation/motion.h"
#include "feature/login/login_screen.h"
#include "feature/vpn_home/vpn_status_button.h"
#include "widgets/banner_carousel.h"
#include "widgets/terminal_type_text.h"

#include "support/widget_bench_kit.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <vector>

namespace tovrin {
namespace {
using namespace std::chrono_literals;

using bench::kit;
using bench::waitReal;

constexpr std::chrono::milliseconds kWindow = 4s;
constexpr QSize kPageSize(390, 780);

// CPU of the whole process: the raster engine hands large fills to a thread pool.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A window the size of the client's with an opaque backdrop, the widget centred on it.
class Page : public QWidget {
 public:
  Page() {
    resize(kPageSize);
    new QVBoxLayout(this);
  }
  template <class W>
  W* hold(W* widget) {
    layout()->addWidget(widget);
    return widget;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x0B, 0x12, 0x20));
  }
};

// Counts the events of one type that the objects it watches get.
class Census : public QObject {
 public:
  explicit Census(QEvent::Type type) : type_(type) {}
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

// Leaves the page alone for `window` after `settle`, then reports its figures.
void measure(benchmark::State& state, Page& page, QWidget& animated, std::chrono::milliseconds settle,
             std::chrono::milliseconds window = kWindow) {
  waitReal(settle);
  // Frames: paints of the widget or of its own layers, whichever paints more.
  Census paints(QEvent::Paint);
  std::vector<std::unique_ptr<Census>> layers;
  animated.installEventFilter(&paints);
  for (QWidget* child : animated.findChildren<QWidget*>()) {
    layers.push_back(std::make_unique<Census>(QEvent::Paint));
    child->installEventFilter(layers.back().get());
  }
  Census wakeups(QEvent::Timer);
  qApp->installEventFilter(&wakeups);
  const double cpuBefore = processCpuMs();
  waitReal(window);
  const double cpuMs = processCpuMs() - cpuBefore;
  qApp->removeEventFilter(&wakeups);
  int frames = paints.count;
  for (const auto& layer : layers) frames = std::max(frames, layer->count);
  const double seconds = std::chrono::duration<double>(window).count();
  state.counters["frames_per_s"] = frames / seconds;
  state.counters["cpu_ms_per_s"] = cpuMs / seconds;
  state.counters["wakeups_per_s"] = wakeups.count / seconds;
  state.SetIterationTime(seconds);
  (void)page;
}

// The connect button: 0 disconnected, 1 connecting, 2 connected, 3 connected behind a hidden page.
void BM_IdleStatusButton(benchmark::State& state) {
  static constexpr VpnHomeButtonMode kModes[] = {VpnHomeButtonMode::disconnected, VpnHomeButtonMode::transitioning,
                                                 VpnHomeButtonMode::connected, VpnHomeButtonMode::connected};
  const auto which = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Page page;
    auto* button = page.hold(new VpnStatusButton(kit().ui));
    page.show();
    button->setInputs(kModes[which], [] {}, false, QStringLiteral("label"));
    if (which == 3) {
      waitReal(1s);
      page.hide();
    }
    measure(state, page, *button, 2s);
  }
}
BENCHMARK(BM_IdleStatusButton)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The login page's logo, pulsing for as long as the page shows.
void BM_IdleLoginHero(benchmark::State& state) {
  for (auto _ : state) {
    Page page;
    auto* hero = page.hold(new LoginHero(kit().ui));
    page.show();
    measure(state, page, *hero, 500ms);
  }
}
BENCHMARK(BM_IdleLoginHero)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Three banners turning every 5 s, as on home: over 10 s two slides and their dots.
void BM_IdleCarousel(benchmark::State& state) {
  for (auto _ : state) {
    Page page;
    const MobileAppBannerCarousel::Options options{true, true, 5000ms, 600ms};
    auto* carousel = page.hold(new MobileAppBannerCarousel(kit().ui, options));
    carousel->setItems(
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
        [](int i) {
          auto* card = new QLabel(QStringLiteral("Banner %1").arg(i));
          card->setStyleSheet(QStringLiteral("background: #1E3A8A; color: white; border-radius: 16px; padding: 0 16px;"));
          return card;
        },
        options);
    page.show();
    measure(state, page, *carousel, 1s, 10s);
  }
}
BENCHMARK(BM_IdleCarousel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A status line whose caret keeps blinking while work goes on (home while connecting).
void BM_IdleBlinkingCaret(benchmark::State& state) {
  for (auto _ : state) {
    Page page;
    TextStyle style = kit().theme.textTheme.bodyMedium;
    auto* text = page.hold(new TerminalTypeText(
        kit().ui, {QStringLiteral("Connecting to the fastest server..."), QStringLiteral("status"), style, 2, true, true}));
    page.show();
    measure(state, page, *text, 1500ms);
  }
}
BENCHMARK(BM_IdleBlinkingCaret)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tovrin
