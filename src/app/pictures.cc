// Draws the pictures with signed distances: every shape is a function giving a point's
// distance to its edge (negative inside), and a pixel's coverage is that distance at the
// pixel's centre clamped to one pixel of feathering. One evaluation per pixel and layer gives
// smooth edges without supersampling. Layers are composited front over back.
#include "app/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "rtl/callback.h"

namespace app {

namespace {

struct TRgb {
    double r;
    double g;
    double b;
};

constexpr TRgb kWhite{255, 255, 255};

// A shape: the distance of the point (x, y) to its edge, negative inside; `parameter` is a
// number the shape takes from its Fill (the arcs' radius), ignored by the others.
using TDistance = double (*)(double x, double y, double parameter);

// A picture under construction: straight-alpha colour per pixel in doubles.
class TCanvas {
  public:
    TCanvas(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height)) {}

    // Paints `color` over the picture where `distance(x, y, parameter)` is below zero,
    // feathered over one pixel at the edge. Shapes and shades are plain functions (lambdas
    // without captures), so that no picture needs a callable object of its own.
    void Fill(TDistance distance, TRgb color, double parameter = 0) {
        Fill(distance, parameter, nullptr, color);
    }
    // The same with the colour `shade(x, y)` of each point.
    void Fill(TDistance distance, TRgb (*shade)(double x, double y)) {
        Fill(distance, 0, shade, kNoColor);
    }

    ui::TBitmap Bitmap() const {
        ui::TBitmap bitmap{width_, height_, {}};
        bitmap.pixels.reserve(pixels_.size());
        for (const TPixel& p : pixels_) {
            const auto byte = [](double v) {
                return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 255.0)));
            };
            bitmap.pixels.push_back(byte(p.a * 255) << 24 | byte(p.color.r) << 16 |
                                    byte(p.color.g) << 8 | byte(p.color.b));
        }
        return bitmap;
    }

  private:
    static constexpr TRgb kNoColor{0, 0, 0};

    // `shade(x, y)` where there is one, else `color`.
    void Fill(TDistance distance, double parameter, TRgb (*shade)(double, double), TRgb color) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const double cx = x + 0.5;
                const double cy = y + 0.5;
                const double coverage = std::clamp(0.5 - distance(cx, cy, parameter), 0.0, 1.0);
                if (coverage > 0) {
                    Over(pixels_[Index(x, y)], shade != nullptr ? shade(cx, cy) : color, coverage);
                }
            }
        }
    }

    struct TPixel {
        TRgb color{0, 0, 0};
        double a = 0;
    };

    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }

    // Porter-Duff "over" with straight alpha.
    static void Over(TPixel& dst, TRgb src, double src_a) {
        const double out_a = src_a + dst.a * (1 - src_a);
        const auto mix = [&](double s, double d) {
            return (s * src_a + d * dst.a * (1 - src_a)) / out_a;
        };
        dst.color = {mix(src.r, dst.color.r), mix(src.g, dst.color.g), mix(src.b, dst.color.b)};
        dst.a = out_a;
    }

    int width_;
    int height_;
    std::vector<TPixel> pixels_;
};

double Length(double x, double y) { return std::sqrt(x * x + y * y); }

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return Length(px - (ax + t * dx), py - (ay + t * dy));
}

// A stroke `thickness` wide with round caps along the arc of `radius` around (cx, cy) from
// -half_angle to +half_angle (radians, 0 pointing right).
double ArcDistance(double px, double py, double cx, double cy, double radius, double half_angle,
                   double thickness) {
    const double x = px - cx;
    const double y = py - cy;
    if (std::abs(std::atan2(y, x)) <= half_angle) {
        return std::abs(Length(x, y) - radius) - thickness / 2;
    }
    const double ex = radius * std::cos(half_angle);
    const double ey = radius * std::sin(half_angle);
    return std::min(Length(x - ex, y - ey), Length(x - ex, y + ey)) - thickness / 2;
}

}  // namespace

namespace {

ui::TBitmap DrawCheckMark() {
    TCanvas canvas(64, 64);
    constexpr TRgb kGreen{46, 174, 82};
    canvas.Fill([](double x, double y, double) { return Length(x - 32, y - 32) - 30; }, kGreen);
    canvas.Fill(
        [](double x, double y, double) {
            return std::min(SegmentDistance(x, y, 18, 33, 28, 43),
                            SegmentDistance(x, y, 28, 43, 46, 23)) -
                   3.5;
        },
        kWhite);
    return canvas.Bitmap();
}

ui::TBitmap DrawLogo() {
    constexpr double kCenter = 275;
    TCanvas canvas(550, 550);
    // The disc shades from the frame's orange in the middle to the Install button's at the rim.
    canvas.Fill([](double x, double y, double) { return Length(x - kCenter, y - kCenter) - 274; },
                [](double x, double y) {
                    const double t = std::clamp(Length(x - kCenter, y - kCenter) / 274, 0.0, 1.0);
                    return TRgb{255, 128 - 45 * t, 64 - 64 * t};
                });
    canvas.Fill([](double x, double y,
                   double) { return std::abs(Length(x - kCenter, y - kCenter) - 241) - 5; },
                kWhite);
    canvas.Fill([](double x, double y, double) { return Length(x - kCenter, y - kCenter) - 30; },
                kWhite);
    constexpr double kHalfAngle = 50 * std::numbers::pi / 180;
    for (const double radius : {80.0, 130.0, 180.0}) {
        canvas.Fill(
            [](double x, double y, double arc_radius) {
                return ArcDistance(x, y, kCenter, kCenter, arc_radius, kHalfAngle, 16);
            },
            kWhite, radius);
    }
    return canvas.Bitmap();
}

}  // namespace

// Each picture is drawn once per process; windows get copies.
ui::TBitmap CheckMarkPicture() {
    static const ui::TBitmap picture = DrawCheckMark();
    return picture;
}

ui::TBitmap LogoPicture() {
    static const ui::TBitmap picture = DrawLogo();
    return picture;
}

}  // namespace app
