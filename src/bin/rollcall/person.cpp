#include "rollcall/person.h"

#include <algorithm>
#include <cstring>

#include "directory/frame/json_array.h"
#include "directory/frame/person_json.h"
#include "directory/support/json_text.h"

namespace rollcall {
namespace {

constexpr std::size_t key_bytes = sizeof(std::uint64_t);

// Integers compare as the bytes do when the first byte is the highest.
std::uint64_t packed_key(std::string_view uid) {
  std::uint64_t key = 0;
  for (std::size_t index = 0; index < key_bytes; ++index) {
    key <<= 8U;
    if (index < uid.size()) {
      key |= static_cast<unsigned char>(uid[index]);
    }
  }
  return key;
}

}  // namespace

void PersonListing::add(const Person& person) {
  // Every object but the first follows a comma in the document; each is stored after one, so
  // that it goes out as one piece.
  scratch_.assign(",");
  directory::append_person_identity(scratch_, person.dn, person.display_name, person.uid);
  scratch_ += R"(,"emails":)";
  directory::append_json_strings(scratch_, person.emails);
  scratch_ += R"(,"organizations":)";
  directory::append_json_strings(scratch_, person.organizations);
  scratch_ += '}';
  const std::size_t object_size = scratch_.size();
  scratch_ += person.uid;
  auto* stored = static_cast<char*>(objects_.allocate(scratch_.size(), 1));
  std::memcpy(stored, scratch_.data(), scratch_.size());
  persons_.push_back({packed_key(person.uid), stored, object_size, static_cast<std::uint32_t>(person.uid.size()),
                      static_cast<std::uint32_t>(persons_.size())});
}

bool PersonListing::before(const Listed& left, const Listed& right) {
  if (left.key != right.key) {
    return left.key < right.key;
  }
  // string_view compares as unsigned bytes: no locale, no case folding. Equal keys still differ
  // past the eighth byte, or in their length where a uid ends in zero bytes.
  if (const int order = left.uid().compare(right.uid()); order != 0) {
    return order < 0;
  }
  return left.arrival < right.arrival;
}

directory::log::PieceSource PersonListing::sorted_document() {
  // The arrival breaks every tie, so the unstable sort orders as a stable one would.
  std::ranges::sort(persons_, before);
  return directory::json_array_pieces(persons_.size(), [this](std::size_t index) {
    return std::string_view{persons_[index].object, persons_[index].object_size};
  });
}

}  // namespace rollcall
