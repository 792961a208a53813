#include "src/config/build_values.h"

// Set by CMake on this file's two object libraries only.
#if !defined(QV_SERVICE_ORIGIN) || !defined(QV_UPDATE_PUBKEY)
#error "build values need QV_SERVICE_ORIGIN and QV_UPDATE_PUBKEY"
#endif

namespace qv::config {

std::string_view service_origin() { return QV_SERVICE_ORIGIN; }

std::string_view update_pubkey() { return QV_UPDATE_PUBKEY; }

#ifdef QV_MOCK_CAPTURE_DEVICES
bool mock_capture_devices() { return true; }
#else
bool mock_capture_devices() { return false; }
#endif

}  // namespace qv::config
