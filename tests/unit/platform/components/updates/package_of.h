// A downloaded release for the installation's tests: a package file holding given bytes.
#pragma once

#include "platform/components/updates/package_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

namespace qv::testing {

// A package file made in `folder` (which it makes) holding `bytes`.
inline components::PackageFile package_of(std::string_view bytes, const std::filesystem::path& folder) {
  auto file = components::PackageFile::create(folder);
  // gtest fails the test that this reaches.
  if (!file) throw std::runtime_error("no package file: " + file.error());
  auto written = file->append(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(written) << written.error();
  return std::move(*file);
}

}  // namespace qv::testing
