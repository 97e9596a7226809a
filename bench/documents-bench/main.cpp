// Document route figures: /_save and /_open-path of 1, 10 and 50 MB
// documents over loopback HTTP, against a raw write+fsync+rename and a raw
// read of the same bytes; a 50 MB binary save sent as Base64; the speed of
// reading a save body; and the host's peak resident memory during a 50 MB
// save. Prints figures; never fails.
//
// The host runs in a child process (the real service frame with the real
// document routes on the headless shell), so its memory is measured apart
// from the client's. Documents live in a temporary folder under $TMPDIR.
//
//   bench/documents-bench/run.sh           (release build, then run)
//   documents-bench [rounds]               (default 5)
#include "platform/shell.hpp"
#include "service/document_body.hpp"
#include "service/documents.hpp"
#include "service/routes_documents.hpp"
#include "service/server.hpp"
#include "service/state.hpp"
#include "store/records.hpp"

#include <orbimind/crypto.hpp>
#include <orbimind/files.hpp>
#include <orbimind/json.hpp>
#include <orbimind/text.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace bj = boost::json;
using namespace orbimind;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// ---- the host ------------------------------------------------------------------

// Runs the service until killed; reports its port on `port_fd`.
[[noreturn]] void run_host(int port_fd, const fs::path& data_dir) {
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(workers));
  asio::thread_pool blocking(std::max(4u, 2 * workers));
  auto shell = platform::make_headless_shell();
  service::ServiceState state;
  state.token = kToken;
  state.data_dir = data_dir;
  state.shell = shell.get();
  state.blocking = &blocking;
  auto bound = service::bind_listener(io, 0);
  if (bound.index() != 0) std::_Exit(2);
  auto& acceptor = std::get<0>(bound);
  state.port = acceptor.local_endpoint().port();
  service::Router router;
  service::add_document_routes(router, state);
  service::add_snapshot_routes(router, state);
  service::ServiceFrame frame{&router, service::GuardKeys{state.port, state.token}, {}};
  service::start_serving(std::move(acceptor), frame, [](const std::string&) {});
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
  std::uint16_t port = state.port;
  if (::write(port_fd, &port, sizeof port) != sizeof port) std::_Exit(2);
  ::close(port_fd);
  shell->run();
  std::_Exit(0);
}

struct Host {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

Host start_host(const fs::path& data_dir) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    run_host(fds[1], data_dir);
  }
  ::close(fds[1]);
  Host h;
  h.pid = pid;
  if (::read(fds[0], &h.port, sizeof h.port) != sizeof h.port) h.port = 0;
  ::close(fds[0]);
  return h;
}

void stop_host(Host& h) {
  if (h.pid <= 0) return;
  ::kill(h.pid, SIGKILL);
  int status;
  ::waitpid(h.pid, &status, 0);
  h.pid = -1;
}

// kB figures of /proc/<pid>/status ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  return -1;
}

// ---- the client ----------------------------------------------------------------

struct Exchanged {
  int status = 0;
  std::size_t bytes = 0;
};

// The whole request, built before any timing starts.
std::string request_bytes(std::uint16_t port, const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Orbimind-Token: " + kToken + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Sends the request and reads the reply whole, doing no more than a page's
// fetch would: the status, the length, the bytes.
Exchanged exchange(std::uint16_t port, const std::string& request, std::string& reply) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return {};
  asio::write(s, asio::buffer(request), ec);
  if (ec) return {};
  reply.clear();
  std::size_t header_end = std::string::npos, length = 0;
  char chunk[1 << 16];
  for (;;) {
    std::size_t n = s.read_some(asio::buffer(chunk), ec);
    reply.append(chunk, n);
    if (header_end == std::string::npos && (header_end = reply.find("\r\n\r\n")) != std::string::npos) {
      header_end += 4;
      auto at = reply.find("Content-Length: ");
      if (at == std::string::npos) at = reply.find("content-length: ");
      if (at != std::string::npos) length = std::strtoull(reply.c_str() + at + 16, nullptr, 10);
      reply.reserve(header_end + length);
    }
    if (header_end != std::string::npos && reply.size() >= header_end + length) break;
    if (ec) return {};
  }
  return {std::atoi(reply.c_str() + 9), length};
}

// ---- documents -------------------------------------------------------------------

