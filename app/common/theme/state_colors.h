#pragma once

#include <QColor>
#include <QFlags>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

// States of a control that a colour may depend on.
enum class WidgetState {
  None = 0,
  Pressed = 1 << 0,
  Hovered = 1 << 1,
  Focused = 1 << 2,
  Disabled = 1 << 3,
  Selected = 1 << 4,
  Error = 1 << 5,
};
Q_DECLARE_FLAGS(WidgetStates, WidgetState)
Q_DECLARE_OPERATORS_FOR_FLAGS(WidgetStates)

// A colour chosen by state: rules are tried top to bottom; a rule matches when the control
// has any of its states, or all of them for whenAll (an empty rule always matches). A rule's colour may be "none",
// which leaves the default.
class StateColors {
 public:
  struct Rule {
    WidgetStates states;
    std::optional<QColor> color;
    bool all = false;
    bool operator==(const Rule&) const = default;
  };

  StateColors() = default;
  // The same colour in every state.
  StateColors(QColor always) { rules_.push_back({{}, always}); }  // NOLINT: implicit on purpose

  StateColors& when(WidgetStates any, std::optional<QColor> color) {
    rules_.push_back({any, color, false});
    return *this;
  }
  StateColors& whenAll(WidgetStates all, std::optional<QColor> color) {
    rules_.push_back({all, color, true});
    return *this;
  }
  StateColors& otherwise(std::optional<QColor> color) {
    rules_.push_back({{}, color});
    return *this;
  }

  std::optional<QColor> resolve(WidgetStates states) const {
    for (const auto& rule : rules_) {
      const bool match = rule.all ? (states & rule.states) == rule.states : bool(rule.states & states);
      if (!rule.states || match) return rule.color;
    }
    return std::nullopt;
  }
  bool isEmpty() const { return rules_.empty(); }
  bool operator==(const StateColors&) const = default;

 private:
  std::vector<Rule> rules_;
};

// X at p % as the theme means it: X's own alpha replaced, not multiplied.
inline QColor withOpacity(QColor color, double opacity) {
  // 8-bit rounding, so 30 % gives 0x4D as the palette tables expect.
  color.setAlpha(qRound(opacity * 255.0));
  return color;
}

// Hex digits only (either case), at most 16 of them; anything else gives nullopt. Qt's own
// parser would also take a "0x" prefix or a sign, which colour texts must refuse.
inline std::optional<quint64> parseHexDigits(const QString& s) {
  if (s.isEmpty() || s.size() > 16) return std::nullopt;
  quint64 value = 0;
  for (const QChar c : s) {
    const char16_t u = c.toLower().unicode();
    int digit = -1;
    if (u >= u'0' && u <= u'9') digit = u - u'0';
    if (u >= u'a' && u <= u'f') digit = u - u'a' + 10;
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<quint64>(digit);
  }
  return value;
}

// An ARGB constant such as 0xFF38BDF8.
inline QColor argb(quint32 value) { return QColor::fromRgba(value); }

}  // namespace tovrin
