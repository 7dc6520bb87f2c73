/*
 * Checks the loading of a client certificate, its key and a CA certificate from PEM files, with
 * the exact text of each failure. The fixture makes new keys and certificates for each test and
 * writes a valid set of files; a test then spoils a file or a path and loads again. Which error
 * comes out, and which DEBUG records were written before it, shows the order of the steps: client
 * certificate, client key, their match, CA file.
 */
#include "directory/session/load_tls_material.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "directory/log/log.h"
#include "testbed/forked_child.h"

namespace directory {
namespace {

namespace fs = std::filesystem;

PrivateKey generate_key() { return PrivateKey(EVP_EC_gen("P-256")); }

// Issuer and subject are the same name, and the key signs its own certificate, valid for an hour
// from now. The signature comes last because it covers the fields set before it.
// `X509_get_subject_name` hands out the certificate's own name, so it is edited in place and not
// freed here.
Certificate self_signed(EVP_PKEY* key, const char* common_name) {
  Certificate certificate(X509_new());
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key);
  X509_sign(certificate.get(), key, EVP_sha256());
  return certificate;
}

std::string pem_of(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the bytes are copied before the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // Without a cipher the key is written unencrypted, so reading it back needs no pass phrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// A client identity, a second key that does not belong to it and two CA certificates, written
// as the files of a run into a folder of the test's own.
class TlsMaterialFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folder.
    folder_ = fs::temp_directory_path() /
              ("tls_identity_test_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    client_key_ = generate_key();
    client_certificate_ = self_signed(client_key_.get(), "client");
    other_key_ = generate_key();
    ca_key_ = generate_key();
    // Both CA certificates have the same key and serial number, so a test tells them apart by
    // comparing whole certificates, not keys.
    first_ca_ = self_signed(ca_key_.get(), "first CA");
    second_ca_ = self_signed(ca_key_.get(), "second CA");

    write_valid_files();
    settings_ = {.ca_cert_path = path("ca.crt"),
                 .client_cert_path = path("client.crt"),
                 .client_key_path = path("client.key"),
                 .url = "ldaps://localhost"};
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Also called by tests that run several cases, to undo what the case before did to the files.
  // The order within `ca.crt` matters: the first certificate is the one expected as trust anchor.
  void write_valid_files() const {
    write("client.crt", pem_of(client_certificate_.get()));
    write("client.key", pem_of(client_key_.get()));
    write("ca.crt", pem_of(first_ca_.get()) + pem_of(second_ca_.get()));
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before anything loads it. A file already there is replaced.
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }
  std::string load_failure() const {
    auto material = load_tls_material(settings_);
    // A load that succeeds gives a text of its own, so the comparison in the test fails and shows
    // it.
    return material ? std::string("no failure") : display_text(material.error());
  }

  // The records of loading with the connection component's DEBUG records let through, each
  // without its timestamp.
  std::vector<std::string> records_of_loading() const {
    // The log is installed in a forked child, so neither it nor the environment variables stay
    // behind in the test process. Status 99 stands for a log that could not be installed; 0 and 1
    // tell whether the load succeeded, and both are accepted, since some cases expect a failure.
    const auto outcome = testbed::run_forked(
        [this] {
          if (!log::install()) {
            return 99;
          }
          return load_tls_material(settings_) ? 0 : 1;
        },
        {{{"DIRECTORY_LOG", "directory::connection=debug"}, {"NO_COLOR", "1"}}});
    EXPECT_NE(outcome.exit_status, 99);
    std::vector<std::string> records;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
      // Cuts up to and including the first blank. In a line without one, `find` gives `npos`,
      // which wraps to 0 when 1 is added, so the line is kept whole.
      records.push_back(line.substr(line.find(' ') + 1));
    }
    return records;
  }

  fs::path folder_;
  PrivateKey client_key_;
  Certificate client_certificate_;
  PrivateKey other_key_;
  PrivateKey ca_key_;
  Certificate first_ca_;
  Certificate second_ca_;
  ConnectSettings settings_;
};

TEST_F(TlsMaterialFiles, LoadsTheIdentityAndTheFirstCertificateOfTheCaFile) {
  auto material = load_tls_material(settings_);
  ASSERT_TRUE(material) << display_text(material.error());
  // The two comparisons report equality differently: `X509_cmp` with 0, `EVP_PKEY_eq` with 1.
  EXPECT_EQ(X509_cmp(material->client_certificate.get(), client_certificate_.get()), 0);
  EXPECT_EQ(EVP_PKEY_eq(material->client_key.get(), client_key_.get()), 1);
  EXPECT_EQ(X509_cmp(material->trust_anchor.get(), first_ca_.get()), 0);
  EXPECT_TRUE(material->more_in_ca_file);
}

TEST_F(TlsMaterialFiles, ACaFileOfOneCertificateHoldsNoMore) {
  write("ca.crt", pem_of(first_ca_.get()));
  auto material = load_tls_material(settings_);
  ASSERT_TRUE(material) << display_text(material.error());
  EXPECT_FALSE(material->more_in_ca_file);
}

TEST_F(TlsMaterialFiles, TakesTheFirstCertificateOfTheClientFile) {
  write("client.crt", pem_of(client_certificate_.get()) + pem_of(first_ca_.get()));
  auto material = load_tls_material(settings_);
  ASSERT_TRUE(material) << display_text(material.error());
  EXPECT_EQ(X509_cmp(material->client_certificate.get(), client_certificate_.get()), 0);
}

TEST_F(TlsMaterialFiles, AKeyOfAnotherCertificateFailsBeforeTheCaFileIsRead) {
  write("client.key", pem_of(other_key_.get()));
  // Opening this path would give an I/O error, so the mismatch reported below shows that key and
  // certificate are compared before the CA file is opened.
  settings_.ca_cert_path = path("missing.crt");
  EXPECT_EQ(load_failure(), "openssl error: error:05800074:x509 certificate routines::key values mismatch");
}

TEST_F(TlsMaterialFiles, TheClientCertificateIsReadFirst) {
  // Had the key been read first, this content would have given an openssl error and not the I/O
  // error expected below.
  write("client.key", "not a key");
  settings_.client_cert_path = path("missing.crt");
  settings_.ca_cert_path = path("missing-ca.crt");
  EXPECT_EQ(load_failure(), "I/O error: No such file or directory (os error 2)");
}

TEST_F(TlsMaterialFiles, AMissingCaFileIsAnIoFailure) {
  settings_.ca_cert_path = path("missing-ca.crt");
  EXPECT_EQ(load_failure(), "I/O error: No such file or directory (os error 2)");
}

TEST_F(TlsMaterialFiles, AFolderInPlaceOfAFileIsAnIoFailureWithoutThePath) {
  settings_.client_key_path = folder_.string();
  EXPECT_EQ(load_failure(), "I/O error: Is a directory (os error 21)");
}

TEST_F(TlsMaterialFiles, APathWithANulByteNamesNoFile) {
  // The length of 5 keeps the NUL and the four characters after it. Cut at the NUL, the path would
  // name `client.crt`, which exists, and the load would succeed.
  settings_.client_cert_path = path("client.crt") + std::string("\0.old", 5);
  EXPECT_EQ(load_failure(), "I/O error: Invalid argument (os error 22)");
}

// The failure of a file that cannot be opened does not name it: the DEBUG records say which
// paths were tried, in the order they are read, up to the one that failed.
TEST_F(TlsMaterialFiles, NamesEachFileInADebugRecordAsItIsOpened) {
  const auto opening = [this](std::string_view what, const std::string& name) {
    return "DEBUG directory::connection: Opening " + std::string(what) + " file " + log::quoted(path(name));
  };
  const auto certificate = opening("client certificate", "client.crt");
  const auto key = opening("client key", "client.key");
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> records;
  } cases[] = {
      {"all three read", [] {}, {certificate, key, opening("CA certificate", "ca.crt")}},
      {"no client certificate",
       [this] { settings_.client_cert_path = path("missing.crt"); },
       {opening("client certificate", "missing.crt")}},
      {"a key of another certificate", [this] { write("client.key", pem_of(other_key_.get())); }, {certificate, key}},
      {"a CA path with a line feed",
       [this] { settings_.ca_cert_path = path("ca\n.crt"); },
       {certificate, key, "DEBUG directory::connection: Opening CA certificate file \"" + path("ca") + "\\n.crt\""}},
  };
  // Files and paths are reset before each change, so the cases do not build on one another. The
  // key's path is not reset because no case alters it; one that did would need it added here.
  for (const auto& c : cases) {
    write_valid_files();
    settings_.client_cert_path = path("client.crt");
    settings_.ca_cert_path = path("ca.crt");
    c.change();
    EXPECT_EQ(records_of_loading(), c.records) << c.name;
  }
}

