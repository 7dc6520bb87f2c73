// One listed person and the document of all of them.
#pragma once

#include <string>
#include <vector>

namespace rollcall {

struct Person {
  std::string dn;
  std::string display_name;
  std::string uid;
  std::vector<std::string> emails;
  std::vector<std::string> organizations;
};

// By uid, comparing bytes; persons with equal uids keep their order.
void sort_by_uid(std::vector<Person>& persons);

// The JSON array of objects with the keys in field order, written straight into the text: a
// tree of a hundred thousand persons would cost more than all the rest of the listing.
std::string person_document(const std::vector<Person>& persons);

}  // namespace rollcall
