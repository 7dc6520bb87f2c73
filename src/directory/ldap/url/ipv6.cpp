/*
 * Turns the text of an IPv6 address into eight 16-bit pieces and back. The parser fills pieces
 * from the front, remembers where "::" stood, and moves the pieces read after it to the end once
 * the text is used up. The serializer first looks for the run of zeros to shorten and then prints
 * the pieces around it, so different spellings of one address give the same text.
 */
#include "directory/ldap/url/ipv6.h"

#include <optional>

#include <fmt/format.h>

#include "directory/ldap/url/failure_messages.h"

namespace directory::ldap::url_parsing {
namespace {

constexpr int end_of_text = -1;

std::optional<unsigned> hex_digit_value(int character) {
  if (character >= '0' && character <= '9') {
    return static_cast<unsigned>(character - '0');
  }
  if (character >= 'a' && character <= 'f') {
    return static_cast<unsigned>(character - 'a') + 10;
  }
  if (character >= 'A' && character <= 'F') {
    return static_cast<unsigned>(character - 'A') + 10;
  }
  return std::nullopt;
}

bool is_digit(int character) { return character >= '0' && character <= '9'; }

// Holds the progress of a single parse: `run` advances `position_` and `piece_index_` and fills
// `address_`, so an instance serves one call. `text_` is a view whose characters must outlive the
// parser.
class Ipv6Parser {
 public:
  explicit Ipv6Parser(std::string_view text) : text_(text) {}

  std::expected<Ipv6Address, std::string_view> run() {
    const auto failure = std::unexpected(invalid_ipv6_address);
    if (current() == ':') {
      if (next() != ':') {
        return failure;
      }
      position_ += 2;
      // The compression takes up a piece that stays zero, so "::" stands for at least one zero
      // piece and can follow seven written ones but not eight.
      compress_ = ++piece_index_;
    }
    while (current() != end_of_text) {
      if (piece_index_ == 8) {
        return failure;
      }
      // The ':' that separates two pieces is consumed with the first of them, so one found here is
      // the second half of "::". Two compressions would leave their lengths undecided, hence the
      // failure.
      if (current() == ':') {
        if (compress_) {
          return failure;
        }
        ++position_;
        compress_ = ++piece_index_;
        continue;
      }
      unsigned value = 0;
      std::size_t length = 0;
      // A fifth hex digit is left unread and then fails below, being neither ':' nor the end.
      while (length < 4 && hex_digit_value(current())) {
        value = value * 0x10 + *hex_digit_value(current());
        ++position_;
        ++length;
      }
      if (current() == '.') {
        if (length == 0) {
          return failure;
        }
        position_ -= length;
        if (!read_embedded_ipv4()) {
          return failure;
        }
        break;
      }
      if (current() == ':') {
        ++position_;
        // Refuses "1:", while "1::" passes because its second ':' is still unread.
        if (current() == end_of_text) {
          return failure;
        }
      } else if (current() != end_of_text) {
        return failure;
      }
      address_[piece_index_++] = static_cast<std::uint16_t>(value);
    }
    if (compress_) {
      move_pieces_behind_compression();
    } else if (piece_index_ != 8) {
      return failure;
    }
    return address_;
  }

 private:
  int at(std::size_t position) const {
    // Going through unsigned char keeps a byte 0xFF from turning into -1 and passing for the end.
    return position < text_.size() ? static_cast<unsigned char>(text_[position]) : end_of_text;
  }
  int current() const { return at(position_); }
  int next() const { return at(position_ + 1); }

  // The last 32 bits written in dotted decimal, as in "::ffff:192.0.2.1".
  bool read_embedded_ipv4() {
    // Four numbers fill two pieces, so at least two must be free.
    if (piece_index_ > 6) {
      return false;
    }
    int numbers_seen = 0;
    while (current() != end_of_text) {
      if (numbers_seen > 0) {
        if (current() != '.' || numbers_seen >= 4) {
          return false;
        }
        ++position_;
      }
      if (!is_digit(current())) {
        return false;
      }
      std::optional<unsigned> piece;
      while (is_digit(current())) {
        const auto number = static_cast<unsigned>(current() - '0');
        if (!piece) {
          piece = number;
        } else if (*piece == 0) {
          // Another digit after a leading zero, as in "01"; a single "0" is accepted.
          return false;
        } else {
          piece = *piece * 10 + number;
        }
        if (*piece > 255) {
          return false;
        }
        ++position_;
      }
      // Two numbers share a piece, the first ending up in its high byte: 192 and 0 give 0xC000.
      address_[piece_index_] = static_cast<std::uint16_t>(address_[piece_index_] * 0x100 + *piece);
      ++numbers_seen;
      if (numbers_seen == 2 || numbers_seen == 4) {
        ++piece_index_;
      }
    }
    return numbers_seen == 4;
  }

  // The pieces read after "::" belong at the end of the address.
  void move_pieces_behind_compression() {
    // In "1::2:3" the compression index is 2 and four pieces are counted, so two swaps run: piece
    // 3 goes to 7, then piece 2 to 6. Working from the back keeps their order, and the zeros
    // swapped in fill the gap.
    auto swaps = piece_index_ - *compress_;
    piece_index_ = 7;
    while (piece_index_ != 0 && swaps > 0) {
      std::swap(address_[piece_index_], address_[*compress_ + swaps - 1]);
      --piece_index_;
      --swaps;
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
  Ipv6Address address_{};
  std::size_t piece_index_ = 0;
  std::optional<std::size_t> compress_;
};

// The start of the first longest run of zero pieces, if one is at least two pieces long.
std::optional<std::size_t> compressed_run_start(const Ipv6Address& address) {
  std::optional<std::size_t> best;
  // Starting at 1 rules out a single zero piece, and the strict comparison below keeps the earlier
  // of two equally long runs.
  std::size_t best_length = 1;
  for (std::size_t start = 0; start < address.size();) {
    if (address[start] != 0) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < address.size() && address[end] == 0) {
      ++end;
    }
    if (end - start > best_length) {
      best = start;
      best_length = end - start;
    }
    start = end;
  }
  return best;
}

}  // namespace

std::expected<Ipv6Address, std::string_view> parse_ipv6(std::string_view text) { return Ipv6Parser(text).run(); }

std::string serialize_ipv6(const Ipv6Address& address) {
  const auto compress = compressed_run_start(address);
  std::string output;
  bool ignore_zero = false;
  for (std::size_t index = 0; index < address.size(); ++index) {
    if (ignore_zero && address[index] == 0) {
      continue;
    }
    ignore_zero = false;
    if (compress == index) {
      // A piece before the run has already written one ':', so a second completes "::"; at index 0
      // nothing has been written yet.
      output += index == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    output += fmt::format("{:x}", address[index]);
    if (index != 7) {
      output += ':';
    }
  }
  return output;
}

}  // namespace directory::ldap::url_parsing
