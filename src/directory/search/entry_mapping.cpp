/*
 * Renders a mapping failure through the `display_text` overload of its held alternative.
 */
#include "directory/search/entry_mapping.h"

namespace directory {

std::string display_text(const EntryMappingError& error) {
  return std::visit([](const auto& failure) { return display_text(failure); }, error);
}

}  // namespace directory
