// The server's form parsing: a URL-encoded body on its own, and a request's form as its
// Content-Type (the first line) selects, URL-encoded or multipart text parts.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "server/form_fields.hpp"
#include "server/http_message.hpp"

using kivora::fuzz::Check;
using kivora::server::FormFields;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  if (auto form = FormFields::ParseUrlEncoded(whole)) {
    // Every value read back is text the routes may store as it is.
    for (const char* name : {"email", "code", "Language", "app_id", "device_id", "ack", "wait"}) {
      if (auto value = form->Get(name)) Check(kivora::server::IsValidUtf8(*value), "a form value is UTF-8");
    }
  }

  auto input = kivora::fuzz::SplitFirstLine(data, size);
  kivora::server::HttpRequest request;
  request.method = "POST";
  request.path = "/backend/Register.php";
  request.headers.emplace_back("Content-Type", std::string(input.firstLine));
  request.body = std::string(input.rest);
  if (auto form = FormFields::FromRequest(request)) {
    for (const char* name : {"FirstName", "LastName", "Email", "Phone", "Agree", "name"}) {
      if (auto value = form->Get(name)) Check(kivora::server::IsValidUtf8(*value), "a form value is UTF-8");
    }
  }
  return 0;
}
