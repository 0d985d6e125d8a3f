// The sign-in window program without a browser, for the tests: the real program's run over a
// window that, instead of a page, goes through the steps its start address lists in "step" query
// items, in order, then waits to be closed:
//   step=<address>  the page tries to go there in the top frame (the real rule decides)
//   step=close      the user closes the window
//   step=crash      the program dies
//   step=print      a library prints to standard output, as the browser's may
// Opening, it logs its size and start address, as far as a log may tell them. With
// SIGN_IN_STANDIN_UNAVAILABLE set it says the browser cannot run here, as the real one does
// without the browser's helper process or as root.

#include <QTimer>
#include <QUrlQuery>

#include <unistd.h>

#include <cstdlib>

#include "oauth_window/oauth_window_frame.h"
#include "oauth_window/sign_in_window_session.h"

namespace tovrin::sign_in_window {
namespace {

class StandinWindow final : public OAuthWindowFrame {
 public:
  using OAuthWindowFrame::OAuthWindowFrame;

  void load(const QUrl& url) override {
    log(LogLevel::Info, QStringLiteral("Stand-in window opened"),
        {{"width", width()}, {"height", height()}, {"url", loggableAddress(url).toStdString()}});
    steps_ = QUrlQuery(url).allQueryItemValues(QStringLiteral("step"), QUrl::FullyDecoded);
    QTimer::singleShot(0, this, [this] { next(); });
  }

 private:
  void next() {
    if (steps_.isEmpty()) return;
    const QString step = steps_.takeFirst();
    if (step == u"close") {
      close();
      return;
    }
    if (step == u"crash") std::abort();
    if (step == u"print") {
      const char text[] = "chatter that is not the protocol\n";
      (void)!::write(STDOUT_FILENO, text, sizeof text - 1);
    } else {
      allowNavigation(QUrl(step), true);
    }
    // A captured redirect ends the window; a refused address leaves the page where it was.
    if (isVisible()) QTimer::singleShot(0, this, [this] { next(); });
  }

  QStringList steps_;
};

}  // namespace
}  // namespace tovrin::sign_in_window

int main(int argc, char** argv) {
  using namespace tovrin::sign_in_window;
  QApplication app(argc, argv);
  return runSignInWindow(
      app, [](WindowSetup setup) -> OAuthWindowFrame* { return new StandinWindow(std::move(setup)); },
      [] { return qEnvironmentVariableIsSet("SIGN_IN_STANDIN_UNAVAILABLE") ? QStringLiteral("no browser here") : QString(); });
}
