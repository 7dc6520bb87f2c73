/*
 * Hands the arguments and the search coroutine to run_program and returns its result as exit
 * status.
 */
#include <cstddef>

#include "crewlist/do_search.h"
#include "crewlist/usage.h"
#include "directory/frame/frame.h"

int main(int argc, char** argv) {
  return directory::run_program("crewlist", {crewlist::kUsageDescription, {argv, static_cast<std::size_t>(argc)}},
                                crewlist::do_search);
}
