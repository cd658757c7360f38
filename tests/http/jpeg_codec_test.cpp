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
  for (std::size_t i = 2; i + 11 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 11];
  }
  return -1;
}

double MeanAbsoluteError(const Image& a, const Image& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
  return sum / static_cast<double>(a.rgba.size());
}

TEST(JpegCodec, RoundTripKeepsSizeAndLooksAlike) {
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
    ASSERT_EQ(decoded->rgba.size(), original.rgba.size());
    EXPECT_LT(MeanAbsoluteError(original, *decoded), 24.0);
    EXPECT_EQ(decoded->rgba[3], 255);
  }
}

TEST(JpegCodec, DefaultIsQuality75With420Subsampling) {
  const Image image = support::MakeTestImage(96, 64);
  const auto byDefault = EncodeJpeg(image);
  EXPECT_EQ(byDefault, EncodeJpeg(image, 75));
  EXPECT_NE(byDefault, EncodeJpeg(image, 90));
  EXPECT_LT(EncodeJpeg(image, 30).size(), byDefault.size());
  EXPECT_EQ(LumaSampling(byDefault), 0x22);
}

TEST(JpegCodec, InvalidImagesDoNotEncode) {
  Image empty;
  EXPECT_TRUE(EncodeJpeg(empty).empty());
  Image shortPixels{4, 4, std::vector<std::uint8_t>(10)};
  EXPECT_TRUE(EncodeJpeg(shortPixels).empty());
}

TEST(JpegCodec, AnythingButAWholeJpegIsRejected) {
  const auto jpeg = EncodeJpeg(support::MakeTestImage(80, 60));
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
  }
}

TEST(JpegCodec, StrayBytesBetweenMarkersAreTolerated) {
  auto jpeg = EncodeJpeg(support::MakeTestImage(80, 60));
  ASSERT_GE(jpeg.size(), 2u);
  // Padding before the end marker only warns; the picture itself is whole.
  jpeg.insert(jpeg.end() - 2, {0x00, 0x00, 0x00});
  std::string error;
  const auto decoded = DecodeJpeg(jpeg, &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->width, 80);
}

}  // namespace
}  // namespace kivora::platform
