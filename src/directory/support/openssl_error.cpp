/*
 * Turns OpenSSL error codes into text, either a single code or the whole queue of the calling
 * thread.
 */
#include "directory/support/openssl_error.h"

#include <array>

#include <openssl/err.h>

namespace directory {
namespace {

std::string error_entry_text(unsigned long code, const char* data, int flags) {
  std::string text = openssl_error_code_text(code);
  // Attached data is a C string only when ERR_TXT_STRING is set, so the flag is tested before the
  // pointer is read.
  if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0') {
    text += ':';
    text += data;
  }
  return text;
}

}  // namespace

std::string openssl_error_code_text(unsigned long code) {
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

std::string openssl_error_queue_text() {
  std::string text;
  const char* data = nullptr;
  int flags = 0;
  // Each call removes the entry it returns, and 0 means none is left, so the same errors cannot be
  // reported twice.
  while (const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    if (!text.empty()) {
      text += ", ";
    }
    text += error_entry_text(code, data, flags);
  }
  return text.empty() ? std::string("OpenSSL error") : text;
}

}  // namespace directory