TEST_F(TlsMaterialFiles, UnreadablePemData) {
  const std::string certificate = pem_of(client_certificate_.get());
  // Half of the text still has the BEGIN line but not the END line, hence the complaint about the
  // end line and not the start line.
  const std::string truncated = certificate.substr(0, certificate.size() / 2);
  const std::string no_certificate = "error:0480006C:PEM routines::no start line:Expecting: CERTIFICATE";
  const std::string bad_end_line = "error:04800066:PEM routines::bad end line";
  const std::string no_key = "error:1E08010C:DECODER routines::unsupported:No supported data to decode. Input type: PEM";
  const struct {
    const char* file;
    std::string content;
    std::string failure;
  } cases[] = {
      {"client.crt", "", "openssl error: " + no_certificate},
      {"client.crt", pem_of(client_key_.get()), "openssl error: " + no_certificate},
      {"client.crt", truncated, "openssl error: " + bad_end_line},
      {"client.key", "", "openssl error: " + no_key},
      {"client.key", certificate, "openssl error: " + no_key},
      {"ca.crt", "", "Native TLS error: " + no_certificate},
      {"ca.crt", truncated, "Native TLS error: " + bad_end_line},
  };
  for (const auto& c : cases) {
    write_valid_files();
    write(c.file, c.content);
    EXPECT_EQ(load_failure(), c.failure) << c.file << " holding:\n" << c.content;
  }
}

}  // namespace
}  // namespace directory
