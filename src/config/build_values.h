#pragma once
// Values fixed when the client is built. Two links of the same program objects differ only here:
// the release client (qv_build_values) and the client of the local development service
// (qv_build_values_dev).

#include <string_view>

namespace qv::config {

// The service origin, e.g. "https://quorvella.ru": scheme, host and port, without a trailing "/".
std::string_view service_origin();

// The update-signature public key: standard base64 of the two-line minisign public-key file.
std::string_view update_pubkey();

// Whether web views offer the web engine's fake microphone and camera: only in the client of the
// local development service, which the end-to-end tests run; never in the release client.
bool mock_capture_devices();

}  // namespace qv::config
