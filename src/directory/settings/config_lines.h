// The keyword-and-value lines of the OpenLDAP client configuration files.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace directory {

// The file's lines, cut at each line feed; a carriage return right before the line feed is not
// part of the line, and a last line without a line feed still counts. The lines are cut as they
// are walked, so that a file of millions of short lines takes no memory beyond its text.
class ConfigLines {
 public:
  class iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;  // lines are values, not references
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    std::string_view operator*() const { return line_; }
    iterator& operator++();
    iterator operator++(int);
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.at_end_ == b.at_end_ && (a.at_end_ || a.line_.data() == b.line_.data());
    }

   private:
    friend class ConfigLines;
    explicit iterator(std::string_view text);

    std::string_view line_;
    std::string_view rest_;  // the text after the line's line feed
    bool at_end_ = true;
  };

  explicit ConfigLines(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
};

inline ConfigLines split_config_lines(std::string_view text) { return ConfigLines(text); }

// The value of a line that starts with `keyword`: the spaces after the keyword skipped, the rest
// verbatim. The keyword is case-sensitive and must stand at the very start of the line; nothing
// but U+0020 counts as a separator, and none is required, so "TLS_CACERTDIR x" carries the
// TLS_CACERT value "DIR x".
std::optional<std::string_view> keyword_value(std::string_view line, std::string_view keyword);

}  // namespace directory
