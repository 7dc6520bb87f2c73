// The text that a piece source hands out, asked for a few pieces at a time so that batches end
// anywhere.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "directory/log/log.h"

namespace testbed {

inline std::string joined_pieces(const directory::log::PieceSource& pieces) {
  std::string joined;
  std::array<std::string_view, 3> batch;
  for (std::size_t count = batch.size(); count == batch.size();) {
    count = pieces(batch);
    for (const std::string_view piece : std::span(batch).first(count)) {
      joined += piece;
    }
  }
  return joined;
}

}  // namespace testbed
