/*
 * Converts the domain of a URL to its ASCII form, or gives nullopt when UTS #46 processing refuses
 * it. Plain ASCII domains are lower-cased on the spot, and the rest go through one ICU processor
 * shared by all calls. If ICU cannot supply that processor, only the domains that need it fail.
 */
#include "directory/ldap/url/domain_to_ascii.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <unicode/uidna.h>

#include "directory/support/ascii_case.h"

namespace directory::ldap::url_parsing {
namespace {

// ICU reports these, but URL hosts do not check hyphen placement or DNS lengths.
constexpr std::uint32_t tolerated_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU's processor is immutable once made and may be shared between threads.
const UIDNA* host_processor() {
  // Made on first use, once even when threads race for it. A failure is kept too: later calls get
  // the same null without another try.
  static const UIDNA* const processor = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return processor;
}

// An ASCII domain with no "xn--" label comes out of UTS #46 processing merely lower-cased.
bool needs_no_processing(std::string_view domain) {
  // The cast matters where char is signed, as bytes from 0x80 up would be negative and pass the
  // test.
  if (!std::ranges::all_of(domain, [](char character) { return static_cast<unsigned char>(character) < 0x80; })) {
    return false;
  }
  // For "a.XN--b" the labels are "a" from 0 and "XN--b" from 2, which returns false. The "<=" lets
  // an empty last label, as in "a.", be visited before the loop ends.
  for (std::size_t start = 0; start <= domain.size();) {
    const auto dot = std::min(domain.find('.', start), domain.size());
    const auto label = domain.substr(start, dot - start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return false;
    }
    start = dot + 1;
  }
  return true;
}

std::optional<std::string> process(const UIDNA* processor, std::string_view domain) {
  // ICU counts in 32-bit signed integers.
  constexpr auto int32_max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (domain.size() > int32_max) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int32_t>(domain.size());
  // The 16 spare bytes are a first guess at the growth from encoding; a longer result takes the
  // second call.
  std::string ascii(std::min(domain.size() + 16, int32_max), '\0');
  UIDNAInfo info{};
  info.size = static_cast<std::int16_t>(sizeof info);
  UErrorCode status = U_ZERO_ERROR;
  auto written = uidna_nameToASCII_UTF8(processor, domain.data(), length, ascii.data(),
                                        static_cast<std::int32_t>(ascii.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the length it needs, so the retry fits. An exact fit leaves no room
    // for a terminator, which is a warning and not a failure.
    ascii.resize(static_cast<std::size_t>(written));
    info = {};
    info.size = static_cast<std::int16_t>(sizeof info);
    status = U_ZERO_ERROR;
    written = uidna_nameToASCII_UTF8(processor, domain.data(), length, ascii.data(),
                                     static_cast<std::int32_t>(ascii.size()), &info, &status);
  }
  // ICU reports a bad name in info.errors while status still says success, so both have to be
  // checked.
  if (U_FAILURE(status) || (info.errors & ~tolerated_errors) != 0) {
    return std::nullopt;
  }
  ascii.resize(static_cast<std::size_t>(written));
  return ascii;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (needs_no_processing(domain)) {
    std::string lowered(domain);
    std::ranges::transform(lowered, lowered.begin(), ascii_lower);
    return lowered;
  }
  const auto* processor = host_processor();
  if (processor == nullptr) {
    return std::nullopt;
  }
  return process(processor, domain);
}

}  // namespace directory::ldap::url_parsing
