// The real program with the GTK shell, serving a small test page in place of
// the editor. The page takes its orders from the file named by
// ORBIMIND_FIXTURE_COMMANDS (one per line, read through /_fixture-next) and
// reports every hook the host calls as a "fixture:" message, which the host
// logs as an unrecognised message on standard error.
#include "app/startup.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/linux_facts.hpp"
#include "service/routes.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

using orbimind::EmbeddedFile;
namespace service = orbimind::service;

constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title>"
    "<script src=\"/app/boot.js\"></script></head>"
    "<body style=\"margin:0;background:#3a6ea5;color:#fff;font:28px sans-serif\">"
    "<div id=\"bar\" style=\"height:48px;background:#224\">fixture page</div></body></html>";

// Commands: "ui-ready" and any other text is posted to the host as it is;
// "navigate:URL" leaves the page; "popup:URL" and "link:URL" put a target at
// (100,100)–(500,200) whose click calls window.open or follows a link into a
// new window; "probe-ipc" reports how `window.ipc` is installed;
// "snapshot:MS" makes the hot-exit snapshot take MS milliseconds ("never":
// it never finishes); "drag-on-press" posts "win-drag" from the bar;
// "report-token" reports the service token; "field" puts a text field
// holding "hello world", selected, at (100,300)–(500,340) and "rich-field"
// an editable paragraph there; "report-field" reports the field's text;
// "own-menu" makes the bar show the page's own menu on a right click.
constexpr std::string_view kBoot = R"JS('use strict';
(function () {
  var TOKEN = '__API_TOKEN__';
  var snapshotDelay = 0;
  function report(text) { window.ipc.postMessage('fixture:' + text); }
  window.__onWinState = function (m, f) { report('winstate ' + m + ' ' + f); };
  window.__launchReady = function () { report('launchReady'); };
  window.__openInitialFile = function (a) { report('openInitialFile ' + JSON.stringify(a)); };
  window.__hostOpenPath = function (p) { report('hostOpenPath ' + p); };
  window.__saveHotExitSnapshot = function () {
    report('snapshot asked');
    return new Promise(function (done) {
      if (snapshotDelay < 0) return;
      setTimeout(function () {
        fetch('/_autosave', { method: 'POST', headers: { 'X-Orbimind-Token': TOKEN }, body: '{"fixture":"snapshot"}' })
          .then(function () { done(); }, function () { done(); });
      }, snapshotDelay);
    });
  };
  function run(cmd) {
    var arg = cmd.slice(cmd.indexOf(':') + 1);
    if (cmd.indexOf('navigate:') === 0) { location.href = arg; return; }
    if (cmd.indexOf('popup:') === 0 || cmd.indexOf('link:') === 0) {
      // A target the user clicks: without a click the view opens no window at all.
      var old = document.getElementById('target');
      if (old) old.remove();
      var t = document.createElement('a');
      t.id = 'target';
      t.textContent = cmd;
      t.style.cssText = 'position:fixed;left:100px;top:100px;width:400px;height:100px;background:#fc0;color:#000';
      if (cmd.indexOf('link:') === 0) { t.href = arg; t.target = '_blank'; }
      else t.addEventListener('click', function () { report('popup ' + (window.open(arg) === null ? 'none' : 'opened')); });
      document.body.appendChild(t);
      report('armed ' + cmd);
      return;
    }
    if (cmd === 'probe-ipc') {
      var d = Object.getOwnPropertyDescriptor(window, 'ipc');
      try { window.ipc = null; } catch (e) {}
      report('ipc configurable=' + d.configurable + ' writable=' + d.writable + ' frozen=' + Object.isFrozen(d.value) +
             ' kept=' + (window.ipc === d.value));
      return;
    }
    if (cmd.indexOf('snapshot:') === 0) { snapshotDelay = arg === 'never' ? -1 : Number(arg); report('snapshot set'); return; }
    if (cmd === 'report-token') { report('token ' + TOKEN); return; }
    if (cmd === 'field' || cmd === 'rich-field') {
      var prev = document.getElementById('field');
      if (prev) prev.remove();
      var f = document.createElement(cmd === 'field' ? 'input' : 'div');
      f.id = 'field';
      if (cmd === 'field') f.value = 'hello world';
      else { f.contentEditable = 'true'; f.textContent = 'hello world'; }
      f.style.cssText = 'position:fixed;left:100px;top:300px;width:400px;height:40px;font:20px sans-serif;' +
        'background:#fff;color:#000;margin:0;padding:0;border:0';
      document.body.appendChild(f);
      f.focus();
      if (cmd === 'field') f.select(); else document.getSelection().selectAllChildren(f);
      report('field ready');
      return;
    }
    if (cmd === 'report-field') {
      var field = document.getElementById('field');
      report('field ' + (field.value !== undefined ? field.value : field.textContent));
      return;
    }
    if (cmd === 'own-menu') {
      document.getElementById('bar').addEventListener('contextmenu', function (e) { e.preventDefault(); report('page menu'); });
      report('own menu ready');
      return;
    }
    if (cmd === 'drag-on-press') {
      document.getElementById('bar').addEventListener('mousedown', function () { window.ipc.postMessage('win-drag'); });
      report('drag ready');
      return;
    }
    window.ipc.postMessage(cmd);
  }
  function next() {
    fetch('/_fixture-next', { headers: { 'X-Orbimind-Token': TOKEN } })
      .then(function (r) { return r.text(); })
      .then(function (cmd) { if (cmd) run(cmd); setTimeout(next, cmd ? 0 : 25); },
            function () { setTimeout(next, 100); });
  }
  // Every right click, before the view decides on a menu of its own.
  document.addEventListener('contextmenu', function (e) {
    report('contextmenu ' + (e.target.id || e.target.tagName.toLowerCase()));
  });
  report('loaded ' + location.href);
  next();
})();
)JS";

std::vector<EmbeddedFile>& fixture_files() {
  static std::vector<EmbeddedFile> files;
  return files;
}

// Lines of the command file, each handed out once, in order. The test only
// appends whole lines; a line without its line break is not complete yet.
std::string next_command() {
  static std::mutex mutex;
  static std::size_t taken = 0;
  std::lock_guard lock(mutex);
  const char* path = std::getenv("ORBIMIND_FIXTURE_COMMANDS");
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  std::size_t at = 0;
  for (std::size_t i = 0; i < taken; ++i) {
    at = text.find('\n', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  auto end = text.find('\n', at);
  if (end == std::string::npos) return {};
  ++taken;
  return text.substr(at, end - at);
}

}  // namespace

int main(int argc, char** argv) {
  orbimind::app::Fixture fixture;
  fixture.sources = [](service::AssetSources sources) {
    auto& files = fixture_files();
    for (const auto& f : sources.page)
      if (f.route != "/index.html" && f.route != "/app/boot.js") files.push_back(f);
    files.push_back(EmbeddedFile{"/index.html", kPage, "text/html"});
    files.push_back(EmbeddedFile{"/app/boot.js", kBoot, "text/javascript"});
    sources.page = files;
    return sources;
  };
  fixture.extra_routes = [](service::Router& router, service::ServiceState&) {
    router.add("/_fixture-next", boost::beast::http::verb::get, service::BodyKind::none,
               [](service::Request&) -> boost::asio::awaitable<service::Response> {
                 co_return service::Response::plain(boost::beast::http::status::ok, next_command());
               });
  };
  return orbimind::app::run(
      argc, argv, [] { return orbimind::platform::make_gtk_shell(orbimind::platform::data_dir()); }, fixture);
}
