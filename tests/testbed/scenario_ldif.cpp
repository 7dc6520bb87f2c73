/*
 * Produces LDIF by plain string work, without parsing or escaping: a suffix is put into a
 * template, or the first entries of a database are written with parents before children.
 */
#include "testbed/scenario_ldif.h"

#include "testbed/failure.h"

namespace testbed::detail {

std::string substitute_base(std::string_view ldif, std::string_view suffix) {
  std::string result;
  result.reserve(ldif.size());
  std::size_t start = 0;
  for (std::size_t found = ldif.find(kBasePlaceholder); found != std::string_view::npos;
       found = ldif.find(kBasePlaceholder, start)) {
    result.append(ldif.substr(start, found - start)).append(suffix);
    // The search resumes behind the placeholder in the source text, so a "{base}" inside the
    // suffix is not expanded again.
    start = found + kBasePlaceholder.size();
  }
  result.append(ldif.substr(start));
  return result;
}

std::string reader_skeleton(std::string_view suffix) {
  const std::string text(suffix);
  const std::size_t equals = text.find('=');
  const std::size_t comma = text.find(',');
  const std::string type = text.substr(0, equals);
  // For "dc=example,dc=org" `equals` is 2 and `comma` is 10, which leaves 7 characters, "example".
  // Without a comma, npos takes the rest.
  const std::string value = text.substr(equals + 1, comma == std::string::npos ? comma : comma - equals - 1);
  std::string top = "dn: " + text + "\n";
  // The comparison is case-sensitive, so a suffix starting with "DC=" ends in the Failure below.
  if (type == "dc") {
    top += "objectClass: dcObject\nobjectClass: organization\ndc: " + value + "\no: " + value + "\n";
  } else if (type == "o") {
    top += "objectClass: organization\no: " + value + "\n";
  } else if (type == "ou") {
    top += "objectClass: organizationalUnit\nou: " + value + "\n";
  } else {
    throw Failure("cannot make a suffix entry for " + text + ": its first component is not dc, o or ou");
  }
  return top +
         "\n"
         "dn: ou=people," + text + "\n"
         "objectClass: organizationalUnit\n"
         "ou: people\n"
         "\n"
         "dn: uid=reader,ou=people," + text + "\n"
         "objectClass: inetOrgPerson\n"
         "uid: reader\n"
         "cn: Reader\n"
         "sn: Reader\n"
         "displayName: Reader\n"
         "\n";
}

}  // namespace testbed::detail
