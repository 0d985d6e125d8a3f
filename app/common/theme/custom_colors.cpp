/*
 * Fills the client's colour set in two variants. light() assigns every field from literals; dark()
 * starts from a copy of that set and replaces the primary group, the background, the surface and
 * all the neutrals, partly from BrandPalette. The accent, error and fixed colours are therefore
 * shared, and a change to them in light() reaches both variants.
 */
#include "common/theme/custom_colors.h"

#include "common/theme/brand_palette.h"
#include "common/theme/state_colors.h"

namespace tovrin {

CustomColors CustomColors::light() {
  CustomColors c;
  c.primary = argb(0xFF3972AA);
  c.primaryHover = argb(0xFF336699);
  c.primaryPressed = argb(0xFF2D5986);
  c.primaryDisabled = argb(0x664F8AC4);
  // The tints are one base, 4F8AC4, at rising alpha: 0x33 is 51/255 = 0.2, 0x4D is about 0.3 and
  // 0x66 is 0.4.
  c.primaryTint20 = argb(0x334F8AC4);
  c.primaryTint30 = argb(0x4D4F8AC4);
  c.primaryTint40 = argb(0x664F8AC4);
  c.accent = argb(0xFFF08400);
  c.accentHover = argb(0xFFE07400);
  c.accentPressed = argb(0xFFC76300);
  c.accentDisabled = argb(0x80FFA424);
  c.error = argb(0xFFF44725);
  c.errorHover = argb(0xFFE7320D);
  c.errorPressed = argb(0xFFD02C0B);
  c.errorDisabled = argb(0x80F56447);
  c.background = argb(0xFFFFFFFF);
  c.surface = argb(0xFFF6F7F9);
  c.neutral1 = argb(0xFFFFFFFF);
  c.neutral2 = argb(0xFFE6EAEF);
  c.neutral3 = argb(0xFFD1D8E0);
  c.neutral4 = argb(0xFFBFC8D4);
  c.neutral5 = argb(0xFF9AA8B8);
  c.neutral6 = argb(0xFF8997A9);
  c.neutral7 = argb(0xFF74869C);
  // Neutrals 8, 13 and 16 are translucent (about 20, 30 and 40 %), so what they look like depends
  // on what lies beneath.
  c.neutral8 = argb(0x3330353B);
  c.neutral9 = argb(0xFF74869C);
  c.neutral10 = argb(0xFF5C6E84);
  c.neutral11 = argb(0xFF465567);
  c.neutral12 = argb(0xFF333E4C);
  c.neutral13 = argb(0x4D30353B);
  c.neutral14 = argb(0xFF242D38);
  c.neutral15 = argb(0xFF1A2028);
  c.neutral16 = argb(0x6630353B);
  c.fixedWhite = argb(0xFFFFFFFF);
  c.fixedLight = argb(0xFFF6F7F9);
  c.fixedLightVariant = argb(0xFFE6EAEF);
  c.fixedWhite50 = argb(0x80FFFFFF);
  c.fixedTransparent = argb(0x00000000);
  return c;
}

CustomColors CustomColors::dark() {
  CustomColors c = light();
  c.primary = BrandPalette::primary();
  // These two repeat BrandPalette's hover and pressed values as literals, so a change there must
  // be made here too.
  c.primaryHover = argb(0xFF7DD3FC);
  c.primaryPressed = argb(0xFF0EA5E9);
  c.primaryDisabled = withOpacity(BrandPalette::primary(), 0.4);
  c.primaryTint20 = withOpacity(BrandPalette::primary(), 0.2);
  c.primaryTint30 = withOpacity(BrandPalette::primary(), 0.3);
  c.primaryTint40 = withOpacity(BrandPalette::primary(), 0.4);
  c.background = BrandPalette::background();
  c.surface = BrandPalette::surface();
  // The scale is turned round: neutral1 is white in light() and near black here, neutral15 the
  // reverse.
  c.neutral1 = argb(0xFF111827);
  c.neutral2 = argb(0xFF020617);
  c.neutral3 = argb(0xFF0B1120);
  c.neutral4 = argb(0xFF111827);
  c.neutral5 = argb(0xFF64748B);
  c.neutral6 = argb(0xFF94A3B8);
  c.neutral7 = argb(0xFFCBD5E1);
  c.neutral8 = argb(0x3364748B);
  c.neutral9 = argb(0xFF94A3B8);
  c.neutral10 = argb(0xFFCBD5E1);
  c.neutral11 = argb(0xFFE2E8F0);
  c.neutral12 = argb(0xFFE2E8F0);
  c.neutral13 = argb(0x4D94A3B8);
  c.neutral14 = argb(0xFFF8FAFC);
  c.neutral15 = argb(0xFFFFFFFF);
  c.neutral16 = argb(0x66E2E8F0);
  return c;
}

}  // namespace tovrin
