#include <cstdio>

// Listing is not built yet: say so and fail.
int main() {
  std::fputs("rollcall: not implemented yet\n", stderr);
  return 1;
}
