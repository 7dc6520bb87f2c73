#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "directory/frame.h"

namespace {

// Stands in for the real failures until the listing exists, so that a run says so and fails.
struct ListingNotBuilt {};

std::string display_text(const ListingNotBuilt&) { return "the person listing of rollcall is not built yet"; }

asio::awaitable<std::expected<void, ListingNotBuilt>> do_search() { co_return std::unexpected(ListingNotBuilt{}); }

}  // namespace

int main() { return directory::run_program("rollcall", do_search); }
