#include "rollcall/person.h"

#include <algorithm>
#include <cstring>

#include "directory/support/json_text.h"

namespace rollcall {

void PersonListing::add(const Person& person) {
  scratch_.clear();
  scratch_ += R"({"dn":)";
  directory::append_json_string(scratch_, person.dn);
  scratch_ += R"(,"display_name":)";
  directory::append_json_string(scratch_, person.display_name);
  scratch_ += R"(,"uid":)";
  directory::append_json_string(scratch_, person.uid);
  scratch_ += R"(,"emails":)";
  directory::append_json_strings(scratch_, person.emails);
  scratch_ += R"(,"organizations":)";
  directory::append_json_strings(scratch_, person.organizations);
  scratch_ += '}';
  auto* stored = static_cast<char*>(objects_.allocate(scratch_.size(), 1));
  std::memcpy(stored, scratch_.data(), scratch_.size());
  persons_.push_back({person.uid, {stored, scratch_.size()}});
  objects_size_ += scratch_.size();
}

std::string PersonListing::sorted_document() {
  // std::string compares as unsigned bytes: no locale, no case folding.
  std::ranges::stable_sort(persons_, {}, &Listed::uid);
  std::string document;
  document.reserve(objects_size_ + persons_.size() + 2);
  document += '[';
  for (const Listed& person : persons_) {
    if (&person != &persons_.front()) {
      document += ',';
    }
    document += person.object;
  }
  document += ']';
  return document;
}

}  // namespace rollcall
