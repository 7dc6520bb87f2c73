// How a searching routine turns each entry into its values: the DN parsed, then the declared
// attributes in declared order, each converted, the first failure ending the entry.
//
//   constexpr EntryMapping person_mapping{RequiredText{"displayName"}, RequiredText{"uid"}};
//   ... search_directory(session, base, scope, filter, person_mapping.attribute_names()) ...
//   for (DirectoryEntry& entry : entries) {
//     auto mapped = person_mapping.map_entry(std::move(entry));
//     if (!mapped) { ... return the failure ... }
//     auto [dn, display_name, uid] = std::move(*mapped);
//     ... the routine's own handler, which may search further ...
//   }
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "directory/search/attribute_values.h"
#include "directory/search/dn.h"
#include "directory/search/entry.h"

namespace directory {

// An attribute read as exactly one text value.
struct RequiredText {
  using Value = std::string;
  std::string_view name;

  std::expected<Value, RequiredTextError> convert(AttributeValues values) const {
    return read_required_text(std::move(values));
  }
};

// An attribute read as all its text values, possibly none.
struct TextList {
  using Value = std::vector<std::string>;
  std::string_view name;

  std::expected<Value, TextListError> convert(AttributeValues values) const {
    return read_text_list(std::move(values));
  }
};

using EntryMappingError = std::variant<DnParseError, RequiredTextError, TextListError>;

std::string display_text(const EntryMappingError& error);

// Each attribute name may be declared once: mapping moves the values out of the entry.
template <typename... Attributes>
class EntryMapping {
 public:
  // The parsed DN, then the converted values in declared order.
  using Record = std::tuple<ParsedDn, typename Attributes::Value...>;

  constexpr explicit EntryMapping(Attributes... attributes) : attributes_(attributes...) {}

  // The names to ask the server for, in declared order.
  std::vector<std::string> attribute_names() const {
    return std::apply([](const auto&... attribute) { return std::vector<std::string>{std::string(attribute.name)...}; },
                      attributes_);
  }

  std::expected<Record, EntryMappingError> map_entry(DirectoryEntry&& entry) const {
    auto dn = parse_dn(entry.dn);
    if (!dn) {
      return std::unexpected(EntryMappingError(std::move(dn.error())));
    }
    Record record;
    std::get<0>(record) = std::move(*dn);
    std::optional<EntryMappingError> failure;
    const auto convert = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& attribute = std::get<I>(attributes_);
      auto converted = attribute.convert(take_attribute_values(entry, attribute.name));
      if (!converted) {
        failure.emplace(std::move(converted.error()));
        return false;
      }
      std::get<I + 1>(record) = std::move(*converted);
      return true;
    };
    // && stops at the first failing conversion, leaving later attributes unread.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      static_cast<void>((convert(std::integral_constant<std::size_t, I>{}) && ...));
    }
    (std::index_sequence_for<Attributes...>{});
    if (failure) {
      return std::unexpected(std::move(*failure));
    }
    return record;
  }

 private:
  std::tuple<Attributes...> attributes_;
};

}  // namespace directory
