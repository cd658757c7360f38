// The gallery's copy of a picked picture: turned upright by its EXIF orientation, read whatever
// kind of JPEG or PNG it is, scaled to the maximum size, and refused (nothing written) when it is
// not a picture or its header claims a size no photo has. Malformed Exif blocks are read under
// the sanitizers with buffers of their exact size, so a read past the end fails the test.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "picture_samples.hpp"
#include "platform/atomic_file.hpp"
#include "platform/picked_picture.hpp"

namespace kivora::platform {
namespace {

namespace fs = std::filesystem;
using samples::Bytes;
using samples::Rgba;

::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(int(actual[i]) - int(expected[i])) > tolerance) {
      return ::testing::AssertionFailure()
             << "got (" << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2]) << "), expected ("
             << int(expected[0]) << "," << int(expected[1]) << "," << int(expected[2]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// The colour a few pixels in from a corner, clear of the JPEG's blurring at the quadrant edges.
Rgba At(const Image& image, Corner corner) {
  const int inset = 3;
  const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
  const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
  return samples::PixelAt(image, right ? image.width - 1 - inset : inset,
                          bottom ? image.height - 1 - inset : inset);
}

class PickPreparationTest : public ::testing::Test {
 protected:
  PickPreparationTest() {
    dir = fs::temp_directory_path() / ("kivora-pick-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~PickPreparationTest() override { fs::remove_all(dir); }

  // Runs a file with these bytes through the whole pick; the written picture is decoded back.
  PreparedPicture Prepare(const Bytes& bytes, int maxSize, std::optional<Image>* written = nullptr) {
    samples::WriteFile(dir / "chosen", bytes);
    PreparedPicture prepared = PreparePickedPicture(dir / "chosen", maxSize, dir / "picked.jpg");
    if (written && prepared.error.empty()) {
      std::optional<Bytes> jpeg = ReadWholeFile(dir / "picked.jpg");
      if (jpeg) *written = DecodeJpeg(*jpeg);
    }
    return prepared;
  }

  fs::path dir;
};

TEST_F(PickPreparationTest, EveryExifOrientationIsTurnedUprightInBothByteOrders) {
  // Where the stored top-left (red) and top-right (green) quadrants are seen.
  const struct {
    int orientation;
    Corner red;
    Corner green;
  } cases[] = {
      {1, Corner::TopLeft, Corner::TopRight},       {2, Corner::TopRight, Corner::TopLeft},
      {3, Corner::BottomRight, Corner::BottomLeft}, {4, Corner::BottomLeft, Corner::BottomRight},
      {5, Corner::TopLeft, Corner::BottomLeft},     {6, Corner::TopRight, Corner::BottomRight},
      {7, Corner::BottomRight, Corner::TopRight},   {8, Corner::BottomLeft, Corner::TopLeft},
  };
  const Bytes stored = samples::Jpeg(samples::Quadrants(64, 32));
  for (const auto& c : cases) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (bigEndian ? " MM" : " II"));
      const Bytes jpeg = samples::WithExif(stored, samples::OrientationTiff(c.orientation, bigEndian));
      ASSERT_EQ(ReadExifOrientation(jpeg), c.orientation);
      std::optional<Image> image;
      PreparedPicture prepared = Prepare(jpeg, 1024, &image);
      ASSERT_EQ(prepared.error, "");
      ASSERT_TRUE(image);
      EXPECT_EQ(prepared.orientation, c.orientation);
      const bool swapped = c.orientation >= 5;
      EXPECT_EQ(image->width, swapped ? 32 : 64);
      EXPECT_EQ(image->height, swapped ? 64 : 32);
      EXPECT_EQ(prepared.width, image->width);
      EXPECT_EQ(prepared.height, image->height);
      EXPECT_TRUE(Near(At(*image, c.red), samples::kRed, 48));
      EXPECT_TRUE(Near(At(*image, c.green), samples::kGreen, 48));
    }
  }
}

