/*
 * Turns a ThemeData into the look of Qt's controls in three layers: a style based on Fusion that
 * paints check marks, radio marks and focus rings, a palette, and a style sheet for the rest.
 * apply() installs them and starts following the focus. build() joins the sheet from rules whose
 * order matters, since of two rules with equal specificity the later one wins. The "keyboardFocus"
 * property links the layers: the focus handler sets it on a widget, the sheet draws a button's
 * ring from it, and the style then leaves that ring out.
 */
#include "common/theme/theme_style_sheet.h"
#include "common/async/connect_guarded.h"

#include "common/theme/app_icons.h"

#include "common/theme/brand_palette.h"
#include "common/theme/dark_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace tovrin {

namespace theme_style_sheet {
namespace {

QString css(const QColor& c) { return cssColor(c); }

// Plain source-over mixing, needed because a style sheet background replaces the one beneath
// instead of tinting it. White at alpha 51 over opaque black has a = 0.2 and b = 0.8, so each
// channel becomes 51 and the result is opaque.
QColor over(const QColor& top, const QColor& under) {
  // An opaque top hides what is below, and a fully transparent base adds nothing, so top is
  // already the answer.
  if (top.alpha() == 255 || under.alpha() == 0) return top;
  const double a = top.alphaF();
  const double b = under.alphaF() * (1.0 - a);
  const double out = a + b;
  if (out <= 0.0) return QColor(0, 0, 0, 0);
  auto mix = [&](int x, int y) { return qRound((x * a + y * b) / out); };
  QColor c(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
  c.setAlpha(qRound(out * 255.0));
  return c;
}

// Writes one resting rule that states everything, then a rule per pseudo-state holding only what
// differs from rest. The selector must be a single one, because the pseudo-state is appended to
// its end.
QString buttonRules(const QString& selector, const ButtonStyle& s, const ThemeData& theme) {
  const int height = s.minimumSize.height();
  // Capped at half the minimum height to get semicircular ends: a corner radius of 100 on a 40 px
  // button becomes 20.
  const int radius = qRound(std::min(s.cornerRadius, height / 2.0));
  // A style without a resting text colour takes the scheme's onSurface.
  const QColor fg = s.foreground.resolve({}).value_or(theme.colorScheme.onSurface);
  QString background;
  if (s.gradientBackground) {
    background = QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)")
                     .arg(css(BrandPalette::primaryPressed()), css(BrandPalette::primary()));
  } else {
    background = css(effectiveBackground(s, {}));
  }
  // An empty border is written as none; otherwise the rules must yield a colour with no state set,
  // since the result is used unchecked.
  const QString border = s.border.isEmpty()
                             ? QStringLiteral("none")
                             : QStringLiteral("%1px solid %2").arg(s.borderWidth).arg(css(*s.border.resolve({})));
  // Each arg() call fills the lowest marker left, so the calls have to follow the numbering. In a
  // style sheet min-width and min-height exclude the padding, hence the subtraction; the floor of
  // 0 covers padding larger than the minimum size.
  QString out = QStringLiteral(
                    "%1 { %2 color: %3; background: %4; border: %5; border-radius: %6px;"
                    " padding: %7px %8px %9px %10px; min-width: %11px; min-height: %12px; }\n")
                    .arg(selector, fontCss(s.text), css(fg), background, border)
                    .arg(radius)
                    .arg(s.padding.top())
                    .arg(s.padding.right())
                    .arg(s.padding.bottom())
                    .arg(s.padding.left())
                    .arg(std::max(0, s.minimumSize.width() - s.padding.left() - s.padding.right()))
                    .arg(std::max(0, height - s.padding.top() - s.padding.bottom()));
  // The three states are resolved one at a time, never combined. Their rules have equal
  // specificity, so their order decides: a button held down under the pointer matches both :hover
  // and :pressed and shows the pressed look.
  struct Pseudo {
    const char* name;
    WidgetStates states;
  };
  // No ":focus" rule: Qt has no focus-visible, and a focused button would look hovered at rest.
  for (const Pseudo& p : {Pseudo{":hover", WidgetState::Hovered},
                          Pseudo{":pressed", WidgetState::Pressed}, Pseudo{":disabled", WidgetState::Disabled}}) {
    QString rule;
    // A flat background is mixed with its overlay. A gradient cannot be mixed that way, so on
    // hover and press the overlay colour itself becomes the background, and only the disabled
    // state goes through this branch.
    if (!s.gradientBackground || p.states == WidgetStates(WidgetState::Disabled)) {
      const QColor bg = effectiveBackground(s, p.states);
      if (s.gradientBackground) {
        // Disabled, the gradient gives way to the flat brand colour at 40 %, that is alpha 102.
        rule += QStringLiteral(" background: %1;").arg(css(withOpacity(BrandPalette::primary(), 0.4)));
      } else if (bg != effectiveBackground(s, {})) {
        rule += QStringLiteral(" background: %1;").arg(css(bg));
      }
    } else if (auto overlay = s.overlay.resolve(p.states)) {
      rule += QStringLiteral(" background: %1;").arg(css(*overlay));
    }
    // No colour for this state, or the same one as at rest, adds nothing and lets the resting rule
    // stand.
    if (auto c = s.foreground.resolve(p.states); c && *c != fg) rule += QStringLiteral(" color: %1;").arg(css(*c));
    if (!s.border.isEmpty()) {
      if (auto c = s.border.resolve(p.states)) {
        rule += QStringLiteral(" border: %1px solid %2;").arg(s.borderWidth).arg(css(*c));
      }
    }
    // A state that changes nothing gets no rule at all.
    if (!rule.isEmpty()) out += QStringLiteral("%1%2 {%3 }\n").arg(selector, QLatin1String(p.name), rule);
  }
  return out;
}

// Matches the dynamic "variant" property, so a button picks its look by name; an unknown name
// leaves it with the plain QPushButton look.
QString variant(const char* name) { return QStringLiteral("QPushButton[variant=\"%1\"]").arg(QLatin1String(name)); }

// The selector in build() spells this name out again, so both must change together.
constexpr char kKeyboardFocusProperty[] = "keyboardFocus";

// A button styled by the application's sheet shows the sheet's ring (its "keyboardFocus" rule);
// one with a sheet of its own shows the style's.
bool ringedBySheet(const QWidget* widget) {
  // The cast comes first and fails on null, so a missing widget ends the test before it is
  // dereferenced. Check boxes and radio buttons are abstract buttons too, but their ring comes
  // from AppStyle.
  return qobject_cast<const QAbstractButton*>(widget) != nullptr && qobject_cast<const QCheckBox*>(widget) == nullptr &&
         qobject_cast<const QRadioButton*>(widget) == nullptr && widget->styleSheet().isEmpty() &&
         widget->property(kKeyboardFocusProperty).toBool();
}

// Shown only after the keyboard moved the focus (focus-visible): a click leaves no ring.
bool showsFocusRing(const QStyleOption* option) {
  return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// Checkbox and radio marks drawn from the theme, and the focus ring in the brand's accent, which
// Fusion draws too faintly to see on the dark pages; everything else from Fusion.
class AppStyle : public QProxyStyle {
 public:
  static constexpr double kFocusRingWidth = 2;

  // The proxy takes ownership of the Fusion style. The theme is copied, so the caller's object may
  // go away, and a changed theme needs a new style.
  explicit AppStyle(const ThemeData& theme) : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), theme_(theme) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      // Returning here without calling the base also suppresses Fusion's own focus frame.
      if (!(option->state & State_KeyboardFocusChange) || ringedBySheet(widget)) return;
      drawFocusRing(painter, QRectF(option->rect), 4);
      return;
    }
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    // Translates Qt's state flags into the theme's, so that the colour rules can be resolved
    // against what the control shows right now.
    WidgetStates states;
    if (!(option->state & State_Enabled)) states |= WidgetState::Disabled;
    if (option->state & (State_On)) states |= WidgetState::Selected;
    if (option->state & State_Sunken) states |= WidgetState::Pressed;
    if (option->state & State_MouseOver) states |= WidgetState::Hovered;
    if (option->state & State_HasFocus) states |= WidgetState::Focused;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(option->rect).adjusted(1, 1, -1, -1);
    if (element == PE_IndicatorCheckBox) {
      const auto& cb = theme_.checkbox;
      const QColor fill = cb.fill.resolve(states).value_or(QColor(0, 0, 0, 0));
      const auto border = cb.border.resolve(states);
      painter->setPen(border ? QPen(*border, cb.borderWidth) : Qt::NoPen);
      painter->setBrush(fill);
      // A pen is centred on its path, so the box shrinks by half the border width to keep the
      // outline inside r. With an 18 px rectangle r is 16 wide, and a 2 px border puts the path at
      // 14.
      const QRectF box = border ? r.adjusted(cb.borderWidth / 2, cb.borderWidth / 2, -cb.borderWidth / 2,
                                             -cb.borderWidth / 2)
                                : r;
      painter->drawRoundedRect(box, cb.cornerRadius, cb.cornerRadius);
      if (states & WidgetState::Selected) {
        // The tick is white unless the theme names a colour for this state.
        QPen pen(cb.check.resolve(states).value_or(Qt::white), 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        QPainterPath tick;
        // The corners of the tick are fractions of the box, so it scales along: in a 10 px box it
        // runs from (2.2, 5.2) through (4.2, 7.2) to (7.8, 3.0).
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter->drawPath(tick);
      }
    } else {
      const QColor c = theme_.radio.fill.resolve(states).value_or(Qt::white);
      painter->setPen(QPen(c, 2));
      painter->setBrush(Qt::NoBrush);
      // Pulled in by half of the 2 px pen, so the ring's outer edge lies on r.
      painter->drawEllipse(r.adjusted(1, 1, -1, -1));
      if (states & WidgetState::Selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(c);
        // The last two arguments are radii, so the dot is half as wide as r: 8 px across when r is
        // 16.
        painter->drawEllipse(r.center(), r.width() / 4, r.height() / 4);
      }
    }
    painter->restore();
    // A mark without a text has no label to ring: the ring goes round the mark itself.
    if (showsFocusRing(option)) {
      // Half the height as radius turns the ring into a circle round a radio mark; a check box
      // gets its own corner radius plus one.
      drawFocusRing(painter, QRectF(option->rect), element == PE_IndicatorCheckBox ? theme_.checkbox.cornerRadius + 1 : option->rect.height() / 2.0);
    }
  }

