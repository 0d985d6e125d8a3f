/*
 * Checks calculations and value tables that need no window: the timing of the typing animation,
 * easing curves, colour parsing, theme values, sheet height and the skeleton's moving band. Most
 * tests run a table of inputs against exact results, so a changed constant shows up as a failed
 * row. The typing tests build on one another: the first fixes step lengths and total time, the
 * next reads single frames from the same timeline.
 */
#include "common/animation/curves.h"
#include "common/theme/brand_palette.h"
#include "common/theme/dark_theme.h"
#include "common/theme/light_theme.h"
#include "widgets/banner_carousel.h"
#include "widgets/bottom_sheet.h"
#include "widgets/skeleton.h"
#include "widgets/type_timeline.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tovrin {
namespace {

// The arguments are the old length, the shared prefix and the new length. For 13, 7, 9 six
// characters are erased at 14 ms (84), a pause of 60 follows, and two are typed at 32 ms (64): 208
// ms in all. The pause falls away when nothing is typed.
TEST(TypeTimeline, TimingTable) {
  struct Case {
    int from, keep, to;
    std::chrono::microseconds eraseStep, typeStep, duration;
  };
  const Case cases[] = {
      {13, 7, 9, 14ms, 32ms, 208ms},   // "Connecting..." -> "Connected"
      {0, 0, 20, 0ms, 32ms, 700ms},    // 700/20 = 35 capped at 32
      {0, 0, 100, 0ms, 8ms, 860ms},    // 700/100 = 7 raised to 8
      {40, 0, 0, 4ms, 0ms, 160ms},     // 160/40
      {12, 5, 5, 14ms, 0ms, 98ms},     // only erasing: no pause
      {3, 3, 3, 0ms, 0ms, 0ms},
  };
  for (const Case& c : cases) {
    const TypeTimeline t(c.from, c.keep, c.to);
    EXPECT_EQ(t.eraseStep(), c.eraseStep) << c.from << "/" << c.keep << "/" << c.to;
    EXPECT_EQ(t.typeStep(), c.typeStep) << c.from << "/" << c.keep << "/" << c.to;
    EXPECT_EQ(t.duration(), c.duration) << c.from << "/" << c.keep << "/" << c.to;
  }
}

TEST(TypeTimeline, FramesAcrossAChange) {
  // Erasing ends at 84 ms and typing begins at 144. The first new character shows at that very
  // moment, the second 32 ms later at 176. The rows sit on both sides of each boundary.
  const TypeTimeline t(13, 7, 9);
  struct Case {
    std::chrono::microseconds at;
    TypeFrame frame;
  };
  const Case cases[] = {
      {0ms, {true, 13}},   {13ms, {true, 13}},  {14ms, {true, 12}}, {83ms, {true, 8}},
      {84ms, {false, 7}},  {143ms, {false, 7}}, {144ms, {false, 8}}, {175ms, {false, 8}},
      {176ms, {false, 9}}, {500ms, {false, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(t.at(c.at), c.frame) << c.at.count() << " " << t.at(c.at).toString().toStdString();

  // With nothing to erase the pause still comes first. Character 20 appears at 60 + 19 * 32 = 668
  // ms, one step before the full duration of 700.
  const TypeTimeline typing(0, 0, 20);
  EXPECT_EQ(typing.at(59ms).count, 0);
  EXPECT_EQ(typing.at(60ms).count, 1);
  EXPECT_EQ(typing.at(667ms).count, 19);
  EXPECT_EQ(typing.at(668ms).count, 20);
  EXPECT_EQ(TypeFrame({false, 3}).toString(), QStringLiteral("TypeFrame(erasing: false, count: 3)"));
}

// Beyond 160,000 erased characters the erase step is zero: no frame may divide by it, whenever
// it is asked for.
TEST(TypeTimeline, HugeEraseTakesNoTimeAndNeverDividesByZero) {
  // 160,000 microseconds shared among 200,000 characters is zero in whole numbers, so the erasing
  // is over at once and the pause starts at time zero.
  const TypeTimeline t(200000, 0, 2);
  EXPECT_EQ(t.eraseStep(), 0us);
  EXPECT_EQ(t.duration(), 60ms + 2 * t.typeStep());
  for (const std::chrono::microseconds at : {-1us, 0us, 59000us}) EXPECT_EQ(t.at(at), (TypeFrame{false, 0})) << at.count();
  EXPECT_EQ(t.at(60ms), (TypeFrame{false, 1}));
  EXPECT_EQ(t.at(t.duration()), (TypeFrame{false, 2}));
  EXPECT_EQ(TypeTimeline(200000, 5, 5).at(-1us), (TypeFrame{false, 5}));
}

TEST(TypeTimeline, GraphemesCountAsOneCharacter) {
  // Five characters to a reader, but eight UTF-16 units: the thumb and its skin tone take two
  // each. Cutting between them would show a broken or different picture while typing.
  const QString emoji = QString::fromUtf8("ok \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!");  // thumbs up with skin tone
  const QString accent = QString::fromUtf8("Cafe\xCC\x81");                          // e + combining acute
  EXPECT_EQ(TypeTimeline::graphemes(emoji).size(), 5);
  EXPECT_EQ(TypeTimeline::graphemes(accent).size(), 4);
  EXPECT_EQ(TypeTimeline::commonPrefixLength(TypeTimeline::graphemes(QStringLiteral("Connecting...")),
                                             TypeTimeline::graphemes(QStringLiteral("Connected"))),
            7);
  // A combining mark makes a different last character, not a longer prefix.
  EXPECT_EQ(TypeTimeline::commonPrefixLength(TypeTimeline::graphemes(QStringLiteral("Cafe")),
                                             TypeTimeline::graphemes(accent)),
            3);
}

TEST(Curves, EndpointsAndShapes) {
  // Each curve must meet both ends exactly, even those that overshoot on the way, or an animation
  // would jump at its start or finish.
  for (curves::Curve c : {curves::linear, curves::easeIn, curves::easeOut, curves::easeInOut, curves::easeInCubic,
                          curves::easeOutCubic, curves::easeInOutCubic, curves::easeOutBack, curves::fastOutSlowIn,
                          curves::elasticOut}) {
    EXPECT_DOUBLE_EQ(c(0.0), 0.0);
    EXPECT_DOUBLE_EQ(c(1.0), 1.0);
  }
  EXPECT_NEAR(curves::cubicBezier(0, 0, 1, 1, 0.3), 0.3, 1e-6);
  // Ease-out curves are ahead of linear early on, ease-in behind.
  EXPECT_GT(curves::easeOutCubic(0.3), 0.3);
  EXPECT_LT(curves::easeInCubic(0.3), 0.3);
  EXPECT_NEAR(curves::easeInOutCubic(0.5), 0.5, 0.02);
  // Overshooting curves pass 1 before settling.
  double maxBack = 0, maxElastic = 0;
  // Samples in steps of one hundredth and keeps the highest value, since the place of the peak
  // does not matter here.
  for (int i = 0; i <= 100; ++i) {
    maxBack = std::max(maxBack, curves::easeOutBack(i / 100.0));
    maxElastic = std::max(maxElastic, curves::elasticOut(i / 100.0));
  }
  EXPECT_GT(maxBack, 1.0);
  EXPECT_GT(maxElastic, 1.0);
  // The Qt easing object must give the same value as the plain function it wraps.
  EXPECT_DOUBLE_EQ(curves::toEasing(curves::easeOutCubic).valueForProgress(0.4), curves::easeOutCubic(0.4));
}

TEST(BrandColor, ParsesTheThemeForms) {
  // Differs from each valid result in the table, so a refused text can be told from a parsed one.
  const QColor fallback = argb(0xFF123456);
  struct Case {
    const char* text;
    quint32 expected;
  };
  // "#" with six digits gets full alpha, while bare digits are taken as they are and end up with
  // alpha zero. The prefix "0x" is accepted in lower case only. Nine digits keep their low 32
  // bits: 1FF38BDF8 becomes FF38BDF8.
  const Case cases[] = {
      {"#38BDF8", 0xFF38BDF8}, {"0x8038BDF8", 0x8038BDF8}, {"38BDF8", 0x0038BDF8}, {"  #0F172A ", 0xFF0F172A},
      {"0X8038BDF8", 0xFF123456}, {"", 0xFF123456},         {"#zzzzzz", 0xFF123456}, {"1FF38BDF8", 0xFF38BDF8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrandPalette::brandColor(QString::fromLatin1(c.text), fallback).rgba(), c.expected) << c.text;
  }
}

// Unlike the brand colours, the alpha comes last here: "#1f293780" gives 0x801F2937. Six digits
// without "#" get full alpha, and lengths of three or seven are refused.
TEST(BannerColor, ParsesRgbAndRgba) {
  struct Case {
    std::optional<QString> text;
    std::optional<quint32> expected;
  };
  const Case cases[] = {
      {QStringLiteral("#1F2937"), 0xFF1F2937u}, {QStringLiteral("#1f293780"), 0x801F2937u},
      {QStringLiteral("  #1F2937 "), 0xFF1F2937u}, {QStringLiteral("#FFF"), std::nullopt},
      {QStringLiteral("#1F2937F"), std::nullopt}, {QStringLiteral("0x1F2937"), std::nullopt},
      {std::nullopt, std::nullopt},              {QStringLiteral("1F2937"), 0xFF1F2937u},
  };
  for (const Case& c : cases) {
    const auto got = parseMobileAppBannerColor(c.text);
    // Stops the test when one side has a value and the other has none, so the comparison below can
    // read both.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text.value_or(QStringLiteral("null")).toStdString();
    if (got) {
      EXPECT_EQ(got->rgba(), *c.expected);
    }
  }
}

// The dark theme starts from the light one and replaces part of it, so the test checks replaced
// values as well as inherited ones. A change to the light theme can therefore fail here too.
TEST(Theme, DarkOverridesTheLightBase) {
  const ThemeData dark = DarkTheme::data();
  EXPECT_EQ(dark, DarkTheme::data());
  ASSERT_TRUE(dark.customColors);
  EXPECT_EQ(*dark.customColors, CustomColors::dark());
  EXPECT_NE(*dark.customColors, CustomColors::light());
  // Alpha 0x4D is 77 of 255, about 30 percent.
  EXPECT_EQ(dark.customColors->primaryTint30.rgba(), 0x4D38BDF8u);
  EXPECT_EQ(dark.customColors->accent.rgba(), 0xFFF08400u);  // kept from the light set

  // Disabled filled: primary at 40 % behind white text.
  EXPECT_EQ(dark.filledButton.background.resolve(WidgetState::Disabled)->rgba(), 0x6638BDF8u);
  EXPECT_EQ(dark.filledButton.foreground.resolve(WidgetState::Disabled)->rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(dark.filledButton.overlay.resolve(WidgetState::Pressed)->rgba(), 0xFF0EA5E9u);
  EXPECT_EQ(dark.filledButton.overlay.resolve(WidgetState::Focused)->rgba(), 0xFF7DD3FCu);
  // With no state active there is no overlay colour at all, rather than a transparent one.
  EXPECT_FALSE(dark.filledButton.overlay.resolve({}).has_value());
  // Disabled outlined: dark slate border and muted text.
  EXPECT_EQ(dark.outlinedButton.border.resolve(WidgetState::Disabled)->rgba(), 0xFF334155u);
  EXPECT_EQ(dark.outlinedButton.foreground.resolve(WidgetState::Disabled)->rgba(), 0xFF64748Bu);
  // A switch that is on: green track, white thumb, no outline (kept from the light base).
  for (const ThemeData& t : {LightTheme().data(), dark}) {
    EXPECT_EQ(t.switchTheme.track.resolve(WidgetState::Selected)->rgba(), 0xFF10B981u);
    // A second state must not hide the rule for the selected one.
    EXPECT_EQ(t.switchTheme.thumb.resolve(WidgetState::Selected | WidgetState::Hovered)->rgba(), 0xFFFFFFFFu);
    EXPECT_FALSE(t.switchTheme.trackOutline.resolve(WidgetState::Selected).has_value());
    // A checkbox that is selected and disabled takes the combined rule.
    EXPECT_EQ(t.checkbox.fill.resolve(WidgetState::Selected | WidgetState::Disabled)->rgba(), 0x664F8AC4u);
  }
  EXPECT_FALSE(dark.appBar.centerTitle);
  EXPECT_TRUE(LightTheme().data().appBar.centerTitle);
  EXPECT_EQ(dark.textTheme.bodyMedium.color.rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(dark.textTheme.titleMedium.weight, 500);
  EXPECT_EQ(dark.dropdownMenu.text.family, QStringLiteral("SpaceGrotesk"));
  EXPECT_EQ(dark.sheetColor().rgba(), 0xFF0F172Au);
  // Works on a copy without the custom colours: the sheet then takes the surface colour of the
  // scheme instead.
  ThemeData bare = dark;
  bare.customColors.reset();
  EXPECT_EQ(bare.maybeColors(), nullptr);
  EXPECT_EQ(bare.sheetColor(), bare.colorScheme.surface);
}

TEST(SheetHeight, TakesWhatItNeedsUpToTheScreen) {
  struct Case {
    int content, available, expected;
  };
  // The content's height counts up to the available one: 900 of 780 gives 780. A negative height
  // becomes zero.
  for (const Case& c : {Case{300, 780, 300}, Case{900, 780, 780}, Case{0, 780, 0}, Case{-5, 780, 0}}) {
    EXPECT_EQ(BottomSheetRoute::sheetHeight(c.content, c.available), c.expected);
  }
}

TEST(Shimmer, BandSweepsAcrossTheBox) {
  // Both ends move by four over the whole run and stay two apart, so the band begins fully outside
  // on one side and ends fully outside on the other.
  EXPECT_EQ(SkeletonBox::bandEnds(0.0), std::make_pair(-3.0, -1.0));
  EXPECT_EQ(SkeletonBox::bandEnds(0.5), std::make_pair(-1.0, 1.0));
  EXPECT_EQ(SkeletonBox::bandEnds(1.0), std::make_pair(1.0, 3.0));
}

}  // namespace
}  // namespace tovrin
