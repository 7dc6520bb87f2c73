// The process-wide logging facility: levels, targets, spans with fields, records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace directory::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// A named value on a record or a span. Text values are written quoted and escaped;
// diagnostic values are already rendered and are written as they are.
struct Field {
  std::string name;
  std::string value;
  bool quoted = true;

  static Field text(std::string name, std::string value) { return {std::move(name), std::move(value), true}; }
  static Field diagnostic(std::string name, std::string rendered) {
    return {std::move(name), std::move(rendered), false};
  }
};

// The environment variable that holds the filter directives of both programs.
inline constexpr const char* filter_variable = "DIRECTORY_LOG";

struct AlreadyInstalled {};
std::string display_text(const AlreadyInstalled& error);

// Reads the filter directives and NO_COLOR from the environment, once, and makes the facility
// the process-wide one. Invalid directives are reported on standard error and skipped. Until
// this succeeds no level is enabled for any target.
std::expected<void, AlreadyInstalled> install();

// Whether the installed filter lets a record of this level and target through.
bool enabled(Level level, std::string_view target);

// Formats the record with the spans entered on this thread and writes it as one piece, when
// the filter lets it through. A record that cannot be written is reported on standard error
// and lost.
void emit(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields = {});

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) {
    emit(level, target, fmt::format(format, std::forward<Args>(args)...));
  }
}

// A span is entered on construction when its level is enabled for its target, and left on
// destruction. Spans nest per thread; the top-level routine and its spans stay on the main thread.
// Spans are held across suspension points, so a span left anywhere but at the top of its
// thread's chain (left on another thread, or out of order by interleaved routines) would attach
// the wrong spans to later records: that is a fatal stop.
class Span {
 public:
  Span(Level level, std::string_view target, std::string name, std::vector<Field> fields = {});
  // The same with one text field, which is built only when the span is entered: a span that
  // stays disabled then costs no copy of the value.
  Span(Level level, std::string_view target, std::string_view name, std::string_view field_name,
       std::string_view text);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  Span(Span&&) = delete;
  Span& operator=(Span&&) = delete;

 private:
  const void* chain_ = nullptr;  // the chain of the thread that entered it; none while not entered
  std::size_t depth_ = 0;        // that chain's length with this span on top
};

// Diagnostic rendering of a text: double quotes, with the quote, the backslash and control
// characters escaped.
std::string quoted(std::string_view text);

struct OutputWriteError {
  int error_number;
};
std::string display_text(const OutputWriteError& error);

// Writes the bytes to standard output with as many write calls as it takes, holding the lock
// that every log record also takes, so nothing else lands in between; after the final output,
// nothing.
std::expected<void, OutputWriteError> write_output(std::string_view bytes);
// The same for `bytes` followed by `more`, gathered by the system rather than copied together
// first, so a large document is not held twice for the line feed after it.
std::expected<void, OutputWriteError> write_output(std::string_view bytes, std::string_view more);

// Hands out the pieces of one output in order, a batch at a time: fills `batch` from its front
// and returns how many pieces it put there. Fewer than the batch holds means those were the last.
using PieceSource = std::function<std::size_t(std::span<std::string_view> batch)>;

// Writes the pieces straight from where they are held, a batch per gathering write, and holds
// the lock of the log records across all the writes: no record lands among the pieces. They are
// the last output of the process: whatever comes after them (a record of the connection that
// ended meanwhile, say) is dropped, so that they stay the last line a reader gets.
std::expected<void, OutputWriteError> write_final_output(const PieceSource& pieces);

}  // namespace directory::log
