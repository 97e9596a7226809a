#pragma once
// Shared pieces of the route tests: the service with one area's routes on a
// temporary data directory, the scripted dialogs, and JSON helpers.
#include "service/router.hpp"
#include "service/state.hpp"
#include "test_support.hpp"

#include <orbimind/json.hpp>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orbimind::testing {

namespace bj = boost::json;

// The reply body as JSON (null when it is not JSON).
inline bj::value json_of(const Reply& r) {
  auto v = json::parse(r.body);
  return v ? *v : bj::value(nullptr);
}

// {"error": text} with the given status.
inline ::testing::AssertionResult is_error(const Reply& r, int status, std::string_view text) {
  auto v = json_of(r);
  if (r.status != status)
    return ::testing::AssertionFailure() << "status " << r.status << " (wanted " << status << "): " << r.body;
  if (!v.is_object() || v.get_object().size() != 1 || !v.get_object().contains("error") ||
      v.get_object().at("error") != bj::value(bj::string(text)))
    return ::testing::AssertionFailure() << "body " << r.body << " (wanted error " << text << ")";
  return ::testing::AssertionSuccess();
}

inline std::string json_text(std::string_view s) { return json::compact(bj::string(s)); }

// Dialog answers for the headless shell, one line per dialog; an empty line
// is a cancelled dialog. The script file lives in its own temporary folder.
class DialogScript {
 public:
  DialogScript() : env_("ORBIMIND_TEST_DIALOGS", (dir_.path / "dialogs.txt").string()) {}
  void answer(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write_text(dir_.path / "dialogs.txt", text);
  }
  // What the dialogs have not used yet.
  std::string left() const { return read_text(dir_.path / "dialogs.txt"); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The service with the routes `add` registers; data directory and HOME are
// temporary folders of their own; `work` is a further folder for documents.
struct RouteService {
  using Add = std::function<void(service::Router&, service::ServiceState&)>;
  explicit RouteService(Add add)
      : home_env("HOME", home.path.string()),
        svc(
            [add](service::ServiceState& s) {
              service::Router r;
              add(r, s);
              return r;
            },
            data.path) {}
  Reply api(const std::string& method, const std::string& target, const std::string& body = "") {
    return svc.api(method, target, body);
  }
  service::ServiceState& state() { return svc.state; }
  fs::path data_file(const std::string& name) const { return data.path / name; }

  TempDir home;
  TempDir data;
  TempDir work;
  ScopedEnv home_env;
  TestService svc;
};

// A query-string value, percent-encoded.
inline std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace orbimind::testing
