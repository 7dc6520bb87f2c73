#include <cstdio>

// Listing is not built yet: say so and fail.
int main() {
  std::fputs("crewlist: not implemented yet\n", stderr);
  return 1;
}
