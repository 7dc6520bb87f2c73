// The pieces that both ways of keying a subject share: from OpenSSL's names and from the
// certificates' encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace directory {

// The key of one attribute: its type (the content octets of its object identifier), the tag of
// its value's string type and the value's octets. Nothing for a string type the key does not
// cover, or a value that is not a whole number of characters of its type.
std::optional<std::string> attribute_key(std::string_view type, int tag, std::string_view value);

// The key of a name from the keys of its attributes, in whatever order and sets they stand.
std::string name_key(std::vector<std::string> attribute_keys);

}  // namespace directory
