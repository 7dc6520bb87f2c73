// The texts of OpenSSL's errors, for every layer that calls OpenSSL.
#pragma once

#include <string>

namespace directory {

// OpenSSL's text of one error-queue code, "error:<code>:<library>:<function>:<reason>".
std::string openssl_error_code_text(unsigned long code);

// Drains this thread's OpenSSL error queue into one text: the entries, oldest first, each with
// the data OpenSSL attached to it, joined by ", "; "OpenSSL error" when the queue is empty.
std::string openssl_error_queue_text();

}  // namespace directory