 private:
  void drawFocusRing(QPainter* painter, const QRectF& area, double radius) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(BrandPalette::primary(), kFocusRingWidth));
    painter->setBrush(Qt::NoBrush);
    // Half the pen width, so the whole stroke stays within the area and is not cut off at its
    // edge.
    const double inset = kFocusRingWidth / 2;
    painter->drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter->restore();
  }

  ThemeData theme_;
};

}  // namespace

// The alpha is written as 0 to 255 like the other channels, not as a fraction: a colour at 30 %
// ends in 77.
QString cssColor(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Carries family, size and weight only; letter spacing and line height do not reach the style
// sheet this way.
QString fontCss(const TextStyle& s) {
  return QStringLiteral("font-family: \"%1\"; font-size: %2px; font-weight: %3;")
      .arg(s.family)
      .arg(qRound(s.size))
      .arg(s.weight);
}

// A font sized in points reports a pixel size of -1, so its points are converted at 96 dpi: 12 pt
// gives 16 px.
QString fontCss(const QFont& font) {
  const int pixels = font.pixelSize() > 0 ? font.pixelSize() : qRound(font.pointSizeF() * 96.0 / 72.0);
  return QStringLiteral("font-family: \"%1\"; font-size: %2px; font-weight: %3;")
      .arg(font.family())
      .arg(pixels)
      .arg(static_cast<int>(font.weight()));
}

QString iconFontCss(int pixelSize) {
  QFont font(app_icons::kIconFontFamily);
  font.setPixelSize(pixelSize);
  return fontCss(font);
}

// The colour really seen in a state, with a missing background counted as transparent. buttonRules
// compares it with the resting one to decide whether a state needs a rule.
QColor effectiveBackground(const ButtonStyle& style, WidgetStates states) {
  const QColor bg = style.background.resolve(states).value_or(QColor(0, 0, 0, 0));
  // A disabled control shows no overlay.
  if (states & WidgetState::Disabled) return bg;
  if (auto overlay = style.overlay.resolve(states)) return over(*overlay, bg);
  return bg;
}

// Only assembles text and touches no widget. General rules come before special ones throughout,
// and moving a block can change which rule wins.
QString build(const ThemeData& t) {
  // Without a colour set of its own the theme borrows the dark one here, so the colours read below
  // exist either way.
  const CustomColors colors = t.customColors.value_or(CustomColors::dark());
  const TextStyle body = t.textTheme.bodyMedium;
  const auto& in = t.inputDecoration;
  QString s;
  // Has to stay first: it matches every widget, and a type rule such as QLabel has the same
  // specificity and overrides it only by coming later.
  s += QStringLiteral("QWidget { %1 color: %2; }\n").arg(fontCss(body), css(body.color));
  s += QStringLiteral("QWidget#app-page, QStackedWidget#app-navigator { background: %1; }\n")
           .arg(css(t.scaffoldBackground));
  s += QStringLiteral("QLabel { background: transparent; }\n");

  // The plain rule goes before the variants. QPushButton:hover and QPushButton[variant="text"]
  // weigh the same, so only the order keeps the plain hover colour off a variant button.
  s += buttonRules(QStringLiteral("QPushButton"), t.filledButton, t);
  s += buttonRules(variant("elevated"), t.elevatedButton, t);
  s += buttonRules(variant("text"), t.textButton, t);
  s += buttonRules(variant("outlined"), t.outlinedButton, t);
  // The one button look here that comes from DarkTheme and not from the theme passed in.
  s += buttonRules(variant("gradient"), DarkTheme::gradientButtonStyle(), t);
  s += buttonRules(variant("error"), t.customFilledButton.error, t);
  s += buttonRules(variant("accent"), t.customFilledButton.accent, t);
  s += buttonRules(variant("withIcon"), t.customFilledButton.withIcon, t);
  s += buttonRules(variant("textError"), t.customTextButton.error, t);
  s += buttonRules(variant("textAccent"), t.customTextButton.accent, t);
  s += buttonRules(variant("textPrimary"), t.customTextButton.primary, t);
  s += buttonRules(variant("icon"), t.iconButton, t);
  s += buttonRules(variant("filledIcon"), t.customFilledIconButton.style, t);
  // Follows the variant's own state rules at equal specificity, so a checked button keeps this
  // colour while hovered, pressed or disabled.
  s += QStringLiteral("QPushButton[variant=\"filledIcon\"]:checked { background: %1; }\n")
           .arg(css(*t.customFilledIconButton.style.background.resolve(WidgetState::Selected)));
  // Replaces the minimum size and radius that buttonRules worked out for both icon variants, so it
  // must come after them.
  s += QStringLiteral("QPushButton[variant=\"icon\"], QPushButton[variant=\"filledIcon\"] { min-width: 24px; min-height: 24px; border-radius: 20px; }\n");
  // Last, so it wins over every variant: the ring of a button the keyboard moved to, white so
  // that it shows on the accent fill too.
  s += QStringLiteral("QPushButton[keyboardFocus=\"true\"], QToolButton[keyboardFocus=\"true\"] { border: 2px solid %1; }\n")
           .arg(css(colors.neutral14));

  // Inputs.
  const QString inputs = QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox");
  // Top, bottom and left padding lose 2 px for the border, which lies outside the padding: a top
  // padding of 14 is written as 12 and, with a border of 2, the text still starts 14 px from the
  // edge.
  s += QStringLiteral(
           "%1 { %2 color: %3; background: %4; border: %5px solid %6; border-radius: %7px;"
           " padding: %8px %9px %10px %11px; selection-background-color: %12; }\n")
           .arg(inputs, fontCss(t.textTheme.bodyLarge), css(t.textTheme.bodyLarge.color), css(in.fill))
           .arg(in.enabledWidth)
           .arg(css(in.enabledBorder))
           .arg(in.cornerRadius)
           .arg(in.contentPadding.top() - 2)
           .arg(in.contentPadding.right())
           .arg(in.contentPadding.bottom() - 2)
           .arg(in.contentPadding.left() - 2)
           .arg(css(t.textSelection.selection));
  s += QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: %1px solid %2; }\n")
           .arg(in.focusedWidth)
           .arg(css(in.focusedBorder));
  // Equal in specificity to :focus and placed later, so an error border beats the focus border.
  // The next rule matches both conditions at once and outweighs either, whatever its place.
  s += QStringLiteral("QLineEdit[error=\"true\"] { border: %1px solid %2; }\n").arg(in.errorWidth).arg(css(in.errorBorder));
  s += QStringLiteral("QLineEdit[error=\"true\"]:focus { border: %1px solid %2; }\n")
           .arg(in.focusedErrorWidth)
           .arg(css(in.focusedErrorBorder));
  // Comes after the plain error rule, so a disabled field with an error shows the disabled border.
  s += QStringLiteral("QLineEdit:disabled { border: %1px solid %2; }\n").arg(in.disabledWidth).arg(css(in.disabledBorder));
  if (in.hoverColor.alpha() > 0) {
    // Mixed beforehand, as the hover background would otherwise replace the fill and let the page
    // show through.
    s += QStringLiteral("QLineEdit:hover { background: %1; }\n").arg(css(over(in.hoverColor, in.fill)));
  }

  // Dropdown.
  s += QStringLiteral("QComboBox { %1 color: %2; background: %3; border: 1px solid %4; border-radius: 4px; padding: 8px 12px; }\n")
           .arg(fontCss(t.dropdownMenu.text), css(t.dropdownMenu.text.color), css(colors.surface), css(t.divider.color));
  // The open list is a view of its own and takes nothing from the QComboBox background, hence the
  // repeated surface colour.
  s += QStringLiteral("QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3; }\n")
           .arg(css(colors.surface), css(t.dropdownMenu.text.color), css(withOpacity(t.primaryColor, 0.2)));

  // Menus.
  s += QStringLiteral("QMenu { background: %1; color: %2; border-radius: %3px; padding: 4px 0; }\n")
           .arg(css(t.popupMenu.background), css(t.popupMenu.text.color))
           .arg(t.popupMenu.cornerRadius);
  // The highlight is the hover overlay of menuButton, which has to give a colour for Hovered.
  s += QStringLiteral("QMenu::item { padding: 8px 16px; } QMenu::item:selected { background: %1; }\n")
           .arg(css(*t.menuButton.overlay.resolve(WidgetState::Hovered)));

  // Check boxes and radio buttons: text here, the marks from the style.
  s += QStringLiteral("QCheckBox, QRadioButton { spacing: 8px; color: %1; }\n").arg(css(body.color));

  // Progress.
  s += QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; min-height: %2px; max-height: %2px; text-align: center; color: transparent; }\n")
           .arg(css(t.progress.track))
           .arg(qRound(t.progress.linearMinHeight));
  s += QStringLiteral("QProgressBar::chunk { background: %1; border-radius: 2px; }\n").arg(css(t.progress.color));

  // Tabs.
  s += QStringLiteral("QTabBar::tab { %1 color: %2; background: transparent; padding: %3px %4px; border-bottom: 2px solid transparent; }\n")
           .arg(fontCss(t.tabBar.label), css(t.tabBar.unselectedLabel))
           .arg(t.tabBar.labelPadding.top())
           .arg(t.tabBar.labelPadding.left());
  // The unselected tab has a transparent border of the same 2 px, so selecting a tab only colours
  // the line and does not move the text.
  s += QStringLiteral("QTabBar::tab:selected { color: %1; border-bottom: 2px solid %2; }\n")
           .arg(css(t.tabBar.selectedLabel), css(t.tabBar.indicator));

  // Divider: a QFrame with the HLine shape.
  s += QStringLiteral("QFrame[frameShape=\"4\"] { border: none; background: %1; max-height: %2px; min-height: %2px; }\n")
           .arg(css(t.divider.color))
           .arg(qRound(t.divider.thickness));

  // Scroll bars: thin and quiet on the dark page.
  s += QStringLiteral(
           "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }\n"
           "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }\n"
           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }\n"
           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
           .arg(css(colors.neutral8));
  s += QStringLiteral("QScrollArea { background: transparent; border: none; }\n");
  s += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; padding: 4px 8px; }\n")
           .arg(css(colors.neutral1), css(colors.neutral14), css(t.divider.color));
  return s;
}