// A .smm-like text of `size` bytes: nested nodes with Chinese and ASCII
// text, quotes and line breaks, as the page serialises maps.
std::string make_document(std::size_t size) {
  std::string out = "{\"root\":{\"data\":{\"text\":\"中心主题\"},\"children\":[\n";
  std::mt19937 rng(7);
  const char* words[] = {"节点", "topic", "想法", "\\\"quoted\\\"", "任务清单", "notes", "2024", "思维导图"};
  std::size_t n = 0;
  while (out.size() + 200 < size) {
    out += "  {\"data\":{\"text\":\"";
    for (int i = 0; i < 6; ++i) {
      out += words[rng() % 8];
      out += ' ';
    }
    out += "\",\"uid\":\"" + std::to_string(n++) + "\",\"expand\":true},\"children\":[]},\n";
  }
  out += "  {\"data\":{\"text\":\"end\"},\"children\":[]}]}}";
  if (out.size() < size) out.append(size - out.size(), ' ');
  return out;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool raw_write(const fs::path& target, const std::string& bytes) {
  std::string tmp = target.string() + ".raw.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return false;
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return done == bytes.size();
}

// Reads the file whole as a plain program would: its size, then one buffer.
std::size_t raw_read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st{};
  ::fstat(fd, &st);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  ::signal(SIGPIPE, SIG_IGN);
  fs::path root = fs::temp_directory_path() / ("orbimind-documents-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "data");
  fs::create_directories(root / "docs");

  std::printf("documents-bench: %d rounds each, medians; documents in %s\n", rounds, root.c_str());
  std::printf("%-8s %12s %12s %7s   %12s %12s %7s\n", "size", "/_save ms", "raw w ms", "ratio", "/_open ms",
              "raw r ms", "ratio");

  // Both hosts start before any document exists, so that neither shares
  // the client's memory; the second stays idle until the memory figure.
  Host host = start_host(root / "data");
  Host fresh = start_host(root / "data");
  if (host.port == 0 || fresh.port == 0) {
    std::printf("host did not start\n");
    stop_host(host);
    stop_host(fresh);
    return 0;
  }
  for (std::size_t mb : {1, 10, 50}) {
    const std::string doc = make_document(mb * 1000 * 1000);
    const fs::path route_path = root / "docs" / ("route-" + std::to_string(mb) + ".smm");
    const fs::path raw_path = root / "docs" / ("raw-" + std::to_string(mb) + ".smm");
    const std::string save_req = request_bytes(
        host.port, "/_save", json::compact(bj::object{{"path", route_path.string()}, {"content", doc}}));
    const std::string open_req =
        request_bytes(host.port, "/_open-path", json::compact(bj::object{{"path", route_path.string()}}));
    std::string reply;

    std::vector<double> save, write, open, read;
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      Exchanged r = exchange(host.port, save_req, reply);
      save.push_back(ms_since(t));
      if (r.status != 200) std::printf("  /_save answered %d\n", r.status);

      t = Clock::now();
      raw_write(raw_path, doc);
      write.push_back(ms_since(t));

      t = Clock::now();
      r = exchange(host.port, open_req, reply);
      open.push_back(ms_since(t));
      if (r.status != 200) std::printf("  /_open-path answered %d\n", r.status);

      t = Clock::now();
      raw_read(raw_path);
      read.push_back(ms_since(t));
    }
    double s = median(save), w = median(write), o = median(open), rd = median(read);
    std::printf("%-8s %12.1f %12.1f %6.2fx   %12.1f %12.1f %6.2fx\n", (std::to_string(mb) + " MB").c_str(), s, w,
                w > 0 ? s / w : 0, o, rd, rd > 0 ? o / rd : 0);
  }
  // A binary document (.xmind) comes as Base64, decoded as it arrives.
  {
    const std::string doc = make_document(50 * 1000 * 1000);
    const fs::path route_path = root / "docs" / "route-50.xmind", raw_path = root / "docs" / "raw-50.xmind";
    const std::string save_req = request_bytes(
        host.port, "/_save",
        json::compact(bj::object{{"path", route_path.string()}, {"contentBase64", crypto::base64_encode(doc)}}));
    std::string reply;
    std::vector<double> save, write;
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      Exchanged r = exchange(host.port, save_req, reply);
      save.push_back(ms_since(t));
      if (r.status != 200) std::printf("  /_save answered %d\n", r.status);
      t = Clock::now();
      raw_write(raw_path, doc);
      write.push_back(ms_since(t));
    }
    const double s = median(save), w = median(write);
    std::printf("%-8s %12.1f %12.1f %6.2fx   (Base64 body, %.1f MB)\n", "50 MB b64", s, w, w > 0 ? s / w : 0,
                static_cast<double>(save_req.size()) / 1e6);
  }
  stop_host(host);

  // Where the time beyond the raw figures goes: the records every open and
  // save writes when they change (record-open: config.json and
  // library.json, each durable), parsing the JSON body of a 50 MB save, and
  // building the answer of a 50 MB open.
  {
    store::AppConfig config;
    for (int i = 0; i < 10; ++i) config.recent_files.push_back((root / "docs" / ("m" + std::to_string(i) + ".smm")).string());
    store::LibraryData library;
    for (int i = 0; i < 200; ++i) library.history.push_back({(root / "docs" / ("h" + std::to_string(i) + ".smm")).string(), 1767139200 + i});
    std::vector<double> records;
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      store::save_config(root / "records", config);
      store::save_library(root / "records", library);
      records.push_back(ms_since(t));
    }
    const std::string body = json::compact(bj::object{{"path", "/x.smm"}, {"content", make_document(50 * 1000 * 1000)}});
    std::vector<double> parse, stream;
    for (int i = 0; i < std::min(rounds, 3); ++i) {
      auto t = Clock::now();
      auto v = json::parse(body);
      parse.push_back(ms_since(t));
      // The route's own reading: the body in 1 MiB pieces into its fields.
      t = Clock::now();
      service::DocumentReader reader({{"content", service::LargeField::Form::text}});
      reader.expect(body.size());
      for (std::size_t at = 0; at < body.size(); at += 1 << 20) reader.put(std::string_view(body).substr(at, 1 << 20));
      service::Request request;
      reader.finish(request);
      stream.push_back(ms_since(t));
    }
    // The /_open-path answer of the same document: read, UTF-8 check, and
    // the JSON text it goes out as.
    const fs::path opened = root / "docs" / "breakdown-50.smm";
    raw_write(opened, make_document(50 * 1000 * 1000));
    std::vector<double> read, check, escape, answer;
    for (int i = 0; i < std::min(rounds, 3); ++i) {
      auto t = Clock::now();
      auto bytes = read_file(opened);
      read.push_back(ms_since(t));
      const std::string& text = *bytes;
      t = Clock::now();
      (void)text::is_valid_utf8(text);
      check.push_back(ms_since(t));
      t = Clock::now();
      std::string literal;
      json::append_string(literal, text);
      escape.push_back(ms_since(t));
      t = Clock::now();
      auto whole = service::read_document_json(opened);
      answer.push_back(ms_since(t));
    }
    const double mb = static_cast<double>(body.size()) / 1e6;
    std::printf("\nrecord-open's two record writes: %.1f ms\n", median(records));
    std::printf("the 50 MB open answer: read %.1f ms, UTF-8 check %.1f ms, JSON string %.1f ms; whole answer %.1f ms\n",
                median(read), median(check), median(escape), median(answer));
    std::printf("the 50 MB save body (%.1f MB): JSON parse %.1f ms (%.0f MB/s); read as a document body %.1f ms (%.0f MB/s)\n",
                mb, median(parse), mb / median(parse) * 1000, median(stream), mb / median(stream) * 1000);
  }

  // Peak resident memory of a fresh host through one 50 MB save.
  {
    const std::size_t payload = 50 * 1000 * 1000;
    const std::string doc = make_document(payload);
    const std::string body =
        json::compact(bj::object{{"path", (root / "docs" / "rss.smm").string()}, {"content", doc}});
    const std::string request = request_bytes(fresh.port, "/_save", body);
    std::string reply;
    long before = status_kb(fresh.pid, "VmRSS");
    Exchanged r = exchange(fresh.port, request, reply);
    long peak = status_kb(fresh.pid, "VmHWM");
    long after = status_kb(fresh.pid, "VmRSS");
    stop_host(fresh);
    std::printf("\npeak RSS during one 50 MB /_save (status %d; body %.1f MB as JSON):\n", r.status,
                static_cast<double>(body.size()) / 1e6);
    std::printf("  before %.1f MB, peak %.1f MB, after %.1f MB; peak is %.2fx the payload (%.2fx above the idle host)\n",
                before / 1024.0, peak / 1024.0, after / 1024.0, peak * 1024.0 / static_cast<double>(payload),
                (peak - before) * 1024.0 / static_cast<double>(payload));
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
