// Feeds arbitrary text to the URL parser and the LDAP endpoint rules. Besides not crashing, a
// parsed URL must come out the same when its own serialization is parsed again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "directory/ldap/url/url.h"

namespace {

using directory::ldap::Url;

// The URL serializer of the WHATWG URL Standard.
std::string serialize(const Url& url) {
  std::string text = url.scheme + ":";
  if (url.host) {
    text += "//";
    if (!url.username.empty() || !url.password.empty()) {
      text += url.username;
      if (!url.password.empty()) {
        text += ":" + url.password;
      }
      text += "@";
    }
    text += *url.host;
    if (url.port) {
      text += ":" + std::to_string(*url.port);
    }
  } else if (url.path.starts_with("//")) {
    // Keeps a path beginning with an empty segment from reading as an authority.
    text += "/.";
  }
  text += url.path;
  if (url.query) {
    text += "?" + *url.query;
  }
  if (url.fragment) {
    text += "#" + *url.fragment;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = directory::ldap::parse_url(text);
  if (parsed) {
    const auto again = directory::ldap::parse_url(serialize(*parsed));
    if (!again || *again != *parsed) {
      std::abort();
    }
  }
  (void)directory::ldap::endpoint_of(text);
  return 0;
}
