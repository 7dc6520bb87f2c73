#include "directory/tls/subject_key.h"

#include <algorithm>
#include <cstdint>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "directory/tls/subject_key_parts.h"

namespace directory {
namespace {

// The width of one character of a string type OpenSSL converts to UTF-8 before comparing, or 0
// for a type it compares as it is, or nothing for a type the key does not cover.
std::optional<std::size_t> character_width(int tag) {
  switch (tag) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING:
      return 1;
    case V_ASN1_BMPSTRING:
      return 2;
    case V_ASN1_UNIVERSALSTRING:
      return 4;
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_GENERALSTRING:
      return 0;
    default:
      return std::nullopt;
  }
}

bool is_ascii_alphanumeric(std::uint32_t code) {
  return (code >= '0' && code <= '9') || (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
}

void append_sized(std::string& out, std::string_view part) {
  const auto size = static_cast<std::uint32_t>(part.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((size >> shift) & 0xFF);
  }
  out += part;
}

}  // namespace

std::optional<std::string> attribute_key(std::string_view type, int tag, std::string_view value) {
  const std::optional<std::size_t> width = character_width(tag);
  if (!width) {
    return std::nullopt;
  }
  std::string key;
  append_sized(key, type);
  if (*width == 0) {
    key += 'R';
    key += static_cast<char>(tag);
    key += value;
    return key;
  }
  if (value.size() % *width != 0) {
    return std::nullopt;
  }
  // Only ASCII characters keep their code in every encoding, and only ASCII letters change
  // case in OpenSSL's canonical form; every other character is left out of the key.
  key += 'C';
  for (std::size_t at = 0; at < value.size(); at += *width) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < *width; ++i) {
      code = (code << 8) | static_cast<unsigned char>(value[at + i]);
    }
    if (is_ascii_alphanumeric(code)) {
      key += static_cast<char>(code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code);
    }
  }
  return key;
}

std::string name_key(std::vector<std::string> attribute_keys) {
  std::ranges::sort(attribute_keys);
  std::string key;
  for (const std::string& attribute : attribute_keys) {
    append_sized(key, attribute);
  }
  return key;
}

std::optional<std::string> subject_key(const X509_NAME* name) {
  std::vector<std::string> attributes;
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* type = X509_NAME_ENTRY_get_object(entry);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (type == nullptr || value == nullptr || OBJ_length(type) == 0) {
      return std::nullopt;
    }
    auto key = attribute_key(
        {reinterpret_cast<const char*>(OBJ_get0_data(type)), OBJ_length(type)}, ASN1_STRING_type(value),
        {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), static_cast<std::size_t>(ASN1_STRING_length(value))});
    if (!key) {
      return std::nullopt;
    }
    attributes.push_back(std::move(*key));
  }
  return name_key(std::move(attributes));
}

}  // namespace directory
