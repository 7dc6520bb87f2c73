#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/tls/subject_key.h"
#include "directory/tls/subject_key_parts.h"

namespace directory {
namespace {

constexpr std::string_view certificate_begin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view certificate_end = "-----END CERTIFICATE-----";
constexpr std::string_view x509_certificate_begin = "-----BEGIN X509 CERTIFICATE-----";
constexpr std::string_view x509_certificate_end = "-----END X509 CERTIFICATE-----";

constexpr std::uint8_t sequence_tag = 0x30;
constexpr std::uint8_t set_tag = 0x31;
constexpr std::uint8_t integer_tag = 0x02;
constexpr std::uint8_t object_identifier_tag = 0x06;
constexpr std::uint8_t explicit_version_tag = 0xA0;

constexpr std::array<std::int8_t, 256> base64_values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

// Strict base64: whole groups of four, padding only in the last group.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  const auto value = [&text](std::size_t at) { return base64_values[static_cast<unsigned char>(text[at])]; };
  std::size_t out = 0;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::int8_t a = value(at);
    const std::int8_t b = value(at + 1);
    const std::int8_t c = last && padding == 2 ? 0 : value(at + 2);
    const std::int8_t d = last && padding >= 1 ? 0 : value(at + 3);
    if ((a | b | c | d) < 0) {
      return std::nullopt;
    }
    const auto group = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                       (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    bytes[out++] = static_cast<char>((group >> 16) & 0xFF);
    bytes[out++] = static_cast<char>((group >> 8) & 0xFF);
    bytes[out++] = static_cast<char>(group & 0xFF);
  }
  bytes.resize(out - padding);
  return bytes;
}

// One DER element with a one-octet tag and a definite length, taken off the front of `input`.
struct Element {
  std::uint8_t tag = 0;
  std::string_view content;
};

std::optional<Element> take_element(std::string_view& input) {
  if (input.size() < 2) {
    return std::nullopt;
  }
  const auto tag = static_cast<std::uint8_t>(input[0]);
  if ((tag & 0x1F) == 0x1F) {
    return std::nullopt;
  }
  auto first = static_cast<std::uint8_t>(input[1]);
  std::size_t at = 2;
  std::size_t length = first;
  if (first >= 0x80) {
    const std::size_t octets = first & 0x7F;
    if (octets == 0 || octets > 4 || input.size() < 2 + octets) {
      return std::nullopt;
    }
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) {
      length = (length << 8) | static_cast<std::uint8_t>(input[at++]);
    }
  }
  if (length > input.size() - at) {
    return std::nullopt;
  }
  Element element{tag, input.substr(at, length)};
  input.remove_prefix(at + length);
  return element;
}

std::optional<std::string_view> take_content(std::string_view& input, std::uint8_t tag) {
  auto element = take_element(input);
  if (!element || element->tag != tag) {
    return std::nullopt;
  }
  return element->content;
}

// The subject of a certificate: Certificate, then TBSCertificate up to its sixth field.
std::optional<std::string_view> subject_of(std::string_view der) {
  auto certificate = take_content(der, sequence_tag);
  if (!certificate) {
    return std::nullopt;
  }
  auto fields = take_content(*certificate, sequence_tag);
  if (!fields) {
    return std::nullopt;
  }
  if (!fields->empty() && static_cast<std::uint8_t>(fields->front()) == explicit_version_tag &&
      !take_element(*fields)) {
    return std::nullopt;
  }
  // serialNumber, signature, issuer, validity
  for (const std::uint8_t tag : {integer_tag, sequence_tag, sequence_tag, sequence_tag}) {
    if (!take_content(*fields, tag)) {
      return std::nullopt;
    }
  }
  return take_content(*fields, sequence_tag);
}

std::optional<std::string> key_of_encoded_name(std::string_view name) {
  std::vector<std::string> attributes;
  while (!name.empty()) {
    auto set = take_content(name, set_tag);
    if (!set) {
      return std::nullopt;
    }
    while (!set->empty()) {
      auto pair = take_content(*set, sequence_tag);
      if (!pair) {
        return std::nullopt;
      }
      auto type = take_content(*pair, object_identifier_tag);
      auto value = take_element(*pair);
      // Only universal primitive strings: a constructed or tagged value is left to OpenSSL.
      if (!type || type->empty() || !value || (value->tag & 0xE0) != 0 || !pair->empty()) {
        return std::nullopt;
      }
      auto key = attribute_key(*type, value->tag, value->content);
      if (!key) {
        return std::nullopt;
      }
      attributes.push_back(std::move(*key));
    }
  }
  return name_key(std::move(attributes));
}

std::optional<std::string> key_of_block(std::string_view base64) {
  const auto der = decode_base64(base64);
  if (!der) {
    return std::nullopt;
  }
  const auto subject = subject_of(*der);
  if (!subject) {
    return std::nullopt;
  }
  return key_of_encoded_name(*subject);
}

}  // namespace

std::optional<std::vector<std::string>> scan_certificate_subject_keys(std::string_view pem) {
  std::vector<std::string> keys;
  std::string body;
  std::string_view end_line;  // empty outside a block
  while (!pem.empty()) {
    const std::size_t line_end = pem.find('\n');
    std::string_view line = pem.substr(0, line_end);
    pem.remove_prefix(line_end == std::string_view::npos ? pem.size() : line_end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (end_line.empty()) {
      if (line == certificate_begin) {
        end_line = certificate_end;
      } else if (line == x509_certificate_begin) {
        end_line = x509_certificate_end;
      } else if (line.find("-----") != std::string_view::npos) {
        return std::nullopt;
      }
      body.clear();
    } else if (line == end_line) {
      auto key = key_of_block(body);
      if (!key) {
        return std::nullopt;
      }
      keys.push_back(std::move(*key));
      end_line = {};
    } else if (!line.empty()) {
      // Anything but base64 fails the decoding at the block's end.
      body += line;
    } else {
      return std::nullopt;
    }
  }
  if (!end_line.empty() || keys.empty()) {
    return std::nullopt;
  }
  return keys;
}

}  // namespace directory