// The caller receives ownership; apply() passes it on to QApplication, which deletes the style
// when it is replaced.
QStyle* createStyle(const ThemeData& theme) { return new AppStyle(theme); }

namespace {

void markKeyboardFocus(QWidget* widget, bool on) {
  // focusChanged reports null when no widget held or gained the focus. An unset property reads as
  // false, so clearing a widget that was never marked stops here and costs no repolish.
  if (widget == nullptr || widget->property(kKeyboardFocusProperty).toBool() == on) return;
  widget->setProperty(kKeyboardFocusProperty, on);
  // A dynamic property is matched at polish time only.
  widget->style()->unpolish(widget);
  // The pair makes the sheet match its rules again with the new property value; without it the
  // ring would neither appear nor vanish.
  widget->style()->polish(widget);
  widget->update();
}

}  // namespace

void followKeyboardFocus(QApplication& app, QObject* context) {
  connectGuarded(&app, &QApplication::focusChanged, context, "keyboard focus ring", [](QWidget* old, QWidget* now) {
    markKeyboardFocus(old, false);
    // Qt sets this attribute on the top-level window when the focus moved by keyboard, so the
    // window is asked and not the widget. A focus gained by a click arrives as false.
    if (now != nullptr) markKeyboardFocus(now, now->window()->testAttribute(Qt::WA_KeyboardFocusChange));
  });
}

