// The TLS material of a run, read from the three PEM files of the settings: the client
// certificate and key (checked to belong together) and the trust anchor.
#pragma once

#include <expected>

#include "directory/session/connect_error.h"
#include "directory/settings/connect_settings.h"
#include "directory/tls/tls_identity.h"

namespace directory {

// Reads the client certificate, the client key and the CA file, in that order, and checks that
// key and certificate belong together before anything goes over the network.
std::expected<TlsMaterial, DirectoryConnectError> load_tls_material(const ConnectSettings& settings);

}  // namespace directory
