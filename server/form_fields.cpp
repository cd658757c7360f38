/*
 * Turns a posted body into named text values, whichever of the two form encodings it came in.
 * FromRequest looks for a multipart boundary first and falls back to ParseUrlEncoded; both paths
 * pass names and values through IsValidUtf8 before storing them. One bad component rejects the
 * whole form, so callers get either a complete form or nullopt.
 */
#include "server/form_fields.hpp"

#include "server/http_message.hpp"
#include "server/multipart.hpp"
#include "server/percent_decoding.hpp"

#include <cstdint>

namespace kivora::server {
namespace {

std::optional<std::string> DecodeComponent(std::string_view text) {
  auto out = PercentDecoded(text, PercentDecoding::Form);
  if (!out || !IsValidUtf8(*out)) return std::nullopt;
  return out;
}

}  // namespace

// The lead byte gives the sequence length and the top bits of the code point, and each following
// byte adds six more. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t codePoint;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      codePoint = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      codePoint = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      codePoint = byte & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, so it is refused.
    if (codePoint < kMinimum[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::optional<FormFields> FormFields::ParseUrlEncoded(std::string_view body) {
  FormFields form;
  std::size_t start = 0;
  // Start may equal the size, for an empty body or after a final "&"; that round sees an empty
  // pair and ends the loop.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t equals = pair.find('=');
      // Only the first "=" splits, so "a=b=c" gives "b=c". Without one, substr takes the whole
      // pair as the name and the value is empty.
      auto name = DecodeComponent(pair.substr(0, equals));
      auto value =
          DecodeComponent(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
      if (!name || !value) return std::nullopt;
      form.fields_.emplace(std::move(*name), std::move(*value));
    }
    start = end + 1;
  }
  return form;
}

std::optional<FormFields> FormFields::FromRequest(const HttpRequest& request) {
  auto contentType = request.Header("Content-Type").value_or("");
  auto boundary = MultipartBoundary(contentType);
  if (!boundary) {
    // A declared multipart form without a usable boundary cannot be read as anything else.
    if (contentType.find("multipart/") != std::string_view::npos) return std::nullopt;
    return ParseUrlEncoded(request.body);
  }
  auto parts = ParseMultipart(request.body, *boundary);
  if (!parts) return std::nullopt;
  FormFields form;
  for (auto& part : *parts) {
    // Uploaded files are skipped before the UTF-8 check, so binary content does not reject the
    // form.
    if (!part.fileName.empty()) continue;
    if (!IsValidUtf8(part.name) || !IsValidUtf8(part.content)) return std::nullopt;
    form.fields_.emplace(std::move(part.name), std::move(part.content));
  }
  return form;
}

std::optional<std::string> FormFields::Get(const std::string& name) const {
  auto found = fields_.find(name);
  if (found == fields_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kivora::server