// The style goes in first, so that the palette read next is the one in force under it and not that
// of the style before.
void apply(QApplication& app, const ThemeData& theme) {
  QApplication::setStyle(createStyle(theme));
  followKeyboardFocus(app, &app);
  // Starts from the current palette, so roles not set below keep their values. setColor without a
  // group covers the active, inactive and disabled groups alike.
  QPalette p = QApplication::palette();
  const QColor text = theme.textTheme.bodyMedium.color;
  p.setColor(QPalette::Window, theme.scaffoldBackground);
  p.setColor(QPalette::Base, theme.inputDecoration.fill);
  p.setColor(QPalette::AlternateBase, theme.colorScheme.surface);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Button, theme.colorScheme.surface);
  p.setColor(QPalette::Highlight, theme.primaryColor);
  p.setColor(QPalette::HighlightedText, theme.colorScheme.onPrimary);
  // The hint colour with no state set, or the body text colour when the theme gives none.
  p.setColor(QPalette::PlaceholderText, theme.inputDecoration.hintColor.resolve({}).value_or(text));
  p.setColor(QPalette::Link, theme.colorScheme.primary);
  p.setColor(QPalette::ToolTipBase, theme.colorScheme.surface);
  p.setColor(QPalette::ToolTipText, text);
  QApplication::setPalette(p);
  QApplication::setFont(theme.textTheme.bodyMedium.font());
  // Where a rule of the sheet and the palette or font speak of the same thing, the sheet wins; the
  // others serve what no rule covers.
  app.setStyleSheet(build(theme));
}

}  // namespace theme_style_sheet

}  // namespace tovrin
