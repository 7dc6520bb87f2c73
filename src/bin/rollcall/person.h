// One listed person and the document of all of them.
#pragma once

#include <memory_resource>
#include <string>
#include <vector>

namespace rollcall {

// The texts of a listing of a hundred thousand persons live in one arena of the listing, made
// as the entries arrive: each person's texts lie together, and the listing lets go of them all
// at once instead of one by one.
struct Person {
  std::pmr::string dn;
  std::pmr::string display_name;
  std::pmr::string uid;
  std::pmr::vector<std::pmr::string> emails;
  std::pmr::vector<std::pmr::string> organizations;
};

// The persons by uid, comparing bytes; persons with equal uids keep their order.
std::vector<const Person*> sorted_by_uid(const std::vector<Person>& persons);

// The JSON array of objects with the keys in field order, written straight into the text: a
// tree of a hundred thousand persons would cost more than all the rest of the listing.
std::string person_document(const std::vector<const Person*>& persons);

}  // namespace rollcall
