#include "rollcall/person.h"

#include <algorithm>
#include <string_view>

#include "directory/json_text.h"

namespace rollcall {

void sort_by_uid(std::vector<Person>& persons) {
  // std::string compares as unsigned bytes: no locale, no case folding.
  std::ranges::stable_sort(persons, {}, &Person::uid);
}

namespace {

// The document's size when no value needs escaping, as nearly always: reserved at once, the text
// is not copied over again and again while it grows to tens of megabytes.
std::size_t unescaped_size(const std::vector<Person>& persons) {
  constexpr std::size_t keys_and_punctuation = std::string_view(
      R"({"dn":"","display_name":"","uid":"","emails":[],"organizations":[]},)").size();
  std::size_t size = 2;
  for (const Person& person : persons) {
    size += keys_and_punctuation + person.dn.size() + person.display_name.size() + person.uid.size();
    for (const auto* list : {&person.emails, &person.organizations}) {
      for (const std::string& value : *list) {
        size += value.size() + 3;  // quotes and comma
      }
    }
  }
  return size;
}

}  // namespace

std::string person_document(const std::vector<Person>& persons) {
  std::string document;
  document.reserve(unescaped_size(persons));
  document += '[';
  for (const Person& person : persons) {
    if (&person != &persons.front()) {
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
