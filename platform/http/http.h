// A small HTTP client over libcurl: GET with streamed body chunks. Certificates and host names
// are always checked, redirects followed (http and https only).
#pragma once

#include <chrono>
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
  // No total limit (a download may be large and slow), but a connection that is not made in
  // `connect_limit`, or a transfer that moves no byte for `stall_limit` (waiting for the answer
  // included), fails: a silent peer cannot hold the caller for good.
  std::chrono::seconds connect_limit{30};
  std::chrono::seconds stall_limit{30};
  // Asked at least once a second while the transfer runs (name look-up, connection and waiting
  // included); false ends the transfer there. A caller's own deadline or cancellation goes here.
  std::function<bool()> proceed;
};

// Called once with the final response's head as soon as its header block has ended, before any
// body; false ends the transfer there (body unread).
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called with each body chunk as it arrives; false ends the transfer there (the rest unread).
using ChunkHandler = std::function<bool(std::span<const uint8_t>)>;

// Error texts: "builder error", "error sending request", "error following redirect" (each with
// " for url (<url>)", the address that failed), and "error decoding response body" when the
// transfer breaks off after the final head. A transfer ended by a handler (`proceed` included) is
// a success, with whatever head had arrived (status 0 when none had): the handler's owner knows why.
[[nodiscard]] std::expected<ResponseHead, std::string> get(const GetRequest& request, const HeadHandler& on_head,
                                                           const ChunkHandler& on_chunk);

// The standard reason phrase of a status code, or empty when it has none.
std::string_view reason_phrase(int status);

}  // namespace qv::http
