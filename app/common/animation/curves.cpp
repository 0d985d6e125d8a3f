/*
 * Turns linear progress into eased progress. The named easings other than linear and elasticOut
 * pass fixed control points to cubicBezier, which finds the curve parameter whose x equals t and
 * returns the y at that parameter.
 */
#include "common/animation/curves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace curves {
namespace {

constexpr double kElasticPeriod = 0.4;
constexpr int kNewtonSteps = 8;
constexpr double kEpsilon = 1e-7;

double bezierCoord(double a1, double a2, double s) {
  // B(s) = 3(1-s)^2 s a1 + 3(1-s) s^2 a2 + s^3
  const double u = 1.0 - s;
  return 3.0 * u * u * s * a1 + 3.0 * u * s * s * a2 + s * s * s;
}

double bezierSlope(double a1, double a2, double s) {
  const double u = 1.0 - s;
  return 3.0 * u * u * a1 + 6.0 * u * s * (a2 - a1) + 3.0 * s * s * (1.0 - a2);
}

}  // namespace

double cubicBezier(double x1, double y1, double x2, double y2, double t) {
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  double s = t;
  for (int i = 0; i < kNewtonSteps; ++i) {
    const double err = bezierCoord(x1, x2, s) - t;
    if (std::abs(err) < kEpsilon) return bezierCoord(y1, y2, s);
    const double slope = bezierSlope(x1, x2, s);
    // Dividing by a nearly flat slope would throw s far off, so bisection takes over.
    if (std::abs(slope) < kEpsilon) break;
    s -= err / slope;
  }
  double lo = 0.0;
  double hi = 1.0;
  s = t;
  // Halving needs x to rise with s, which holds for x1 and x2 within 0..1. It takes 24 halvings to
  // get from 1 to below 1e-7.
  while (hi - lo > kEpsilon) {
    s = (lo + hi) / 2.0;
    (bezierCoord(x1, x2, s) < t ? lo : hi) = s;
  }
  return bezierCoord(y1, y2, s);
}

double linear(double t) { return std::clamp(t, 0.0, 1.0); }
double easeIn(double t) { return cubicBezier(0.42, 0.0, 1.0, 1.0, t); }
double easeOut(double t) { return cubicBezier(0.0, 0.0, 0.58, 1.0, t); }
double easeInOut(double t) { return cubicBezier(0.42, 0.0, 0.58, 1.0, t); }
double easeInCubic(double t) { return cubicBezier(0.55, 0.055, 0.675, 0.19, t); }
double easeOutCubic(double t) { return cubicBezier(0.215, 0.61, 0.355, 1.0, t); }
double easeInOutCubic(double t) { return cubicBezier(0.645, 0.045, 0.355, 1.0, t); }
// The y2 above 1 carries the value past its target before it settles.
double easeOutBack(double t) { return cubicBezier(0.175, 0.885, 0.32, 1.275, t); }
double fastOutSlowIn(double t) { return cubicBezier(0.4, 0.0, 0.2, 1.0, t); }

double elasticOut(double t) {
  if (t <= 0.0) return 0.0;
  // The formula alone would end near 1.001, not exactly at 1.
  if (t >= 1.0) return 1.0;
  const double s = kElasticPeriod / 4.0;
  // A decaying sine around 1: it first reaches 1 at t = 0.1 and stands at 1.25 at t = 0.2.
  return std::pow(2.0, -10.0 * t) * std::sin((t - s) * (2.0 * std::numbers::pi) / kElasticPeriod) + 1.0;
}

QEasingCurve toEasing(Curve curve) {
  QEasingCurve easing;
  easing.setCustomType(curve);
  return easing;
}

}  // namespace curves

}  // namespace tovrin
