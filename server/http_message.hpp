#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora::server {

// One request as the routes see it, whatever engine read it off the wire.
struct HttpRequest {
  std::string method;
  // Percent-decoded, without the query.
  std::string path;
  // What followed the first "?" of the target, as sent (not decoded); never logged.
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's IP address as text: the peer's, or for a peer among HttpLimits::trustedProxies
  // the address it forwarded (kForwardedClientHeader). The header is ignored from other peers.
  std::string clientAddress;
  // The peer is one of HttpLimits::trustedProxies, so what it says of the client's request
  // (X-Forwarded-Proto) may be believed.
  bool viaTrustedProxy = false;
  std::shared_ptr<class ClientHangUp> hangUp;  // for a deferred route: the client closed while it waited

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> Header(std::string_view name) const;
};

// The answer a route builds. The body is either the response's own text or a window into bytes
// that someone else owns and the response keeps alive (a cached picture), so serving a picture
// never copies it.
class HttpResponse {
 public:
  int status = 200;

  void SetHeader(std::string name, std::string value);
  void SetBody(std::string body, std::string contentType);
  void SetSharedBody(std::shared_ptr<const void> owner, std::string_view bytes, std::string contentType);

  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  std::string_view Body() const { return owner_ ? shared_ : std::string_view(own_); }
  const std::string& ContentType() const { return contentType_; }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string contentType_;
  std::string own_;
  std::shared_ptr<const void> owner_;
  std::string_view shared_;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Without the blanks and tabs HTTP allows around a header value or a list item.
std::string_view Trim(std::string_view text);

}  // namespace kivora::server
