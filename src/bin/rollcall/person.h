// One listed person, and the listing that turns persons into the document.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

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
// writing itself. The objects live in one arena, let go of all at once.
class PersonListing {
 public:
  void add(const Person& person);

  // The JSON array of the objects sorted by uid, comparing bytes; persons with equal uids keep
  // the order in which they were added.
  std::string sorted_document();

 private:
  struct Listed {
    std::string uid;  // a copy beside the object, so that sorting reads only this list
    std::string_view object;
  };

  std::pmr::monotonic_buffer_resource objects_;
  std::vector<Listed> persons_;
  std::size_t objects_size_ = 0;
  std::string scratch_;  // the object being written
};

}  // namespace rollcall
