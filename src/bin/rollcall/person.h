// One listed person and the document of all of them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// An array of objects with the keys in field order.
nlohmann::ordered_json person_document(std::vector<Person>&& persons);

}  // namespace rollcall