TEST_F(PickPreparationTest, LargePicturesAreScaledToTheMaximumOnTheUprightLongSide) {
  const struct {
    int width, height, orientation, maxSize;
    int expectedWidth, expectedHeight;
  } cases[] = {
      {3000, 2000, 1, 1024, 1024, 683},
      {3000, 2000, 6, 1024, 683, 1024},  // a portrait photo stored on its side
      {2000, 3000, 1, 1024, 683, 1024},
      {800, 600, 1, 1024, 800, 600},  // never scaled up
      {1000, 10, 8, 100, 1, 100},     // a thin strip keeps at least one pixel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " o" +
                 std::to_string(c.orientation));
    Bytes jpeg = samples::Jpeg(samples::Quadrants(c.width, c.height));
    if (c.orientation != 1) jpeg = samples::WithExif(jpeg, samples::OrientationTiff(c.orientation, false));
    std::optional<Image> image;
    PreparedPicture prepared = Prepare(jpeg, c.maxSize, &image);
    ASSERT_EQ(prepared.error, "");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.expectedWidth);
    EXPECT_EQ(image->height, c.expectedHeight);
    if (image->width > 8 && image->height > 8) {
      const Corner red = c.orientation == 6 ? Corner::TopRight : Corner::TopLeft;
      EXPECT_TRUE(Near(At(*image, red), samples::kRed, 48));
    }
  }
}

TEST_F(PickPreparationTest, EveryKindOfJpegAndPngIsRead) {
  const Image quadrants = samples::Quadrants(48, 32);
  // Transparent red, half-transparent green, opaque blue and yellow: laid over white.
  const Image translucent =
      samples::Quadrants(48, 32, {255, 0, 0, 0}, {0, 255, 0, 128}, samples::kBlue, samples::kYellow);
  // Red, green and blue as greyscale shows them (their luma).
  const Rgba greyRed{76, 76, 76, 255}, greyGreen{150, 150, 150, 255}, greyBlue{29, 29, 29, 255};
  const Rgba white{255, 255, 255, 255};
  const struct {
    const char* name;
    Bytes bytes;
    Rgba topLeft, topRight, bottomLeft;
    int tolerance;
  } cases[] = {
      {"baseline JPEG", samples::Jpeg(quadrants), samples::kRed, samples::kGreen, samples::kBlue, 40},
      {"progressive JPEG", samples::Jpeg(quadrants, samples::JpegKind::Progressive), samples::kRed,
       samples::kGreen, samples::kBlue, 40},
      {"greyscale JPEG", samples::Jpeg(quadrants, samples::JpegKind::Grey), greyRed, greyGreen, greyBlue, 12},
      {"CMYK JPEG", samples::Jpeg(quadrants, samples::JpegKind::Cmyk), samples::kRed, samples::kGreen,
       samples::kBlue, 40},
      {"PNG", samples::Png(quadrants), samples::kRed, samples::kGreen, samples::kBlue, 0},
      {"PNG with transparency", samples::Png(translucent), white, {127, 255, 127, 255}, samples::kBlue, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    int orientation = 0;
    std::optional<Image> image = DecodePickedPicture(c.bytes, 1024, &error, &orientation);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, 48);
    EXPECT_EQ(image->height, 32);
    EXPECT_EQ(orientation, 1);
    EXPECT_TRUE(Near(At(*image, Corner::TopLeft), c.topLeft, c.tolerance));
    EXPECT_TRUE(Near(At(*image, Corner::TopRight), c.topRight, c.tolerance));
    EXPECT_TRUE(Near(At(*image, Corner::BottomLeft), c.bottomLeft, c.tolerance));
    EXPECT_EQ(samples::PixelAt(*image, 0, 0)[3], 255);  // opaque, whatever the file held
  }
}

TEST_F(PickPreparationTest, FilesThatAreNotPicturesOrClaimTooManyPixelsAreRefusedAndNothingIsWritten) {
  // Large enough that most of each file is picture data, so that a cut lands in it.
  const Bytes jpeg = samples::Jpeg(samples::Quadrants(256, 256));
  const Bytes png = samples::Png(samples::Quadrants(256, 256));
  const struct {
    const char* name;
    Bytes bytes;
    const char* error;  // a part of the refusal
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not a JPEG or PNG picture"},
      {"empty file", Bytes{}, "the file is empty"},
      {"truncated JPEG", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 3 / 4)),
       "the JPEG does not decode"},
      {"JPEG cut inside its header", Bytes(jpeg.begin(), jpeg.begin() + 40), "not a readable JPEG"},
      {"truncated PNG", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() - 20)),
       "the PNG does not decode"},
      {"PNG cut inside its header", Bytes(png.begin(), png.begin() + 20), "no header"},
      // The data holds 256 x 256 pixels: a refusal that names the claimed size was made from the
      // header alone, before decoding (which would have ended in a decode error instead).
      {"JPEG claiming 20000 x 20000", samples::ClaimJpegSize(jpeg, 20000, 20000),
       "claims 20000x20000 pixels, more than 100 megapixels"},
      {"PNG claiming 20000 x 20000", samples::ClaimPngSize(png, 20000, 20000),
       "claims 20000x20000 pixels, more than 100 megapixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedPicture prepared = Prepare(c.bytes, 1024);
    EXPECT_NE(prepared.error.find(c.error), std::string::npos) << prepared.error;
    EXPECT_FALSE(fs::exists(dir / "picked.jpg"));
  }
  // Not a file at all: a folder, and a name that does not exist.
  for (const fs::path& source : {dir, dir / "missing.jpg"}) {
    PreparedPicture prepared = PreparePickedPicture(source, 1024, dir / "picked.jpg");
    EXPECT_NE(prepared.error.find("not a file"), std::string::npos) << prepared.error;
    EXPECT_FALSE(fs::exists(dir / "picked.jpg"));
  }
  // Exactly 100 megapixels is within the limit: the forged header passes and the data then fails
  // to decode.
  PreparedPicture atLimit = Prepare(samples::ClaimJpegSize(jpeg, 10000, 10000), 1024);
  EXPECT_EQ(atLimit.error.find("megapixels"), std::string::npos) << atLimit.error;
}

