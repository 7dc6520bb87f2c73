// One listed person, and the listing that turns persons into the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "directory/log/log.h"

namespace rollcall {

struct Person {
  std::string dn;
  std::string display_name;
  std::string uid;
  std::vector<std::string> emails;
  std::vector<std::string> organizations;
};

// The persons of one run, each kept as its JSON object, written when the person is added, and
// its uid. Written at once, a person's texts are still at hand; written after the sort, in uid
// order, a hundred thousand persons are read from all over memory, which costs more than the
// writing itself. The objects live in one arena, let go of all at once, and are written out from
// there: the document is never copied together into one text.
class PersonListing {
 public:
  void add(const Person& person);

  // Sorts the persons by uid, comparing bytes; persons with equal uids keep the order in which
  // they were added. Then hands out the JSON array of their objects in that order: "[", the
  // objects separated by ",", "]". The pieces point into the listing, which must outlive them.
  directory::log::PieceSource sorted_document();

 private:
  // Small, so that the sort moves little. The sort compares keys and looks at the uids only
  // where the keys are equal.
  struct Listed {
    std::uint64_t key;        // the uid's first eight bytes packed big-endian, zeros past its end
    const char* object;       // "," and the JSON object, then the uid's bytes
    std::size_t object_size;  // with the comma
    std::uint32_t uid_size;
    std::uint32_t arrival;

    std::string_view uid() const { return {object + object_size, uid_size}; }
  };
  static bool before(const Listed& left, const Listed& right);

  std::pmr::monotonic_buffer_resource objects_;
  std::vector<Listed> persons_;
  std::string scratch_;  // the object being written
};

}  // namespace rollcall
