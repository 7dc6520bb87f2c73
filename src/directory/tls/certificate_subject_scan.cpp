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

// A certificate is read from the start of its encoding only: an element may then end beyond
// what was decoded, and `cut` takes what there is of it.
enum class Ends { Within, MayBeCut };

std::optional<Element> take_element(std::string_view& input, Ends ends = Ends::Within) {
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
    if (ends == Ends::Within) {
      return std::nullopt;
    }
    length = input.size() - at;
  }
  Element element{tag, input.substr(at, length)};
  input.remove_prefix(at + length);
  return element;
}

std::optional<std::string_view> take_content(std::string_view& input, std::uint8_t tag, Ends ends = Ends::Within) {
  auto element = take_element(input, ends);
  if (!element || element->tag != tag) {
    return std::nullopt;
  }
  return element->content;
}

// The subject of a certificate: Certificate, then TBSCertificate up to its sixth field. Only the
// two may end beyond a cut encoding.
std::optional<std::string_view> subject_of(std::string_view der, Ends ends) {
  auto certificate = take_content(der, sequence_tag, ends);
  if (!certificate) {
    return std::nullopt;
  }
  auto fields = take_content(*certificate, sequence_tag, ends);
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

// Enough base64 for the subject of nearly every certificate (768 octets); the rest of a
// certificate is decoded only where the subject reaches beyond.
constexpr std::size_t leading_base64 = 1024;

std::optional<std::string> key_of_base64(std::string_view base64, Ends ends) {
  const auto der = decode_base64(base64);
  if (!der) {
    return std::nullopt;
  }
  const auto subject = subject_of(*der, ends);
  if (!subject) {
    return std::nullopt;
  }
  return key_of_encoded_name(*subject);
}

// The next line of `text`, taken off it, without its line end (a line feed, or a carriage return
// and a line feed).
std::string_view take_line(std::string_view& text) {
  const std::size_t line_end = text.find('\n');
  std::string_view line = text.substr(0, line_end);
  text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// The base64 of a block's lines up to its end line, which `text` then starts after; at most
// `limit` characters of it. Nothing for an empty line or a block without its end line.
std::optional<std::string> block_base64(std::string_view& text, std::string_view end_line, std::size_t limit) {
  std::string base64;
  while (!text.empty()) {
    const std::string_view line = take_line(text);
    if (line == end_line) {
      return base64;
    }
    if (line.empty()) {
      return std::nullopt;
    }
    // Anything but base64 fails the decoding.
    if (base64.size() < limit) {
      base64 += line.substr(0, limit - base64.size());
    }
  }
  return std::nullopt;
}

std::optional<std::string> key_of_block(std::string_view& text, std::string_view end_line) {
  const std::string_view block = text;
  auto leading = block_base64(text, end_line, leading_base64);
  if (!leading) {
    return std::nullopt;
  }
  if (leading->size() == leading_base64) {
    if (auto key = key_of_base64(*leading, Ends::MayBeCut)) {
      return key;
    }
  }
  std::string_view again = block;
  const auto whole = block_base64(again, end_line, std::string::npos);
  return whole ? key_of_base64(*whole, Ends::Within) : std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> scan_certificate_subject_keys(std::string_view pem) {
  std::vector<std::string> keys;
  while (!pem.empty()) {
    const std::string_view line = take_line(pem);
    std::string_view end_line;
    if (line == certificate_begin) {
      end_line = certificate_end;
    } else if (line == x509_certificate_begin) {
      end_line = x509_certificate_end;
    } else if (line.find("-----") != std::string_view::npos) {
      return std::nullopt;
    } else {
      continue;
    }
    auto key = key_of_block(pem, end_line);
    if (!key) {
      return std::nullopt;
    }
    keys.push_back(std::move(*key));
  }
  if (keys.empty()) {
    return std::nullopt;
  }
  return keys;
}

}  // namespace directory