TEST_F(PickPreparationTest, MalformedExifBlocksAreIgnoredAndThePictureIsStillTaken) {
  const struct {
    const char* name;
    Bytes tiff;
  } cases[] = {
      {"IFD offset past the end",
       [] {
         Bytes t = samples::OrientationTiff(6, false);
         t[4] = 0xF0, t[5] = 0xFF, t[6] = 0xFF, t[7] = 0xFF;
         return t;
       }()},
      {"IFD offset at the last byte",
       [] {
         Bytes t = samples::OrientationTiff(6, true);
         const auto last = static_cast<std::uint32_t>(t.size() - 1);
         t[4] = 0, t[5] = 0, t[6] = static_cast<std::uint8_t>(last >> 8),
         t[7] = static_cast<std::uint8_t>(last);
         return t;
       }()},
      {"entry count past the end",
       [] {
         Bytes t = samples::Tiff({{0x010F, 2, 1, 0}}, false);
         t[8] = 0xFF, t[9] = 0xFF;
         return t;
       }()},
      {"orientation entry cut off",
       [] {
         Bytes t = samples::OrientationTiff(6, false);
         t.resize(t.size() - 8);  // the value field and the next-IFD offset are gone
         return t;
       }()},
      {"unknown byte order",
       [] {
         Bytes t = samples::OrientationTiff(6, false);
         t[0] = 'X', t[1] = 'X';
         return t;
       }()},
      {"wrong TIFF magic",
       [] {
         Bytes t = samples::OrientationTiff(6, false);
         t[2] = 43;
         return t;
       }()},
      {"orientation as a LONG", samples::Tiff({{0x0112, 4, 1, 6}}, false)},
      {"orientation with no values", samples::Tiff({{0x0112, 3, 0, 6}}, true)},
      {"orientation out of range", samples::Tiff({{0x0112, 3, 1, 9}}, false)},
      {"orientation zero", samples::Tiff({{0x0112, 3, 1, 0}}, true)},
      {"only a byte order", Bytes{'I', 'I'}},
      {"empty", Bytes{}},
  };
  const Bytes stored = samples::Jpeg(samples::Quadrants(64, 32));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = samples::WithExif(stored, c.tiff);
    EXPECT_EQ(ReadExifOrientation(jpeg), 1);
    std::optional<Image> image;
    PreparedPicture prepared = Prepare(jpeg, 1024, &image);
    ASSERT_EQ(prepared.error, "");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_TRUE(Near(At(*image, Corner::TopLeft), samples::kRed, 48));
  }
  // Marker segments whose lengths run past the data end the search without reading there.
  const Bytes segmentPastEnd = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
  const Bytes lengthCutOff = {0xFF, 0xD8, 0xFF, 0xE1, 0x00};
  const Bytes lengthTooSmall = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xE1, 0x00, 0x02};
  for (const Bytes& bytes : {segmentPastEnd, lengthCutOff, lengthTooSmall}) {
    EXPECT_EQ(ReadExifOrientation(bytes), 1);
  }
}

TEST(PickedPicturePath, TheOutputNameStaysInTheDataFolder) {
  const fs::path data = "/data/kivora";
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"photo.jpg", "/data/kivora/photo.jpg"}, {"../../etc/passwd", "/data/kivora/passwd"},
      {"", "/data/kivora/picked.jpg"},         {"..", "/data/kivora/picked.jpg"},
      {"folder/", "/data/kivora/picked.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(PickedPicturePath(data, c.name), fs::path(c.expected)) << c.name;
}

}  // namespace
}  // namespace kivora::platform
