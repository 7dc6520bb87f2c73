// The basic URL parser of the WHATWG URL Standard, for absolute URLs (there is never a base),
// run over the UTF-8 bytes of the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "directory/ldap/url/failure_messages.h"
#include "directory/ldap/url/host.h"
#include "directory/ldap/url/percent_encoding.h"
#include "directory/ldap/url/url.h"
#include "directory/support/ascii_case.h"

namespace directory::ldap {
namespace {

using namespace url_parsing;

// Outside 0 to 255, the values `at` gives for bytes, so no input byte can be mistaken for the end.
constexpr int end_of_text = -1;

// The longest text taken; anything longer is refused before it is read.
constexpr std::uint64_t longest_input = std::uint64_t{1} << 32;

bool is_ascii_alpha(int character) { return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z'); }
bool is_ascii_digit(int character) { return character >= '0' && character <= '9'; }

bool is_c0_control_or_space(char character) { return static_cast<unsigned char>(character) <= 0x20; }
bool is_tab_or_newline(char character) { return character == '\t' || character == '\n' || character == '\r'; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

// "file" is named separately because it has no default port. For special schemes '\' counts as a
// slash and hosts are parsed as domains or IPv4 addresses.
bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

bool is_single_dot_segment(std::string_view segment) {
  // Segments are compared without being decoded, so the escaped dot has to be listed as well.
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") || equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) { return is_windows_drive_letter(text) && text[1] == ':'; }

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string prepared_input(std::string_view text) {
  const auto first = std::ranges::find_if_not(text, is_c0_control_or_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_c0_control_or_space).base();
  std::string input;
  if (first < last) {
    std::copy_if(first, last, std::back_inserter(input), [](char character) { return !is_tab_or_newline(character); });
  }
  return input;
}

// Parsing moves through these in the order declared, skipping some, and does not come back to a
// state it has left. `pointer_` moves back only along with a change of state, which is why the
// loop in `run` ends.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  PathOrAuthority,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

using Step = std::expected<void, std::string_view>;

// A state machine in which `run` feeds one byte at a time to the method for `state_`. The methods
// collect text in `buffer_`, store finished components in `url_` and choose the next state; a
// `Step` holding an error ends the parse. A state that is done with `buffer_` clears it, since the
// next one appends to it; `file_host` alone hands its text on. `run` moves the result out, so an
// instance serves one call.
class BasicUrlParser {
 public:
  explicit BasicUrlParser(std::string input) : input_(std::move(input)) {}

  std::expected<Url, std::string> run() {
    // Each state reads the byte at `pointer_`; a state steps back to have the next state read
    // the same byte again.
    for (;; ++pointer_) {
      if (const auto step = run_state(current()); !step) {
        return std::unexpected(std::string(step.error()));
      }
      // Tested after the state has run, so that states see `end_of_text` and can finish their
      // component. One that steps back from the end keeps the loop going, and its successor sees
      // the end too.
      if (pointer_ == static_cast<std::ptrdiff_t>(input_.size())) {
        break;
      }
    }
    url_.path = has_opaque_path_ ? std::move(opaque_path_) : serialized_path();
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t position) const {
    return position >= 0 && position < static_cast<std::ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(position)])
               : end_of_text;
  }
  int current() const { return at(pointer_); }
  bool remaining_starts_with(char character) const { return at(pointer_ + 1) == character; }
  void step_back() { --pointer_; }

  Step run_state(int c) {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start(c);
      case State::Scheme:
        return scheme(c);
      case State::SpecialAuthoritySlashes:
        special_authority_slashes(c);
        return {};
      case State::PathOrAuthority:
        path_or_authority(c);
        return {};
      case State::SpecialAuthorityIgnoreSlashes:
        special_authority_ignore_slashes(c);
        return {};
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        return port(c);
      case State::File:
        file(c);
        return {};
      case State::FileSlash:
        file_slash(c);
        return {};
      case State::FileHost:
        return file_host(c);
      case State::PathStart:
        path_start(c);
        return {};
      case State::Path:
        path(c);
        return {};
      case State::OpaquePath:
        opaque_path(c);
        return {};
      case State::Query:
        query(c);
        return {};
      case State::Fragment:
        fragment(c);
        return {};
    }
    return {};
  }

  // Without a base URL, text that does not begin with a scheme cannot be resolved.
  Step scheme_start(int c) {
    if (!is_ascii_alpha(c)) {
      return std::unexpected(relative_url_without_a_base);
    }
    buffer_ += ascii_lower(static_cast<char>(c));
    state_ = State::Scheme;
    return {};
  }

  Step scheme(int c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii_lower(static_cast<char>(c));
      return {};
    }
    // The end of the text lands here as well, so "abc" without a colon fails.
    if (c != ':') {
      return std::unexpected(relative_url_without_a_base);
    }
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    special_ = is_special_scheme(url_.scheme);
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special_) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::PathOrAuthority;
      // `pointer_` is on the ':'. This moves it to the '/' just seen, and the loop's increment to
      // the character behind it.
      ++pointer_;
    } else {
      // No '/' follows the colon, as in "ldap:foo": there is no host, and the text up to '?' or
      // '#' is kept as one piece.
      has_opaque_path_ = true;
      state_ = State::OpaquePath;
    }
    return {};
  }

  void special_authority_slashes(int c) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && remaining_starts_with('/')) {
      ++pointer_;
    } else {
      step_back();
    }
  }

  // One '/' has been read already. A second one opens an authority; otherwise it began the path,
  // and "ldap:/a" has the path "/a" and no host.
  void path_or_authority(int c) {
    if (c == '/') {
      state_ = State::Authority;
    } else {
      state_ = State::Path;
      step_back();
    }
  }

  void special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::Authority;
      step_back();
    }
  }

  // For other schemes a '\' does not end the authority; it is collected into the host, where
  // `parse_host` refuses it.
  bool ends_authority(int c) const {
    return c == end_of_text || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }

  // Collects up to the end of the authority; each "@" turns what came before it into userinfo,
  // so that the last "@" separates userinfo from host.
  Step authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) {
        // The previous "@" was part of the userinfo after all and is put back escaped: "a@b@h"
        // gives the username "a%40b".
        buffer_.insert(0, "%40");
      }
      at_sign_seen_ = true;
      for (const char character : buffer_) {
        // The first ':' separates username from password and is dropped; later ones go into the
        // password as "%3A".
        if (character == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username, std::string_view(&character, 1),
                               PercentEncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) {
        return std::unexpected(empty_host);
      }
      // The buffered text is host and port, which were only scanned for "@" so far. Going back by
      // its length plus one lets the loop's increment land on its first byte: with "h:1" buffered,
      // `pointer_` moves back by 4.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  // Must run while `buffer_` holds the complete host, and leaves it empty for the port or path
  // that follows.
  Step take_host() {
    auto parsed = parse_host(buffer_, !special_);
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    url_.host = std::move(*parsed);
    buffer_.clear();
    return {};
  }

  Step host(int c) {
    // Inside brackets a ':' belongs to the IPv6 address; in "[::1]:389" only the one after ']'
    // starts the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) {
        return std::unexpected(empty_host);
      }
      state_ = State::Port;
      return take_host();
    }
    if (ends_authority(c)) {
      step_back();
      if (special_ && buffer_.empty()) {
        return std::unexpected(empty_host);
      }
      state_ = State::PathStart;
      return take_host();
    }
    if (c == '[') {
      inside_brackets_ = true;
    } else if (c == ']') {
      inside_brackets_ = false;
    }
    buffer_ += static_cast<char>(c);
    return {};
  }

  Step port(int c) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
      return {};
    }
    if (!ends_authority(c)) {
      return std::unexpected(invalid_port_number);
    }
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (const char digit : buffer_) {
        // The cap stops long digit strings from overflowing, yet still lies above the limit tested
        // below. Leading zeros do no harm: "00389" is 389.
        value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(digit - '0'), 65536);
      }
      if (value > 65535) {
        return std::unexpected(invalid_port_number);
      }
      const auto number = static_cast<std::uint16_t>(value);
      // A scheme without a default compares unequal to every number, so its port is kept.
      url_.port = number == default_port(url_.scheme) ? std::nullopt : std::optional(number);
      buffer_.clear();
    }
    state_ = State::PathStart;
    step_back();
    return {};
  }

  void file(int c) {
    // Set before looking further, so that "file:/a" and drive letters, which bypass `take_host`,
    // have an empty host and not an absent one.
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
    } else {
      state_ = State::Path;
      step_back();
    }
  }

  void file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
    } else {
      state_ = State::Path;
      step_back();
    }
  }

  Step file_host(int c) {
    if (c != end_of_text && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return {};
    }
    step_back();
    // "file://C:/" names a drive, not a host: the path state takes the buffer as it is.
    if (is_windows_drive_letter(buffer_)) {
      state_ = State::Path;
      return {};
    }
    state_ = State::PathStart;
    if (buffer_.empty()) {
      url_.host = "";
      return {};
    }
    if (const auto step = take_host(); !step) {
      return step;
    }
    if (url_.host == "localhost") {
      url_.host = "";
    }
    return {};
  }

  void path_start(int c) {
    if (special_) {
      state_ = State::Path;
      if (c != '/' && c != '\\') {
        step_back();
      }
    } else if (c == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    } else if (c != end_of_text) {
      state_ = State::Path;
      if (c != '/') {
        step_back();
      }
    }
  }

  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_.front())) {
      return;
    }
    if (!path_.empty()) {
      path_.pop_back();
    }
  }

  void path(int c) {
    const bool slash = c == '/' || (special_ && c == '\\');
    if (c != end_of_text && !slash && c != '?' && c != '#') {
      const auto character = static_cast<char>(c);
      // The segment is encoded as it is collected, so the tests below see encoded text. '%' and
      // '|' are not in the path set, which is why "%2e" and "C|" can still be recognised.
      append_percent_encoded(buffer_, std::string_view(&character, 1), PercentEncodeSet::Path);
      return;
    }
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash) {
        // A dot segment at the end leaves an empty segment, which produces the closing slash:
        // "/a/b/.." becomes "/a/". Before a slash nothing is added, so "/a/../b" becomes "/b".
        path_.emplace_back();
      }
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash) {
        path_.emplace_back();
      }
    } else {
      if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      path_.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') {
      // `query` dereferences this optional, so it must hold a value before the state changes. It
      // also makes a bare "?" an empty query instead of an absent one; the fragment below works
      // the same way.
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    }
  }

  void opaque_path(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    } else if (c != end_of_text) {
      // There are no segments here, so slashes and dots stay as written: "ldap:a/../b" keeps
      // "a/../b".
      const auto character = static_cast<char>(c);
      append_percent_encoded(opaque_path_, std::string_view(&character, 1), PercentEncodeSet::C0Control);
    }
  }

  void query(int c) {
    if (c != '#' && c != end_of_text) {
      buffer_ += static_cast<char>(c);
      return;
    }
    // The set depends on the scheme: "'" is escaped in an http query but stays as it is in an ldap
    // one.
    append_percent_encoded(*url_.query, buffer_, special_ ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
    buffer_.clear();
    if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    }
  }

  void fragment(int c) {
    if (c != end_of_text) {
      const auto character = static_cast<char>(c);
      append_percent_encoded(*url_.fragment, std::string_view(&character, 1), PercentEncodeSet::Fragment);
    }
  }

  // The slash goes before each segment, so no segments give "" and a single empty one gives "/".
  std::string serialized_path() const {
    std::string serialized;
    for (const auto& segment : path_) {
      serialized += '/';
      serialized += segment;
    }
    return serialized;
  }

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Decides whether `opaque_path_` or the segments in `path_` become the URL's path.
  bool has_opaque_path_ = false;
  std::string opaque_path_;
  std::vector<std::string> path_;
  Url url_;
};

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  // Measured before the cleaning, so whitespace that would be stripped counts towards the limit.
  if (static_cast<std::uint64_t>(text.size()) > longest_input) {
    return std::unexpected(std::string(url_too_long));
  }
  return BasicUrlParser(prepared_input(text)).run();
}

}  // namespace directory::ldap
