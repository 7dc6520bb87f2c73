/*
 * Hands the arguments, the usage text and the routine to the shared frame, whose result becomes
 * the exit status.
 */
#include <cstddef>

#include "directory/frame/frame.h"
#include "rollcall/do_search.h"
#include "rollcall/usage.h"

int main(int argc, char** argv) {
  return directory::run_program("rollcall", {rollcall::kUsageDescription, {argv, static_cast<std::size_t>(argc)}},
                                rollcall::do_search);
}
