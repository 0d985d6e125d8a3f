#pragma once

#include "common/theme/app_snack_style.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

namespace tovrin {

class Navigator;
struct UiContext;

namespace pairing_icons {
// Glyphs of the shipped icon font.
inline constexpr char32_t kQrCode = 0xEF6B;
inline constexpr char32_t kQrScanner = 0xF206;
inline constexpr char32_t kLink = 0xE157;
inline constexpr char32_t kChevronRight = 0xE5CC;
inline constexpr char32_t kCopy = 0xE14D;
}  // namespace pairing_icons

// A label that shows one glyph of the icon font.
QLabel* makeIconLabel(char32_t glyph, int pixelSize, QColor color, QWidget* parent = nullptr);

// The bar at the top of the pairing pages: a back button ("pairing-back") and the title.
QWidget* makePairingAppBar(const QString& title, const QString& backLabel, std::function<void()> onBack,
                           QWidget* parent = nullptr);

// Replaces the snack bar now shown with one of `kind` whose text is semi-bold.
void showPairingSnack(Navigator& navigator, const UiContext& ui, const QString& text, AppSnackKind kind,
                      std::chrono::milliseconds duration);

}  // namespace tovrin
