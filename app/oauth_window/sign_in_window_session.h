#pragma once

#include <QApplication>
#include <QString>

#include <functional>

#include "oauth_window/oauth_window_frame.h"

namespace tovrin::sign_in_window {

// Makes the window that shows the page; the program owns it.
using MakeWindow = std::function<OAuthWindowFrame*(WindowSetup setup)>;
// Why the page cannot be shown here; empty when it can.
using Obstacle = std::function<QString()>;

// The window program's one sign-in: reads the client's request from standard input, shows the
// window, writes its log lines and its one answer to standard output, and ends once it has
// answered or the client closed its end. Returns the program's exit code.
int runSignInWindow(QApplication& app, const MakeWindow& makeWindow, const Obstacle& obstacle);

}  // namespace tovrin::sign_in_window
