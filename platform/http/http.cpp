/*
 * Fetches a URL with libcurl's easy interface and passes the final response's head, then each body
 * chunk, to the caller's handlers as they arrive. get() sets up one easy handle and a Transfer on
 * its stack, which all three callbacks reach through their user pointer. on_header_line collects
 * header lines and hands over the head at the blank line that ends the final response's block;
 * on_body hands it over if that has not happened yet and then forwards each chunk; on_progress
 * asks the caller's proceed. A callback that ends the transfer sets stopped, which get() checks
 * before libcurl's result code, so a stop by a handler comes back as a success.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace qv::http {

namespace {

// call_once runs curl_global_init exactly once per process, however many threads call get(), and
// before the first easy handle is made.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Used for header names. The lengths are compared first, so std::equal never reads past the end of
// b; the cast to unsigned char keeps tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The back also drops CR and LF because libcurl passes each header line with its line ending: "
// text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The state of one get() call. Its pointers point at get()'s arguments, which outlive
// curl_easy_perform; proceed stays null unless the request has one.
struct Transfer {
  CURL* curl = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  const std::function<bool()>* proceed = nullptr;
  ResponseHead head;
  bool head_delivered = false;  // the final response's header block has ended
  bool stopped = false;         // a handler ended the transfer

  // The code of the latest response libcurl has received, so it changes from hop to hop along a
  // redirect chain.
  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // head_delivered is set before the handler runs, so neither on_body nor get()'s end-of-transfer
  // path delivers the head a second time, even when the handler says stop. The effective URL is
  // the address after any redirects.
  bool deliver_head() {
    head_delivered = true;
    head.status = static_cast<int>(status());
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) head.url = effective;
    return (*on_head)(head);
  }

  // Whether the header block just ended belongs to the final response: interim answers (1xx) and
  // redirects, which libcurl follows, are followed by another response.
  bool is_final_head() const {
    const long code = status();
    // For example, 100 Continue is not final; a 302 with a Location header is not final, because
    // libcurl follows it; a 304 without Location is final.
    if (code >= 100 && code < 200) return false;
    return !(code >= 300 && code < 400 && head.header("Location"));
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Lines after the delivered head are trailers: accepted, but not added to head.
  if (t->head_delivered) return size * count;  // trailers after the body
  if (line.starts_with("HTTP/")) {             // a new response (redirect, interim or final)
    // Each status line starts a new response, so a previous hop's headers (a 301's Location, say)
    // do not leak into the final head.
    t->head.headers.clear();
  } else if (trim(line).empty()) {
    // The head goes to its handler now, not with the first body byte: a body that never comes
    // or breaks off cannot hide the status.
    if (t->is_final_head() && !t->deliver_head()) {
      // Returning a count other than the one given makes libcurl abort with a write error; stopped
      // tells get() that the abort was a handler's choice.
      t->stopped = true;
      return 0;  // ends the transfer
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Split at the first colon, so a value that has colons of its own stays whole. A line that has
    // no colon and is neither a status line nor blank is ignored.
    t->head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A fallback for a head the blank header line did not deliver; afterwards head_delivered keeps
  // this from running again for later chunks.
  if (!t->head_delivered && !t->deliver_head()) {
    t->stopped = true;
    return 0;  // ends the transfer
  }
  if (!(*t->on_chunk)(std::span(reinterpret_cast<const uint8_t*>(data), size * count))) {
    t->stopped = true;
    return 0;
  }
  return size * count;
}

// A nonzero return makes libcurl abort the transfer; the four byte counts are not used.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if ((*t->proceed)()) return 0;
  t->stopped = true;
  return 1;  // ends the transfer
}

std::string for_url(std::string_view what, std::string_view url) {
  // for_url("builder error", "x") gives "builder error for url (x)".
  return std::string(what) + " for url (" + std::string(url) + ")";
}

}  // namespace

// A linear search that returns the first match in arrival order, or nullopt when no header has
// that name.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::expected<ResponseHead, std::string> get(const GetRequest& request, const HeadHandler& on_head,
                                             const ChunkHandler& on_chunk) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("builder error"));
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const auto& h : request.headers) {
    const std::string line = h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // On failure the list built so far is still owned by headers and is freed on return.
    if (!next) return std::unexpected(for_url("builder error", request.url));
    // curl_slist_append returns the list's head, which still holds the old nodes; release() comes
    // first so that reset() does not free the list that next still holds.
    headers.release();
    headers.reset(next);
  }

  Transfer t;
  t.curl = curl.get();
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  CURL* c = curl.get();
  // Each option is chained through ok, so the first failure skips the rest and is reported as a
  // builder error.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  // Both the first request and every redirect target are limited to http and https.
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // Keeps libcurl from using signals (for example for timeouts during name look-up), which is
  // needed when transfers run on more than one thread.
  ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_limit.count())) == CURLE_OK;
  // Below one byte a second for the whole stall limit: the peer has stopped sending.
  ok = ok && curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header_line) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  // The progress callback is only installed when there is a proceed to ask; NOPROGRESS 0 is what
  // turns that callback on.
  if (request.proceed) {
    t.proceed = &request.proceed;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (!ok) return std::unexpected(for_url("builder error", request.url));

  const CURLcode rc = curl_easy_perform(c);
  // Checked before rc because a callback's abort always yields a nonzero code, which would
  // otherwise be reported as a failure.
  if (t.stopped) return t.head;
  switch (rc) {
    case CURLE_OK:
      // Covers the case where neither callback delivered the head, so on_head still runs once; its
      // answer no longer matters, since the transfer is over.
      if (!t.head_delivered) t.deliver_head();  // an empty body
      return t.head;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return std::unexpected(for_url("builder error", request.url));
    case CURLE_TOO_MANY_REDIRECTS: return std::unexpected(for_url("error following redirect", request.url));
    default: {
      // Once the final head has reached the handler, any later failure is reported as a body
      // error, without a URL.
      if (t.head_delivered) return std::unexpected(std::string("error decoding response body"));
      // After a redirect the address that failed is the one it led to.
      long redirects = 0;
      char* effective = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
      // For example, a request to "a" that was redirected to "b", where "b" then fails to connect,
      // reports "error sending request for url (b)".
      return std::unexpected(for_url("error sending request", redirects > 0 && effective ? effective : request.url));
    }
  }
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // An empty view for any code not listed, such as 0 or 299.
    default: return {};
  }
}

}  // namespace qv::http
