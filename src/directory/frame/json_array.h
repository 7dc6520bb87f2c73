// A JSON array handed out in pieces straight from where its elements are kept, for printing it
// without copying it together first.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "directory/log/log.h"

namespace directory {

// "[", the `count` elements in order separated by ",", then "]". Each element is kept after the
// comma that comes before it in the array, `comma_and_element(index)` giving the index-th in
// that form, so that the element and its comma go out as one piece; the first goes without its
// comma. The elements must stay where they are while the pieces are written.
template <class CommaAndElement>
log::PieceSource json_array_pieces(std::size_t count, CommaAndElement comma_and_element) {
  return [count, comma_and_element = std::move(comma_and_element),
          position = std::size_t{0}](std::span<std::string_view> batch) mutable {
    const std::size_t end = count + 2;  // the brackets and the elements between them
    std::size_t filled = 0;
    for (; filled < batch.size() && position < end; ++filled, ++position) {
      if (position == 0) {
        batch[filled] = "[";
      } else if (position == end - 1) {
        batch[filled] = "]";
      } else {
        const std::string_view element = comma_and_element(position - 1);
        batch[filled] = position == 1 ? element.substr(1) : element;
      }
    }
    return filled;
  };
}

}  // namespace directory
