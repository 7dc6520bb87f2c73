/*
 * Builds one log line in a single string, from the timestamp to the closing newline. `format_line`
 * sets the order of the parts, and `LineWriter` collects them and decides in one place whether a
 * styled piece gets its escape sequences. With colour off the same calls leave just the text, so
 * both forms share one layout.
 */
#include "directory/log/line_format.h"

#include <utility>

#include "directory/log/escape.h"

namespace directory::log {
namespace {

namespace sgr {
constexpr std::string_view bold = "1";
constexpr std::string_view dim = "2";
constexpr std::string_view italic = "3";
}  // namespace sgr

class LineWriter {
 public:
  explicit LineWriter(bool colour) : colour_(colour) {}

  void styled(std::string_view style, std::string_view text) {
    if (colour_) {
      line_ += "\x1b[";
      line_ += style;
      line_ += 'm';
      line_ += text;
      line_ += "\x1b[0m";
    } else {
      line_ += text;
    }
  }

  void plain(std::string_view text) { line_ += text; }
  void plain(char c) { line_.push_back(c); }
  // Lets the escaping functions append in place, without a temporary string.
  std::string& raw() { return line_; }

  // `after_other_text` says whether the first field needs a space before it; later fields get one
  // regardless.
  void fields(std::span<const Field> fields, bool after_other_text) {
    for (const auto& field : fields) {
      if (after_other_text) {
        plain(' ');
      }
      after_other_text = true;
      styled(sgr::italic, field.name);
      styled(sgr::dim, "=");
      if (field.quoted) {
        append_quoted(line_, field.value);
      } else {
        plain(field.value);
      }
    }
  }

  // Moves the text out, so the writer is finished after this call.
  std::string take() { return std::move(line_); }

 private:
  bool colour_;
  std::string line_;
};

struct LevelStyle {
  std::string_view text;
  std::string_view colour;
};

LevelStyle level_style(Level level) {
  switch (level) {
    case Level::Trace:
      return {"TRACE", "35"};
    case Level::Debug:
      return {"DEBUG", "34"};
    case Level::Info:
      // Padded to five characters, as is WARN, so that what follows the level lines up.
      return {" INFO", "32"};
    case Level::Warn:
      return {" WARN", "33"};
    case Level::Error:
      break;
  }
  return {"ERROR", "31"};
}

}  // namespace

std::string format_line(const RecordParts& record, bool colour) {
  LineWriter line(colour);
  line.raw().reserve(96 + record.message.size());

  line.styled(sgr::dim, record.timestamp);
  line.plain(' ');

  const auto level = level_style(record.level);
  line.styled(level.colour, level.text);
  line.plain(' ');

  // Outermost span first: `load` with the text field `id` of 7, then `parse`, gives
  // `load{id="7"}:parse:` and one space after the whole chain.
  for (const auto& span : record.spans) {
    line.styled(sgr::bold, span.name);
    if (!span.fields.empty()) {
      line.styled(sgr::bold, "{");
      line.fields(span.fields, false);
      line.styled(sgr::bold, "}");
    }
    line.styled(sgr::dim, ":");
  }
  if (!record.spans.empty()) {
    line.plain(' ');
  }

  line.styled(sgr::dim, record.target);
  line.styled(sgr::dim, ":");
  line.plain(' ');

  // Escapes the message alone. Escaping the finished line would also break the ESC bytes that
  // `styled` put there.
  append_escaped_message(line.raw(), record.message);
  // With an empty message the space after the target already separates the first field, so no
  // second one is added.
  line.fields(record.fields, !record.message.empty());
  line.plain('\n');
  return line.take();
}

}  // namespace directory::log
