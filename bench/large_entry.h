// One person of about 100 MB: the listing of a single message far larger than any read.
#pragma once

#include <string>

#include "bench/comparison.h"
#include "testbed/directory.h"

namespace bench {

// Besides the reader, one person below ou=people whose `o` values come to about 100 MB.
testbed::PreloadedScenario large_entry_directory();

// rollcall against ldapsearch on that directory over `url`.
Comparison large_entry_comparison(const testbed::Scenario& scenario, const std::string& url,
                                  const std::string& transport);

}  // namespace bench
