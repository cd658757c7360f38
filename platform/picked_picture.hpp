#pragma once
// The gallery's side of a pick: the chosen file is read whatever kind of picture it is (baseline,
// progressive, greyscale or CMYK JPEG; PNG, transparent parts laid over white), turned upright as
// its EXIF orientation says, scaled down to the maximum size and written as a JPEG file. A phone's
// gallery hands the app such a copy of a photo; the desktop picker and the automation driver hand
// over what this writes, so the app sees the same kind of file everywhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/image.hpp"

namespace kivora::platform {

// A header that claims more pixels than this is refused before any pixel memory is allocated:
// the largest camera photos stay under it, and a forged size must not exhaust memory.
inline constexpr long long kMaxPickedPixels = 100'000'000;
// Larger files are refused unread; no picture under the pixel limit needs more.
inline constexpr std::uintmax_t kMaxPickedFileBytes = 512u << 20;

struct PreparedPicture {
  std::string error;  // empty when the picture was written
  int width = 0;      // of the written picture
  int height = 0;
  int orientation = 1;  // the EXIF orientation that was undone; 1 for a picture stored upright
};

// Reads `source`, prepares it and writes it atomically to `output` as a JPEG. On failure nothing
// is written and `error` says why.
PreparedPicture PreparePickedPicture(const std::filesystem::path& source, int maxSize,
                                     const std::filesystem::path& output);

// The file a pick goes to in the data folder: the name the app gave the picker without any folder
// part, or "picked.jpg" when that leaves nothing usable.
std::filesystem::path PickedPicturePath(const std::filesystem::path& dataFolder,
                                        const std::string& outputName);

// The steps, for the tests and for callers that hold the bytes already.

// Decodes a JPEG or PNG, upright, opaque over white, scaled down so that neither side exceeds
// maxSize (maxSize <= 0 keeps the size). `orientation`, when given, receives the EXIF orientation
// that was undone.
std::optional<Image> DecodePickedPicture(std::span<const std::uint8_t> bytes, int maxSize, std::string* error,
                                         int* orientation = nullptr);
// The EXIF orientation (1..8) in a JPEG's APP1 Exif block; 1 when there is none, or when the block
// is malformed: a broken tag must not cost the patient the photo.
int ReadExifOrientation(std::span<const std::uint8_t> jpeg);
// The image as it is meant to be seen when stored with this EXIF orientation: 2 mirrors it, 3
// turns it half round, 4 flips it, 5 transposes it, 6 turns it a quarter clockwise, 7 transposes
// it across the other diagonal, 8 turns it a quarter anticlockwise. Other values keep it.
Image ApplyOrientation(const Image& image, int orientation);
// Scaled down (never up) so that neither side exceeds maxSize; maxSize <= 0 keeps the image.
Image ScaleDownToFit(const Image& image, int maxSize);

}  // namespace kivora::platform
