#include "http_client.hpp"

#include "util.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace brindle::detail {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle{nullptr, &curl_easy_cleanup};
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string build_error;

  explicit Easy(const std::string& url) {
    global_init();
    handle.reset(curl_easy_init());
    if (!handle) {
      build_error = "curl_easy_init failed";
      return;
    }
    CURL* h = handle.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    if (rc != CURLE_OK) {
      build_error = join_chain({errbuf, curl_easy_strerror(rc)});
      handle.reset();
    }
  }
  explicit operator bool() const { return static_cast<bool>(handle); }
  CURL* get() const { return handle.get(); }
  // curl's detailed message first; its code's text only when that adds something.
  std::string error(CURLcode rc) const { return join_chain({errbuf, curl_easy_strerror(rc)}); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

HttpResult perform(Easy& easy, std::chrono::milliseconds timeout) {
  HttpResult r;
  if (!easy) {
    r.end = HttpResult::End::no_client;
    r.error = easy.build_error;
    return r;
  }
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &r.body);
  CURLcode rc = curl_easy_perform(easy.get());
  if (rc != CURLE_OK) {
    r.error = easy.error(rc);
    r.body.clear();
    return r;
  }
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &r.status);
  r.end = HttpResult::End::answered;
  return r;
}

struct Stream {
  CURL* handle = nullptr;
  const std::function<bool(std::optional<std::uint64_t>)>* on_start = nullptr;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  bool started = false, stopped = false;
  bool has_location = false;  // of the response whose headers are arriving
  long bad_status = 0;
};

std::size_t stream_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& s = *static_cast<Stream*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) s.has_location = false;
  if (text::istarts_with_ascii(line, "location:")) s.has_location = true;
  if (line != "\r\n" && line != "\n") return size * n;
  // The blank line ends one response's headers; skip interim and followed ones.
  long code = 0;
  curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &code);
  if (code / 100 == 1) return size * n;
  if (code / 100 == 3 && s.has_location) return size * n;
  if (code / 100 != 2) {
    s.bad_status = code;
    return 0;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  s.started = true;
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  if (!(*s.on_start)(total)) {
    s.stopped = true;
    return 0;
  }
  return size * n;
}

std::size_t stream_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& s = *static_cast<Stream*>(user);
  if (!s.started) return size * n;
  if (!(*s.on_chunk)(std::string_view(data, size * n))) {
    s.stopped = true;
    return 0;
  }
  return size * n;
}

}  // namespace

HttpResult http_get(const std::string& url, std::chrono::milliseconds timeout) {
  Easy easy(url);
  return perform(easy, timeout);
}

HttpResult http_post_json(const std::string& url, const std::string& body, std::chrono::milliseconds timeout) {
  Easy easy(url);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  if (easy) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
  }
  return perform(easy, timeout);
}

StreamResult http_stream(const std::string& url, StreamLimits limits,
                         const std::function<bool(std::optional<std::uint64_t>)>& on_start,
                         const std::function<bool(std::string_view)>& on_chunk) {
  StreamResult r;
  Easy easy(url);
  if (!easy) {
    r.end = StreamResult::End::no_client;
    r.error = easy.build_error;
    return r;
  }
  Stream s{easy.get(), &on_start, &on_chunk};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // No byte for `read` seconds ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.read.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &stream_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &stream_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  CURLcode rc = curl_easy_perform(h);
  if (s.bad_status) {
    r.end = StreamResult::End::bad_status;
    r.status = s.bad_status;
    r.error = "HTTP " + std::to_string(s.bad_status);
    return r;
  }
  if (s.stopped) {
    r.end = StreamResult::End::stopped;
    return r;
  }
  if (rc == CURLE_OK) {
    r.end = s.started ? StreamResult::End::complete : StreamResult::End::not_sent;
    if (!s.started) r.error = "no response";
    return r;
  }
  r.error = easy.error(rc);
  if (!s.started) r.end = StreamResult::End::not_sent;
  else r.end = rc == CURLE_PARTIAL_FILE ? StreamResult::End::cut_short : StreamResult::End::interrupted;
  return r;
}

}  // namespace brindle::detail
