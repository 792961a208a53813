// A small HTTP client over libcurl: GET with streamed body chunks. Certificates and host names
// are always checked, redirects followed (http and https only).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

struct Header {
  std::string name;
  std::string value;
};

// The final response's status line and headers (after redirects).
struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;  // in arrival order, values without surrounding white space
  std::string url;              // where the response came from
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct GetRequest {
  std::string url;
  std::vector<Header> headers;
};

// Called once with the head before any body; false ends the transfer there (body unread).
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called with each body chunk as it arrives.
using ChunkHandler = std::function<void(std::span<const uint8_t>)>;

// Error texts: "builder error", "error sending request", "error following redirect" (each with
// " for url (<url>)"), and "error decoding response body" when the transfer breaks off after the
// head. A transfer ended by the head handler is a success.
std::expected<ResponseHead, std::string> get(const GetRequest& request, const HeadHandler& on_head,
                                             const ChunkHandler& on_chunk);

// The standard reason phrase of a status code, or empty when it has none.
std::string_view reason_phrase(int status);

}  // namespace qv::http
