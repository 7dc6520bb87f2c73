#include "rollcall/person.h"

#include <algorithm>
#include <string_view>

#include "directory/json_text.h"

namespace rollcall {

std::vector<const Person*> sorted_by_uid(const std::vector<Person>& persons) {
  std::vector<const Person*> order;
  order.reserve(persons.size());
  for (const Person& person : persons) {
    order.push_back(&person);
  }
  // Strings compare as unsigned bytes: no locale, no case folding.
  std::ranges::stable_sort(order, {}, [](const Person* person) -> const std::pmr::string& { return person->uid; });
  return order;
}

namespace {

// The document's size when no value needs escaping, as nearly always: reserved at once, the text
// is not copied over again and again while it grows to tens of megabytes.
std::size_t unescaped_size(const std::vector<const Person*>& persons) {
  constexpr std::size_t keys_and_punctuation = std::string_view(
      R"({"dn":"","display_name":"","uid":"","emails":[],"organizations":[]},)").size();
  std::size_t size = 2;
  for (const Person* person : persons) {
    size += keys_and_punctuation + person->dn.size() + person->display_name.size() + person->uid.size();
    for (const auto* list : {&person->emails, &person->organizations}) {
      for (const auto& value : *list) {
        size += value.size() + 3;  // quotes and comma
      }
    }
  }
  return size;
}

}  // namespace

std::string person_document(const std::vector<const Person*>& persons) {
  std::string document;
  document.reserve(unescaped_size(persons));
  document += '[';
  for (const Person* listed : persons) {
    const Person& person = *listed;
    if (listed != persons.front()) {
      document += ',';
    }
    document += R"({"dn":)";
    directory::append_json_string(document, person.dn);
    document += R"(,"display_name":)";
    directory::append_json_string(document, person.display_name);
    document += R"(,"uid":)";
    directory::append_json_string(document, person.uid);
    document += R"(,"emails":)";
    directory::append_json_strings(document, person.emails);
    document += R"(,"organizations":)";
    directory::append_json_strings(document, person.organizations);
    document += '}';
  }
  document += ']';
  return document;
}

}  // namespace rollcall
