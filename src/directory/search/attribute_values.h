// What an entry holds for one attribute name, and its conversion to text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "directory/search/entry.h"

namespace directory {

// The names are borrowed from the entry and from the caller: they are copied only into a failure.
struct AttributeValues {
  std::string_view object_name;  // the entry's DN as received
  std::string_view attribute_name;
  std::vector<std::string> text_values;    // in received order
  std::vector<std::string> binary_values;  // byte strings
};

// Looks the name up without regard to ASCII letter case; the values are copied. The result
// names the attribute as the caller spelled it, so failures do too.
AttributeValues attribute_values(const DirectoryEntry& entry, std::string_view attribute_name);

// Like `attribute_values`, but moves the values out of the entry, which keeps the name with
// no values.
AttributeValues take_attribute_values(DirectoryEntry& entry, std::string_view attribute_name);

struct RequiredTextError {
  struct BinaryValues {};
  struct WrongValueCount {
    std::size_t count;  // text values found, 0 when the attribute is absent
  };

  std::string object_name;
  std::string attribute_name;
  std::variant<BinaryValues, WrongValueCount> kind;
};

std::string display_text(const RequiredTextError& error);

// The failure of `read_text_list`, whose one kind is that the attribute has binary values.
struct TextListError {
  std::string object_name;
  std::string attribute_name;
};

std::string display_text(const TextListError& error);

// Exactly one text value and no binary one.
std::expected<std::string, RequiredTextError> read_required_text(AttributeValues values);

// All text values, possibly none, if there is no binary one.
std::expected<std::vector<std::string>, TextListError> read_text_list(AttributeValues values);

}  // namespace directory
