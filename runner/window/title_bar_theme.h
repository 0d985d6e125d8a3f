#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace tovrin::runner {

// The desktop's colour-scheme preference (freedesktop appearance setting: 0 no preference,
// 1 prefer dark, 2 prefer light) as the "use light theme" value the title-bar rule takes:
// 0 for dark, 1 otherwise; nothing when the setting could not be read.
std::optional<std::uint32_t> useLightThemeFromColorScheme(std::optional<std::uint32_t> colorScheme);

// Keeps a top-level window's title bar in the desktop's light or dark style: reads the
// preference once (asynchronously, so start-up never waits for the desktop) and again whenever
// it changes. The title bar is the window manager's, so the style is given as the window's theme
// variant hint on X11; elsewhere, or without a desktop session, the title bar keeps its default.
class TitleBarTheme : public QObject {
  Q_OBJECT
 public:
  explicit TitleBarTheme(QWidget* window);

  void updateTheme(std::optional<std::uint32_t> useLightTheme);

 private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  QPointer<QWidget> window_;
};

}  // namespace tovrin::runner
