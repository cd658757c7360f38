/*
 * Splits a multipart/form-data body into its named parts in one forward pass. A caller takes the
 * boundary from the request's Content-Type with MultipartBoundary and hands it to ParseMultipart,
 * which walks from delimiter to delimiter while ReadPartHeaders fills in each part's name, file
 * name and type. The request header and the parts' Content-Disposition share one parameter parser.
 * Malformed input gives an empty optional, not the parts read so far.
 */
#include "server/multipart.hpp"

#include "server/http_message.hpp"

namespace kivora::server {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// One parameter value: a token, or a quoted string whose backslash escapes are undone.
std::optional<std::string> ParameterValue(std::string_view& rest) {
  // The value is taken off the front of `rest`, which is left at whatever follows it; checking for
  // the next ';' is up to the caller.
  std::string value;
  if (!rest.empty() && rest.front() == '"') {
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      // The character after a backslash is taken as it is, so an escaped quote does not end the
      // string: "a\"b" gives a"b.
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value.push_back(rest[i]);
    }
    if (i >= rest.size()) return std::nullopt;
    rest.remove_prefix(i + 1);
  } else {
    std::size_t end = rest.find(';');
    value = std::string(Trim(rest.substr(0, end)));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return value;
}

// "type; a=b; c="d"" into its parameters, names in lower case.
std::optional<std::vector<std::pair<std::string, std::string>>> Parameters(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return out;
  std::string_view rest = value.substr(semicolon + 1);
  // A ';' at the very end is accepted, since nothing is left after it and the loop stops.
  while (!(rest = Trim(rest)).empty()) {
    std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string name(Trim(rest.substr(0, equals)));
    // Changes ASCII letters only, whatever the locale: 'N' (78) becomes 'n' (110).
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    rest = Trim(rest.substr(equals + 1));
    auto parameter = ParameterValue(rest);
    if (!parameter) return std::nullopt;
    out.emplace_back(std::move(name), std::move(*parameter));
    rest = Trim(rest);
    if (!rest.empty()) {
      // Only a quoted value can leave something other than ';' here, as in a="b"c; an unquoted one
      // runs up to the next ';' or the end.
      if (rest.front() != ';') return std::nullopt;
      rest.remove_prefix(1);
    }
  }
  return out;
}

std::string_view MediaType(std::string_view value) { return Trim(value.substr(0, value.find(';'))); }

bool ReadPartHeaders(std::string_view headers, MultipartPart& part) {
  bool disposition = false;
  while (!headers.empty()) {
    std::size_t end = headers.find(kLineEnd);
    std::string_view line = headers.substr(0, end);
    // The caller cuts the block off before the blank line, so the last header has no line end;
    // everything left is then consumed and the loop ends.
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + kLineEnd.size());
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Content-Disposition")) {
      if (!EqualsIgnoringCase(MediaType(value), "form-data")) return false;
      auto parameters = Parameters(value);
      if (!parameters) return false;
      bool named = false;
      for (auto& [key, text] : *parameters) {
        if (key == "name") {
          part.name = std::move(text);
          named = true;
        } else if (key == "filename") {
          part.fileName = std::move(text);
        }
      }
      if (!named) return false;
      disposition = true;
    } else if (EqualsIgnoringCase(name, "Content-Type")) {
      part.contentType = std::string(value);
    }
  }
  return disposition;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  if (!EqualsIgnoringCase(MediaType(contentType), "multipart/form-data")) return std::nullopt;
  auto parameters = Parameters(contentType);
  if (!parameters) return std::nullopt;
  for (auto& [name, value] : *parameters) {
    // A boundary is 1 to 70 characters.
    if (name == "boundary" && !value.empty() && value.size() <= 70) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<MultipartPart>> ParseMultipart(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  // The first delimiter may open the body or follow a preamble.
  std::size_t at =
      body.substr(0, delimiter.size()) == delimiter ? 0 : body.find(std::string(kLineEnd) + delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  if (at != 0) at += kLineEnd.size();
  std::size_t position = at + delimiter.size();
  const std::string nextDelimiter = std::string(kLineEnd) + delimiter;

  std::vector<MultipartPart> parts;
  while (true) {
    std::string_view rest = body.substr(position);
    if (rest.substr(0, 2) == "--") return parts;  // the closing delimiter; an epilogue may follow
    // Transport padding may follow a delimiter before its line end.
    std::size_t lineEnd = rest.find(kLineEnd);
    // The delimiter was matched only as a prefix. With the boundary "ab", a line "--abc" gets this
    // far, and the leftover "c" makes the body malformed.
    if (lineEnd == std::string_view::npos || !Trim(rest.substr(0, lineEnd)).empty()) return std::nullopt;
    position += lineEnd + kLineEnd.size();

    std::size_t headersEnd = body.find("\r\n\r\n", position);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    MultipartPart part;
    if (!ReadPartHeaders(body.substr(position, headersEnd - position), part)) return std::nullopt;
    std::size_t contentStart = headersEnd + 4;
    // The line end before a delimiter belongs to the delimiter, so it is searched for as one
    // string and stays out of the content. A line break that ends the content itself is kept.
    std::size_t contentEnd = body.find(nextDelimiter, contentStart);
    if (contentEnd == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(contentStart, contentEnd - contentStart));
    parts.push_back(std::move(part));
    // Just past the delimiter, as before the first round, so the loop's start can tell a further
    // part from the closing "--".
    position = contentEnd + nextDelimiter.size();
  }
}

}  // namespace kivora::server
