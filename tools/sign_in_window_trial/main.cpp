// Opens the real sign-in window program (tovrin_sign_in_window) twice against a loopback https
// server, the way the client does:
//  1. the page tries an http address (refused), then a 302 to the redirect with tokens in the
//     fragment: the window must give that address and never load the redirect page;
//  2. the window is closed from the client's side (as the sign-in's time-out does): it must give
//     none and its program must end; a cookie the first sign-in got must not reach the server.
// The browser and the GL driver must never be loaded into this process.
// The server's certificate is self-signed: run with
//   QTWEBENGINE_CHROMIUM_FLAGS=--ignore-certificate-errors (and, as root, --no-sandbox).

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrlQuery>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "data/services/oauth_redirect.h"
#include "data/services/sign_in_window_process.h"
#include "loopback_https_server.h"
#include "self_signed_certificate.h"

namespace {

using tovrin::devbackend::HttpRequest;
using tovrin::devbackend::HttpResponse;

constexpr int kStepLimitMs = 15000;
constexpr const char* kBrowserOrGl[] = {"libQt6WebEngineCore", "libGLX_", "libEGL_", "_dri.so", "libLLVM"};

// Whether the browser's libraries or a GL driver are mapped into this process.
bool browserOrGlMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    for (const char* name : kBrowserOrGl) {
      if (line.find(name) != std::string::npos) return true;
    }
  }
  return false;
}

// Whether a window program still runs as a child of this one.
bool windowProgramRunning() {
  std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  std::string pid;
  while (children >> pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (std::getline(comm, name) && QString::fromStdString(name).startsWith(u"tovrin_sign_in")) return true;
  }
  return false;
}

struct ServerLog {
  std::atomic<int> authPages{0};
  std::atomic<int> handlerLoads{0};
  std::atomic<int> cookiesSeen{0};
  std::atomic<int> cookiesWithinSignIn{0};
};

HttpResponse route(const HttpRequest& request, ServerLog& log) {
  if (request.path == "/auth") {
    ++log.authPages;
    if (request.header("Cookie")) ++log.cookiesSeen;
    HttpResponse page;
    page.contentType = "text/html";
    page.headers.push_back({"Set-Cookie", "trial_session=1; Secure; Max-Age=3600; Path=/"});
    const bool linger = request.param("linger").has_value();
    page.body = "<html><head><title>Trial sign-in</title></head><body><p>Signing in...</p><script>"
                "setTimeout(function(){ location.href = 'http://127.0.0.1:9/plain'; }, 100);" +
                std::string(linger ? "" : "setTimeout(function(){ location.href = '/go'; }, 400);") +
                "</script></body></html>";
    return page;
  }
  if (request.path == "/go") {
    if (request.header("Cookie")) ++log.cookiesWithinSignIn;
    HttpResponse moved;
    moved.status = 302;
    moved.contentType = "text/plain";
    moved.headers.push_back({"Location", "/__/auth/handler#access_token=ya29.trial&id_token=eyJ.trial.sig&token_type=Bearer"});
    return moved;
  }
  if (request.path == "/__/auth/handler") ++log.handlerLoads;
  return HttpResponse::html("Trial", "nothing here");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ServerLog log;
  const tovrin::devbackend::SelfSignedCertificate certificate("127.0.0.1", "IP:127.0.0.1");
  tovrin::devbackend::LoopbackHttpsServer server(certificate, [&log](const HttpRequest& r) { return route(r, log); });
  const QString origin = QString::fromStdString(server.origin());
  const QUrl redirect(origin + QStringLiteral("/__/auth/handler"));
  auto window = std::make_unique<tovrin::SignInWindowProcess>(QStringLiteral(TOVRIN_SIGN_IN_WINDOW_PROGRAM));
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
  };
  check(!browserOrGlMapped(), "neither the browser nor a GL driver is loaded before the first sign-in");
  QTimer::singleShot(kStepLimitMs * 3, &app, [&] {
    check(false, "the trial finished in time");
    app.exit(1);
  });

  QElapsedTimer clock;
  clock.start();
  auto first = window->open(QUrl(origin + QStringLiteral("/auth")), redirect, QSize(960, 820));
  if (first.isReady() && first.hasError()) {
    std::fprintf(stderr, "the sign-in window cannot run here (the log says why)\n");
    return 2;
  }
  first.onReady([&] {
    if (first.hasError()) {
      check(false, "the window program answered (the log says why not)");
      app.exit(2);
      return;
    }
    const auto landed = first.get();
    std::printf("first sign-in ended after %lld ms\n", static_cast<long long>(clock.elapsed()));
    const auto tokens = landed ? tovrin::oauthRedirectTokens(*landed) : tovrin::OAuthRedirectTokens{};
    check(landed.has_value() && tovrin::isOAuthRedirect(*landed, redirect), "the redirect address is given");
    check(tokens.accessToken == u"ya29.trial" && tokens.idToken == u"eyJ.trial.sig", "the fragment carries both tokens");
    QTimer::singleShot(300, &app, [&] {
      check(log.handlerLoads == 0, "the redirect page was never loaded");
      // Second: the page lingers until the client closes the window.
      auto second = window->open(QUrl(origin + QStringLiteral("/auth?linger=1")), redirect, QSize(960, 820));
      second.onReady([&, second] {
        check(!second.hasError() && !second.get().has_value(), "closing the window gives none");
        // The control: the browser does keep the cookie within one sign-in.
        check(log.cookiesWithinSignIn > 0, "the cookie came back within the first sign-in");
        check(log.cookiesSeen == 0, "no cookie of the first sign-in reached the second");
        std::printf("auth pages served: %d\n", log.authPages.load());
        QTimer::singleShot(tovrin::SignInWindowProcess::kEndGrace, &app, [&] {
          check(!windowProgramRunning(), "the window program ended");
          check(!browserOrGlMapped(), "neither the browser nor a GL driver was ever loaded here");
          app.exit(failures == 0 ? 0 : 1);
        });
      });
      QTimer::singleShot(kStepLimitMs / 3, &app, [&] { window->close(); });
    });
  });
  const int status = app.exec();
  window.reset();
  std::printf("%d failed\n", failures);
  return status;
}
