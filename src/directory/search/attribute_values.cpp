/*
 * Gathers the text and binary values an entry holds under one name, then converts them to one
 * string or a list of strings. A lookup by attribute_values or take_attribute_values yields an
 * AttributeValues, which read_required_text or read_text_list consumes. An absent attribute is not
 * an error at lookup: it gives two empty lists, and the reader decides whether that is acceptable.
 */
#include "directory/search/attribute_values.h"

#include <fmt/format.h>

#include <utility>

#include "directory/log/escape.h"

namespace directory {

namespace {

std::vector<std::string> copy_values(const AttributeMap& attributes, std::string_view name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? std::vector<std::string>{} : found->second;
}

// Moving from the vector leaves it empty but keeps its key in the map, so taking the same name
// again yields no values.
std::vector<std::string> take_values(AttributeMap& attributes, std::string_view name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? std::vector<std::string>{} : std::move(found->second);
}

}  // namespace

AttributeValues attribute_values(const DirectoryEntry& entry, std::string_view attribute_name) {
  return {entry.dn, attribute_name, copy_values(entry.text_attributes, attribute_name),
          copy_values(entry.binary_attributes, attribute_name)};
}

// Only the value lists are moved. The result still refers to the entry's DN, so the entry must
// outlive it.
AttributeValues take_attribute_values(DirectoryEntry& entry, std::string_view attribute_name) {
  return {entry.dn, attribute_name, take_values(entry.text_attributes, attribute_name),
          take_values(entry.binary_attributes, attribute_name)};
}

std::string display_text(const RequiredTextError& error) {
  if (const auto* wrong_count = std::get_if<RequiredTextError::WrongValueCount>(&error.kind)) {
    return fmt::format(
        "encountered {} string values (expected exactly one) in input for {} attribute {} when converting a required "
        "value of a type that only supports String inputs",
        wrong_count->count, log::escaped_text(error.object_name), error.attribute_name);
  }
  return fmt::format(
      "encountered binary values in input for {} attribute {} when converting a required value of a type that only "
      "supports String inputs",
      log::escaped_text(error.object_name), error.attribute_name);
}

std::string display_text(const TextListError& error) {
  return fmt::format(
      "encountered binary values in input for {} attribute {} when converting a list of values of a type that only "
      "supports String inputs",
      log::escaped_text(error.object_name), error.attribute_name);
}

// Binary values are checked first, so an attribute with one text and one binary value fails as
// BinaryValues, not for its count.
std::expected<std::string, RequiredTextError> read_required_text(AttributeValues values) {
  if (!values.binary_values.empty()) {
    // The names are copied into the error because it may outlive the entry and the caller's name.
    return std::unexpected(RequiredTextError{std::string(values.object_name), std::string(values.attribute_name),
                                             RequiredTextError::BinaryValues{}});
  }
  if (values.text_values.size() != 1) {
    return std::unexpected(RequiredTextError{std::string(values.object_name), std::string(values.attribute_name),
                                             RequiredTextError::WrongValueCount{values.text_values.size()}});
  }
  // The parameter is this function's own object, so its string can be moved out; a caller that
  // wants to avoid a copy moves its AttributeValues in.
  return std::move(values.text_values.front());
}

std::expected<std::vector<std::string>, TextListError> read_text_list(AttributeValues values) {
  if (!values.binary_values.empty()) {
    return std::unexpected(TextListError{std::string(values.object_name), std::string(values.attribute_name)});
  }
  // An empty list is a success here, whereas read_required_text reports the same input as a count
  // of 0.
  return std::move(values.text_values);
}

}  // namespace directory
