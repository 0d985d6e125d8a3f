#pragma once

#include <QEasingCurve>

namespace tovrin {

// Every easing curve the client animates with, in one place.
namespace curves {

// A curve maps linear progress 0..1 to eased progress (which may overshoot).
using Curve = double (*)(double);

double linear(double t);
double easeIn(double t);
double easeOut(double t);
double easeInOut(double t);
double easeInCubic(double t);
double easeOutCubic(double t);
double easeInOutCubic(double t);
double easeOutBack(double t);
double fastOutSlowIn(double t);
double elasticOut(double t);

// A cubic Bézier from (0,0) to (1,1) with control points (x1,y1) and (x2,y2),
// solved for x with Newton steps falling back to bisection.
double cubicBezier(double x1, double y1, double x2, double y2, double t);

// The same curve for Qt's own animations (QVariantAnimation and friends).
QEasingCurve toEasing(Curve curve);

}  // namespace curves

}  // namespace tovrin
