#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

#include "common/async/future.h"
#include "data/services/google_sign_in_service_impl.h"

class QProcess;

namespace tovrin {

// The Google sign-in window, shown by its own program beside the client (tovrin_sign_in_window),
// the only one that links the embedded browser: the client itself then never loads the browser
// or a GL driver. Each sign-in starts the program, writes it the request over its standard input
// and reads the answer from its standard output (sign_in_window_protocol.h); closing the window
// from here closes that input. A program that is missing or cannot show the browser here makes
// every later sign-in end with "google-sign-in-unavailable" at once; one that dies or answers
// something else ends its own sign-in that way.
class SignInWindowProcess final : public OAuthBrowserWindow {
 public:
  // After its input is closed the window program has this long to end on its own.
  static constexpr std::chrono::seconds kEndGrace{3};

  explicit SignInWindowProcess(QString programPath);
  ~SignInWindowProcess() override;

  Future<std::optional<QUrl>> open(const QUrl& authorizationUrl, const QUrl& redirectUrl, QSize size) override;
  void close() override;

 private:
  void read(QProcess* program);
  void handle(const QByteArray& line);
  void ended(QProcess* program);
  // Every later sign-in is unavailable; said once.
  void markUnavailable(const char* message, const QString& reason);
  // This sign-in ends unavailable; the program is stopped.
  void broken(const char* message, nlohmann::ordered_json context = nlohmann::ordered_json::object());
  // Ends the current sign-in with `landed` (or `error`) and lets its program go.
  void settle(std::optional<QUrl> landed, std::exception_ptr error = nullptr, bool stop = false);

  QString programPath_;
  bool unavailable_ = false;
  // Parent of every window program still running, the current one and those ending.
  QObject programs_;
  QProcess* current_ = nullptr;
  QUrl redirectUrl_;
  QByteArray unread_;
  Completer<std::optional<QUrl>> pending_;
};

}  // namespace tovrin
