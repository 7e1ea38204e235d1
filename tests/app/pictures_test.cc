// The two pictures drawn by code: their sizes, transparency outside the round shapes, and the
// colours at the points that make them recognisable.
#include "app/pictures.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace {

// Takes 32-bit ARGB pixels apart by shift and mask, so that 0xFF2050A0 gives alpha 255, red 32,
// green 80 and blue 160, and checks a few chosen points of each drawn picture. The sizes are
// asserted before a pixel is read, because the coordinates that follow depend on them.
std::uint32_t Alpha(std::uint32_t argb) { return argb >> 24; }
std::uint32_t Red(std::uint32_t argb) { return (argb >> 16) & 0xFF; }
std::uint32_t Green(std::uint32_t argb) { return (argb >> 8) & 0xFF; }
std::uint32_t Blue(std::uint32_t argb) { return argb & 0xFF; }
bool IsWhite(std::uint32_t argb) { return argb == 0xFFFFFFFF; }

TEST(Pictures, CheckMark_GreenDiscWithWhiteTick) {
    const ui::TBitmap picture = app::CheckMarkPicture();
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 64);
    ASSERT_EQ(picture.pixels.size(), 64u * 64u);
    for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}}) {
        EXPECT_EQ(Alpha(picture.Pixel(x, y)), 0u) << x << "," << y;
    }
    const std::uint32_t disc = picture.Pixel(32, 10);
    EXPECT_EQ(Alpha(disc), 255u);
    // The margin of 60 asks for a clear green without fixing its shade; with channels of at most
    // 255 the unsigned sum cannot wrap.
    EXPECT_GT(Green(disc), Red(disc) + 60);
    EXPECT_GT(Green(disc), Blue(disc) + 60);
    EXPECT_TRUE(IsWhite(picture.Pixel(28, 42))) << "the tick's corner";
    EXPECT_TRUE(IsWhite(picture.Pixel(40, 29))) << "the tick's long stroke";
}

TEST(Pictures, Logo_OrangeDiscWithSoundArcsToTheRight) {
    const ui::TBitmap picture = app::LogoPicture();
    ASSERT_EQ(picture.width, 550);
    ASSERT_EQ(picture.height, 550);
    EXPECT_EQ(Alpha(picture.Pixel(0, 0)), 0u);
    EXPECT_EQ(Alpha(picture.Pixel(549, 549)), 0u);
    EXPECT_TRUE(IsWhite(picture.Pixel(275, 275))) << "the dot";
    EXPECT_TRUE(IsWhite(picture.Pixel(275 + 130, 275))) << "an arc";
    EXPECT_TRUE(IsWhite(picture.Pixel(275 + 241, 275))) << "the rim";
    // x is 380, 145 and 535: short of the arc probed at 405, at that arc's mirror point on the
    // left, where the disc must be plain, and outside the rim.
    for (const int x : {275 + 105, 275 - 130, 275 + 260}) {
        SCOPED_TRACE(x);
        const std::uint32_t orange = picture.Pixel(x, 275);
        EXPECT_EQ(Alpha(orange), 255u);
        EXPECT_EQ(Red(orange), 255u);
        EXPECT_LT(Green(orange), 140u);
        EXPECT_LT(Blue(orange), 70u);
    }
}

}  // namespace
