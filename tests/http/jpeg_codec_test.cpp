/*
 * Checks the JPEG encoder and decoder against each other, with no stored sample files. Pictures
 * are made in memory, encoded, then decoded whole or at a reduced size. As JPEG is lossy, pixels
 * are compared within a tolerance, while sizes, alpha and the outcome of bad input are checked
 * exactly. Damaged inputs are mostly derived from a good encoding, so each differs from a valid
 * file in a known way.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/image.hpp"
#include "support/test_pictures.hpp"

namespace kivora::platform {
namespace {

// The sampling factors of the first (luma) component of the baseline frame header: 0x22 is 4:2:0.
int LumaSampling(const std::vector<std::uint8_t>& jpeg) {
  // Starts past the two SOI bytes. After FF C0 come length (2 bytes), precision (1), height (2),
  // width (2), component count (1) and the first component's id (1), which puts its sampling byte
  // at i + 11; the loop bound keeps that index inside the data.
  for (std::size_t i = 2; i + 11 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 11];
  }
  // No byte equals -1, so a stream without a baseline header fails the comparison with 0x22.
  return -1;
}

// Averages over all four channels, alpha included. The loop follows a's size, so b must be at
// least as long and a must not be empty, or the division is 0 by 0.
double MeanAbsoluteError(const Image& a, const Image& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
  return sum / static_cast<double>(a.rgba.size());
}

TEST(JpegCodec, RoundTripKeepsSizeAndLooksAlike) {
  // With 4:2:0 the picture is coded in blocks of 16 by 16. 64x48 fills 4 by 3 of them exactly;
  // 33x17 needs 3 by 2, that is 48x32, and the padding must be cut off again.
  for (const auto& [width, height] :
       {std::pair{64, 48}, std::pair{33, 17}, std::pair{1, 1}, std::pair{1024, 3}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Image original = support::MakeTestImage(width, height);
    const auto jpeg = EncodeJpeg(original);
    ASSERT_FALSE(jpeg.empty());
    std::string error;
    const auto decoded = DecodeJpeg(jpeg, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    // Asserted, not expected, because the error measure below indexes both buffers by the
    // original's length.
    ASSERT_EQ(decoded->rgba.size(), original.rgba.size());
    EXPECT_LT(MeanAbsoluteError(original, *decoded), 24.0);
    // JPEG stores no alpha, so the decoder has to fill in opaque itself.
    EXPECT_EQ(decoded->rgba[3], 255);
  }
}

TEST(JpegCodec, DefaultIsQuality75With420Subsampling) {
  const Image image = support::MakeTestImage(96, 64);
  const auto byDefault = EncodeJpeg(image);
  // Comparing whole byte vectors also requires the encoder to give the same output for the same
  // input.
  EXPECT_EQ(byDefault, EncodeJpeg(image, 75));
  EXPECT_NE(byDefault, EncodeJpeg(image, 90));
  EXPECT_LT(EncodeJpeg(image, 30).size(), byDefault.size());
  EXPECT_EQ(LumaSampling(byDefault), 0x22);
}

TEST(JpegCodec, InvalidImagesDoNotEncode) {
  Image empty;
  EXPECT_TRUE(EncodeJpeg(empty).empty());
  // 4 by 4 pixels need 64 bytes and only 10 are there, so the encoder has to check the buffer
  // against the size before reading rows.
  Image shortPixels{4, 4, std::vector<std::uint8_t>(10)};
  EXPECT_TRUE(EncodeJpeg(shortPixels).empty());
}

TEST(JpegCodec, AnythingButAWholeJpegIsRejected) {
  const auto jpeg = EncodeJpeg(support::MakeTestImage(80, 60));
  // Computed, not random, so that a failure repeats. The first byte is 0, which already rules out
  // an SOI marker.
  std::vector<std::uint8_t> noise(4096);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  std::vector<std::uint8_t> corruptHeader = jpeg;
  corruptHeader[2] = 0x00;  // the first marker after SOI
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'a', 'b', 'c', 'd', 'e'}},
      {"noise", noise},
      {"png signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}},
      {"soi only", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"header only", {jpeg.begin(), jpeg.begin() + 200}},
      {"cut in the middle", {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)}},
      {"cut before the end marker", {jpeg.begin(), jpeg.end() - 40}},
      {"corrupt header", corruptHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(DecodeJpeg(c.bytes, &error));
    EXPECT_NE(error, "");
    // Decoded small, a cut picture fails as well: the scaled decode reads all of its data.
    error.clear();
    // 10 by 8 is about an eighth of 80 by 60, the far end of the decoder's scale.
    EXPECT_FALSE(DecodeJpegCovering(c.bytes, 10, 8, &error));
    EXPECT_NE(error, "");
  }
}

// Four flat quarters, red, green, blue and white from the top left, row by row.
Image Quarters(int width, int height) {
  Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The lower half adds 2 and the right half adds 1, so bottom left is 2, blue. With an odd
      // size the middle row or column falls to the lower or right side.
      const int quarter = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
      static constexpr std::uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = kColours[quarter][0];
      p[1] = kColours[quarter][1];
      p[2] = kColours[quarter][2];
      p[3] = 255;
    }
  }
  return image;
}

TEST(JpegCodec, ADecodeCoveringADrawnSizeKeepsTheShapeAndTheOrientation) {
  const auto jpeg = EncodeJpeg(Quarters(640, 400), 95);
  ASSERT_FALSE(jpeg.empty());
  // The decoder scales by eighths: the smallest that still covers the drawn size, never above 1.
  const struct {
    // One eighth of 640x400 is 80x50, and the side needing more eighths decides. 382x120 needs 4.8
    // across and 2.4 down, so 5 eighths: 400x250. 10x201 gives the same through its height, 201 /
    // 50 being just over 4. 480x300 is exactly 6 and is not rounded up.
    int drawnWidth, drawnHeight, width, height;
  } cases[] = {
      {640, 400, 640, 400}, {2000, 900, 640, 400}, {639, 1, 640, 400},  {382, 120, 400, 250},
      {320, 200, 320, 200}, {321, 10, 400, 250},   {10, 201, 400, 250}, {81, 1, 160, 100},
      {1, 1, 80, 50},       {480, 300, 480, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.drawnWidth) + "x" + std::to_string(c.drawnHeight));
    std::string error;
    const auto decoded = DecodeJpegCovering(jpeg, c.drawnWidth, c.drawnHeight, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    ASSERT_EQ(decoded->rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    // Each quarter's middle shows that quarter's colour: not mirrored, turned or transposed.
    const auto at = [&](int x, int y) {
      return &decoded->rgba[(static_cast<std::size_t>(y) * c.width + x) * 4];
    };
    // Sampled at the centres, away from the borders where compression and shared chroma mix
    // neighbouring colours.
    const struct {
      int x, y, r, g, b;
    } quarters[] = {{c.width / 4, c.height / 4, 255, 0, 0},
                    {c.width * 3 / 4, c.height / 4, 0, 255, 0},
                    {c.width / 4, c.height * 3 / 4, 0, 0, 255},
                    {c.width * 3 / 4, c.height * 3 / 4, 255, 255, 255}};
    for (const auto& q : quarters) {
      const std::uint8_t* p = at(q.x, q.y);
      EXPECT_NEAR(p[0], q.r, 24) << "at " << q.x << "," << q.y;
      EXPECT_NEAR(p[1], q.g, 24) << "at " << q.x << "," << q.y;
      EXPECT_NEAR(p[2], q.b, 24) << "at " << q.x << "," << q.y;
      EXPECT_EQ(p[3], 255);
    }
  }
}

TEST(JpegCodec, StrayBytesBetweenMarkersAreTolerated) {
  auto jpeg = EncodeJpeg(support::MakeTestImage(80, 60));
  // Guards the end() - 2 below, since a failed encode returns an empty vector.
  ASSERT_GE(jpeg.size(), 2u);
  // Padding before the end marker only warns; the picture itself is whole.
  jpeg.insert(jpeg.end() - 2, {0x00, 0x00, 0x00});
  std::string error;
  // Only success is required; the error text is printed on failure but not expected to be empty.
  const auto decoded = DecodeJpeg(jpeg, &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->width, 80);
}

}  // namespace
}  // namespace kivora::platform
