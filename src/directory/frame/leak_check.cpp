/*
 * GCC announces AddressSanitizer with a macro and Clang through __has_feature; either one compiles
 * in the leak check, otherwise the function is empty.
 */
#include "directory/frame/leak_check.h"

#if defined(__SANITIZE_ADDRESS__)
#define DIRECTORY_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIRECTORY_LEAK_CHECK 1
#endif
#endif

#ifdef DIRECTORY_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace directory {

void check_for_leaks() {
#ifdef DIRECTORY_LEAK_CHECK
  __lsan_do_leak_check();
#endif
}

}  // namespace directory
