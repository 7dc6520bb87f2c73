#include "directory/tls/deferred_bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "directory/tls/subject_key.h"

namespace directory {
namespace {

// The system's bundle holds certificates of many makers, names in every string type among them.
TEST(CheckBundle, TheScanFindsTheSubjectsOpenSslReadsInTheSystemBundle) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!std::filesystem::exists(bundle)) {
    GTEST_SKIP() << "no system bundle at " << bundle;
  }
  const auto read = check_bundle(bundle, BundleCheck::OpenSslReading);
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->subject_keys.empty());
  auto scanned = scan_certificate_subject_keys(read->pem);
  ASSERT_TRUE(scanned);
  std::ranges::sort(*scanned);
  EXPECT_EQ(*scanned, read->subject_keys);
  const auto checked = check_bundle(bundle, BundleCheck::Scan);
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(checked->subject_keys, read->subject_keys);
}

}  // namespace
}  // namespace directory
