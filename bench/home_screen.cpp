// Frame costs of the home screen: one frame of the animated connect button, the time from a
// click on an idle button to the painted "connecting" look, one scroll step of the server sheet
// over 1,000 servers, and how often a settled home button wakes the GUI thread.
#include "common/animation/motion.h"
#include "common/theme/dark_theme.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "feature/vpn_home/vpn_status_button.h"

#include "support/widget_bench_kit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace tovrin {
namespace {
using namespace std::chrono_literals;

using bench::kit;
using bench::waitReal;

// A turning comet ring: the costliest steady look.
void BM_StatusButtonFrame(benchmark::State& state) {
  VpnStatusButton button(kit().ui);
  button.show();
  button.setInputs(VpnHomeButtonMode::transitioning, [] {}, true, QStringLiteral("Cancel"));
  waitReal(500ms);  // past the look change: the layers are cached
  QImage frame(button.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QCoreApplication::processEvents();
    frame.fill(Qt::transparent);
    button.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["layer_redraws"] = button.layerRedraws();
}
BENCHMARK(BM_StatusButtonFrame)->Unit(benchmark::kMillisecond);

// Event to paint: press and release on an idle button, then the frame that shows it.
void BM_ClickToConnectingPaint(benchmark::State& state) {
  VpnStatusButton button(kit().ui);
  button.show();
  QImage frame(button.size(), QImage::Format_ARGB32_Premultiplied);
  const QPointF at(110, 110);
  for (auto _ : state) {
    state.PauseTiming();
    button.setInputs(VpnHomeButtonMode::transitioning, [] {}, false, QString());
    button.setInputs(VpnHomeButtonMode::disconnected, [] {}, false, QString());
    waitReal(1ms);
    state.ResumeTiming();
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    QApplication::sendEvent(&button, &release);
    button.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
    if (!button.isVisuallyTransitioning()) state.SkipWithError("the tap did not show connecting");
  }
}
BENCHMARK(BM_ClickToConnectingPaint)->Unit(benchmark::kMillisecond);

// One 64-px scroll step of the expanded sheet over 1,000 servers, painted.
void BM_SheetScroll1000(benchmark::State& state) {
  QWidget host;
  host.resize(390, 800);
  auto* sheet = new HomeServerSheet(kit().ui, &host);
  host.show();
  QList<model::Server> servers;
  for (int i = 1; i <= 1000; ++i) {
    model::Server s;
    s.id = i;
    s.remoteId = QStringLiteral("r%1").arg(i);
    s.name = QStringLiteral("\U0001F1E9\U0001F1EA Server %1").arg(i);
    s.city = QStringLiteral("City %1").arg(i);
    s.managed = true;
    s.loadScore = i % 100;
    s.available = i % 7 != 0;
    servers << s;
  }
  VpnHomeView view;
  view.stateResolved = true;
  view.hasServers = true;
  view.selectionMode = ServerSelectionMode::manual;
  sheet->setView(view, servers, kVpnHomeTexts.en);
  sheet->setSize(0.85);
  sheet->setView(view, servers, kVpnHomeTexts.en);
  QWidget* viewport = sheet->list()->viewport();
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  QScrollBar* bar = sheet->list()->verticalScrollBar();
  for (auto _ : state) {
    bar->setValue(bar->value() + 64 > bar->maximum() ? 0 : bar->value() + 64);
    frame.fill(Qt::transparent);
    viewport->render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["rows"] = sheet->model()->rowCount();
}
BENCHMARK(BM_SheetScroll1000)->Unit(benchmark::kMillisecond);

// Timer events the GUI thread gets in one second from a settled connected button.
class TimerCounter : public QObject {
 public:
  int timers = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Timer) ++timers;
    return false;
  }
};

void BM_SettledWakeupsPerSecond(benchmark::State& state) {
  const bool reduced = state.range(0) != 0;
  kit().motion.setReduceMotion(reduced);
  double wakeups = 0;
  for (auto _ : state) {
    VpnStatusButton button(kit().ui);
    button.show();
    button.setInputs(VpnHomeButtonMode::connected, [] {}, false, QString());
    waitReal(3s);  // settles
    TimerCounter counter;
    qApp->installEventFilter(&counter);
    waitReal(1s);
    qApp->removeEventFilter(&counter);
    wakeups = counter.timers;
  }
  kit().motion.setReduceMotion(false);
  state.counters["wakeups_per_s"] = wakeups;
}
BENCHMARK(BM_SettledWakeupsPerSecond)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin
