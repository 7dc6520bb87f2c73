/*
 * Reads the probed locations into memory once, then fills any number of stores from that result.
 * Reading records failures as data instead of logging them, so that each fill can decide whether
 * to report them. A fill adds the default file, then the bundle, either at once or through the
 * lookups, and the anchor last. The OpenSSL error queue is cleared between steps, so that a
 * reported text belongs to the step that failed.
 */
#include "directory/tls/trust_store.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <openssl/err.h>

#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/support/openssl_error.h"
#include "directory/support/read_whole_file.h"
#include "directory/support/utf8.h"
#include "directory/tls/certificate_loading.h"
#include "directory/tls/store_lookups.h"

namespace directory {
namespace {

bool is_directory(const std::string& path) {
  std::error_code unknown;
  return std::filesystem::is_directory(path, unknown);
}

// Compares spelling only, so "/a" and "/a/" both stay; the first occurrence sets the place in the
// search order.
void add_once(std::vector<std::string>& directories, const std::string& directory) {
  if (std::ranges::find(directories, directory) == directories.end()) {
    directories.push_back(directory);
  }
}

void record_refused_bundle(const std::string& reason) {
  log::record(log::Level::Debug, log::connection_target, "load_verify_locations cert file error: {}", reason);
}

}  // namespace

TrustSources read_trust_sources(const TrustLocations& locations) {
  TrustSources sources;
  if (locations.default_file) {
    if (auto pem = read_whole_file(*locations.default_file)) {
      sources.default_file_pem = std::move(*pem);
    }
  }
  if (locations.bundle_file) {
    sources.bundle_file = *locations.bundle_file;
    if (auto pem = read_whole_file(*locations.bundle_file)) {
      sources.bundle = std::make_shared<const DeferredBundle>(std::move(*pem));
    } else {
      sources.bundle_refusal = file_failure_text(pem.error().step, *locations.bundle_file, display_text(pem.error()));
    }
  }
  // Defaults go in first and unchecked; a probed directory that repeats one of them adds nothing
  // and keeps the earlier place.
  for (const std::string& directory : locations.default_directories) {
    add_once(sources.directories, directory);
  }
  for (const std::string& directory : locations.directories) {
    if (is_directory(directory)) {
      add_once(sources.directories, directory);
    } else {
      sources.refused_directories.push_back(directory);
    }
  }
  return sources;
}

std::expected<void, std::string> fill_trust_store(X509_STORE* store, const TrustSources& sources, X509* anchor,
                                                  bool report_refusals) {
  ERR_clear_error();
  // A copy of the pointer: resetting it below leaves the shared sources intact for the next store.
  std::shared_ptr<const DeferredBundle> deferred = sources.bundle;
  if (sources.default_file_pem) {
    load_bundle(store, *sources.default_file_pem);
    ERR_clear_error();
  }
  if (!sources.bundle_file.empty() && !deferred && report_refusals) {
    record_refused_bundle(sources.bundle_refusal);
  }
  // Loaded late, the bundle would go ahead of the default file's certificates: so it is loaded
  // at once behind them, and likewise where a refusal is to be reported.
  if (deferred && (sources.default_file_pem || (report_refusals && !deferred->index().certificates_only))) {
    if (load_bundle(store, deferred->pem()) == 0 && report_refusals) {
      record_refused_bundle(openssl_error_queue_text());
    }
    // The store now holds the bundle, so the lookups must not be given it again.
    deferred = nullptr;
  }
  if (report_refusals) {
    for (const std::string& directory : sources.refused_directories) {
      log::record(log::Level::Debug, log::connection_target, "load_verify_locations cert dir error: {}",
                  fmt::format("`{}` is not a directory", replace_invalid_utf8(directory)));
    }
  }
  ERR_clear_error();
  if (!install_store_lookups(store, std::move(deferred), sources.directories)) {
    return std::unexpected(openssl_error_queue_text());
  }
  // The store takes its own reference; the caller still owns the anchor.
  if (X509_STORE_add_cert(store, anchor) != 1) {
    return std::unexpected(openssl_error_queue_text());
  }
  return {};
}

}  // namespace directory
