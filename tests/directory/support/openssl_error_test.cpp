/*
 * Checks that openssl_error_queue_text() joins the queued OpenSSL errors in the order they were
 * raised and empties the queue.
 */
#include "directory/support/openssl_error.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace directory {
namespace {

TEST(OpenSslErrorQueueText, JoinsTheQueueOldestFirstAndNamesAnEmptyQueue) {
  // Errors left over from earlier calls on this thread would otherwise appear in the first text.
  ERR_clear_error();
  EXPECT_EQ(openssl_error_queue_text(), "OpenSSL error");
  ERR_raise(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH);
  ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "file %s", "ca.crt");
  EXPECT_EQ(openssl_error_queue_text(),
            "error:05800074:x509 certificate routines::key values mismatch, "
            "error:0480006C:PEM routines::no start line:file ca.crt");
  EXPECT_EQ(openssl_error_queue_text(), "OpenSSL error");
}

}  // namespace
}  // namespace directory
