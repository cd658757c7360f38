#pragma once
// Whole-file reads and durable, atomic whole-file writes: a writer killed at any moment leaves
// either the old or the new content under the name, never a mix.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora::platform {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path);
// Writes a temporary file beside the target, fsyncs it, renames it over the target and fsyncs
// the folder. Returns an error text, or "" on success.
std::string WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kivora::platform
