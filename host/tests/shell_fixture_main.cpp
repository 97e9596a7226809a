// The real program with the GTK shell, serving a small test page in place of
// the editor. The page takes its orders from the file named by
// ORBIMIND_FIXTURE_COMMANDS (one per line, read through /_fixture-next) and
// reports every hook the host calls as a "fixture:" message, which the host
// logs as an unrecognised message on standard error. The file dialogs'
// state is written there too ("[fixture-dialog] …").
#include "app/startup.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/linux_facts.hpp"
#include "service/routes.hpp"

#include <gtk/gtk.h>

#include <cstdio>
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
// it never finishes); "drag-on-press" posts "win-drag" from the bar, then
// reports "pressed" and the page's next loss of focus ("blur");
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
      document.getElementById('bar').addEventListener('mousedown', function () {
        window.ipc.postMessage('win-drag');
        report('pressed');
        window.addEventListener('blur', function () { report('blur'); }, { once: true });
      });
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

// With ORBIMIND_FIXTURE_PAGE=editor the real editor page is served, with
// this driver loaded before its modules. It takes the same command file and
// reports what a test cannot see from outside: "node:TEXT" and "link:TEXT"
// (the centre of the text of the node with that text, or of its link icon,
// in window coordinates, or "none"), "el:ID" and "q:SELECTOR" (the same of
// an element), "shown:ID" (whether the element is shown), "active" (the
// selected nodes' texts), "confirm" (shown or hidden), "menu-paste" (a button
// at (20,90)–(220,130) that runs the menu's paste), "open:note",
// "open:icons" and "open:style" (the note editor, the marker picker or the
// style panel on the selection, which nothing on the page opens yet), "tip"
// (the note tooltip's title and text as JSON, or "hidden"), "focus" (the id
// of the focused element, or "body") and "tree" (text,
// note, markers and own styles of the root's children, as JSON), "palette"
// and "palette-state" (the palette panel) and "settings:MODE[:palette]" (a
// panel in that appearance), "services:about" or "services:feedback" (opens
// that dialog), "box:SELECTOR" (as "q:", also for elements in fixed layers,
// or "none") and "chips" (the names of the feedback form's attachments), and for
// the sidebar "tab:ID", "row:LABEL", "menu-item:TEXT", "files:DIR" and
// "files-dir". It reports every paste event with what it carried, every toast as "toast-shown TEXT"
// and every page error.
// It also reports, as "<hook> <screen>", what the title bar and status bar
// show once a launch hook of the host has done its work and the map is
// drawn, and "question <screen>" whenever the confirm dialog opens.
// "screen" reports the screen; "edit" changes the root's text as a user edit
// does and reports once the page counts it. The screen: "file=<title>
// dot=<dirty dot shown> status=<text>", then
// " question=<title>|<message>|<ok>|<cancel>|<danger>" while the confirm
// dialog is open.
constexpr std::string_view kEditorDriver = R"JS('use strict';
(function () {
  var TOKEN = '__API_TOKEN__';
  function report(text) { window.ipc.postMessage('fixture:' + text); }
  function textOf(html) { return new DOMParser().parseFromString(String(html || ''), 'text/html').body.textContent; }
  function find(text) {
    var found = null;
    (function walk(n) {
      if (!n || found) return;
      if (textOf(n.getData('text')) === text) found = n;
      (n.children || []).forEach(walk);
    })(window.mindMap && window.mindMap.renderer.root);
    return found;
  }
  // Positions hold once the launch document is in and rendering is idle, and
  // the window takes input once it has drawn a frame (a window not drawn yet
  // runs no animation frames).
  function settled() {
    if (!window.mindMap || initialFileLoading) return new Promise(function (r) { setTimeout(r, 50); }).then(settled);
    return waitRenderIdle().then(function () {
      return new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });
    });
  }
  var openers = {
    note: function () { openNoteEditor(); },
    icons: function () { openIconPicker(); },
    style: function () { openStyleEditor(); },
  };
  function centre(el) {
    var r = el.getBoundingClientRect();
    return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);
  }
  window.addEventListener('paste', function (e) {
    var d = e.clipboardData;
    var files = Array.prototype.map.call(d.files, function (f) { return f.name + '(' + f.type + ')'; });
    report('paste types=' + Array.prototype.join.call(d.types, ',') + ' files=' + files.join(',') +
           ' text=' + JSON.stringify(d.getData('text/plain')));
  }, true);
  // Every toast, as it is shown
  document.addEventListener('DOMContentLoaded', function () {
    var toast = document.getElementById('toast');
    new MutationObserver(function () { if (!toast.hidden) report('toast-shown ' + toast.textContent); })
      .observe(toast, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  });
  function el(id) { return document.getElementById(id); }
  function screen() {
    var s = 'file=' + el('fileName').textContent + ' dot=' + !el('dirtyDot').hidden + ' status=' + el('stSavedText').textContent;
    if (!el('confirmMask').hidden) {
      s += ' question=' + [el('confirmTitle').textContent, el('confirmText').textContent, el('confirmOk').textContent,
        el('confirmCancel').textContent, el('confirmOk').classList.contains('danger')].join('|');
    }
    return s;
  }
  // The page installs the launch hooks later; each is wrapped as it is installed.
  ['__openInitialFile', '__hostOpenPath', '__launchReady'].forEach(function (name) {
    var hook = null;
    function reported() {
      return Promise.resolve(hook.apply(window, arguments)).then(function (result) {
        return waitRenderIdle().then(function () { report(name + ' ' + screen()); return result; });
      });
    }
    Object.defineProperty(window, name, {
      configurable: true,
      get: function () { return hook && reported; },
      set: function (fn) { hook = fn; },
    });
  });
  document.addEventListener('DOMContentLoaded', function () {
    new MutationObserver(function () {
      if (!el('confirmMask').hidden) report('question ' + screen());
    }).observe(el('confirmMask'), { attributes: true, attributeFilter: ['hidden'] });
  });
  window.addEventListener('error', function (e) { report('page-error ' + e.message); });
  window.addEventListener('unhandledrejection', function (e) { report('page-error ' + (e.reason && e.reason.message)); });
  var commands = {
    node: function (arg) {
      settled().then(function () {
        var n = find(arg);
        // its text: a press on its picture goes to the picture's handles
        var el = n && n.group && (n._textData ? n._textData.node.node : n.group.node);
        report('node ' + arg + ' ' + (el ? centre(el) : 'none'));
      });
    },
    link: function (arg) {
      settled().then(function () {
        var n = find(arg);
        report('link ' + arg + ' ' + (n && n._hyperlinkData ? centre(n._hyperlinkData.node.node) : 'none'));
      });
    },
    el: function (arg) {
      var el = document.getElementById(arg);
      report('el ' + arg + ' ' + (el && el.offsetParent ? centre(el) : 'none'));
    },
    q: function (arg) {
      var el = document.querySelector(arg);
      report('q ' + arg + ' ' + (el && el.offsetParent ? centre(el) : 'none'));
    },
    shown: function (arg) { report('shown ' + arg + ' ' + !document.getElementById(arg).hidden); },
    focus: function () {
      var el = document.activeElement;
      report('focus ' + (el && el !== document.body && el.id ? el.id : 'body'));
    },
    tip: function () {
      var tip = document.querySelector('.node-note-tooltip');
      report('tip ' + (tip && !tip.hidden ? JSON.stringify([tip.firstChild.textContent, tip.lastChild.textContent]) : 'hidden'));
    },
    open: function (arg) { openers[arg](); report('opened ' + arg); },
    tree: function () {
      settled().then(function () {
        report('tree ' + JSON.stringify(window.mindMap.getData().children.map(function (c) {
          var own = {};
          ['color', 'fillColor', 'fontSize', 'fontWeight'].forEach(function (k) { if (c.data[k] !== undefined) own[k] = c.data[k]; });
          return { text: c.data.text, note: c.data.note || '', icon: c.data.icon || [], style: own };
        })));
      });
    },
    active: function () {
      report('active ' + JSON.stringify(window.mindMap.renderer.activeNodeList.map(function (n) { return textOf(n.getData('text')); })));
    },
    confirm: function () { report('confirm ' + (document.getElementById('confirmMask').hidden ? 'hidden' : 'shown')); },
    screen: function () { report('screen ' + screen()); },
    // Once the engine's echo of the load is past: an edit inside its
    // history step would be taken for that echo.
    edit: function () {
      if (state.pendingEcho) return setTimeout(commands.edit, 20);
      mindMap.execCommand('SET_NODE_TEXT', mindMap.renderer.root, '改过的');
      (function counted() {
        if (state.dirty) report('edited ' + screen());
        else setTimeout(counted, 20);
      })();
    },
    // The sidebar: a tab shown, the centre of a drawn row by its label (of
    // the outline or the file list) or of a menu item, the listed folder.
    tab: function (arg) {
      selectSbTab(arg, true);
      settled().then(function () { report('tab ' + arg + ' shown'); });
    },
    row: function (arg) {
      var el = Array.prototype.find.call(document.querySelectorAll('#sbBody .sb-view.on .sb-row'), function (r) {
        var l = r.querySelector('.sb-label');
        return l && l.textContent === arg;
      });
      report('row ' + arg + ' ' + (el ? centre(el) : 'none'));
    },
    'menu-item': function (arg) {
      var el = Array.prototype.find.call(document.querySelectorAll('.menu .mi'), function (m) { return m.textContent.indexOf(arg) >= 0; });
      report('menu-item ' + arg + ' ' + (el ? centre(el) : 'none'));
    },
    files: function (arg) {
      sbLoadFiles(arg).then(function () { report('files ' + sbFiles.dir); });
    },
    'files-dir': function () { report('files-dir ' + sbFiles.dir); },
    'menu-paste': function () {
      var b = document.createElement('button');
      b.textContent = 'menu paste';
      b.style.cssText = 'position:fixed;left:20px;top:90px;width:200px;height:40px;z-index:99999';
      b.addEventListener('mousedown', function (e) { e.preventDefault(); });
      b.addEventListener('click', function () { pasteFromMenu(); });
      document.body.appendChild(b);
      report('armed menu-paste');
    },
    // The palette panel opened: its anchors, the add button, the first
    // swatch (centre and colour) and what the pointer media query says.
    palette: function () {
      settled().then(function () {
        openPolinePanel();
        requestAnimationFrame(function () {
          var box = document.getElementById('polinePicker').svg.getBoundingClientRect();
          var swatch = document.querySelector('.poline-swatch');
          report('palette ' + JSON.stringify({
            anchors: polineUi.poline.anchorPoints.map(function (a) {
              return [Math.round(box.left + a.x * box.width), Math.round(box.top + a.y * box.height)];
            }),
            wheel: box.width,
            add: centre(document.getElementById('polineAddPoint')),
            swatch: centre(swatch),
            hex: swatch.dataset.hex,
            coarse: matchMedia('(pointer: coarse)').matches,
          }));
        });
      });
    },
    // The appearance switched and the settings panel opened (its box and
    // background colour), or the palette panel instead ("settings:light",
    // "settings:dark:palette")
    settings: function (arg) {
      var parts = arg.split(':');
      settled().then(function () {
        applyAppearance(parts[0], false);
        closePolinePanel();
        closeSettings();
        var el = document.getElementById(parts[1] === 'palette' ? 'polinePanel' : 'settingsPanel');
        if (parts[1] === 'palette') openPolinePanel();
        else openSettings();
        setTimeout(function () {
          var r = el.getBoundingClientRect();
          var rgb = getComputedStyle(el).backgroundColor.match(/\d+/g).slice(0, 3);
          report('settings ' + [r.left, r.top, r.width, r.height].map(Math.round).concat(rgb).join(' '));
        }, 400);
      });
    },
    // The wheel's anchors ([x, y, saturation]), the map's theme, the nodes
    // in the map and the focused element, once the frame's refresh is done.
    'palette-state': function () {
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          report('palette-state ' + JSON.stringify({
            anchors: polineUi.poline.anchorPoints.map(function (a) { return [a.x, a.y, a.color[1]]; }),
            theme: window.mindMap.getTheme(),
            nodes: countNodes(window.mindMap.getData()),
            focus: document.activeElement && document.activeElement.id,
          }));
        });
      });
    },
    services: function (arg) {
      if (arg === 'about') Brindle.openAbout();
      else Brindle.openFeedback();
      requestAnimationFrame(function () { report('services ' + arg + ' open'); });
    },
    box: function (arg) {
      var el = document.querySelector(arg);
      report('box ' + arg + ' ' + (el ? centre(el) : 'none'));
    },
    chips: function () {
      var names = document.querySelectorAll('#brindle-feedback-modal .brindle-feedback-body > .brindle-chips .brindle-chip-name');
      report('chips ' + JSON.stringify(Array.prototype.map.call(names, function (e) { return e.textContent; })));
    },
  };
  function next() {
    fetch('/_fixture-next', { headers: { 'X-Orbimind-Token': TOKEN } })
      .then(function (r) { return r.text(); })
      .then(function (cmd) {
        if (cmd) {
          var colon = cmd.indexOf(':');
          var name = colon < 0 ? cmd : cmd.slice(0, colon);
          if (commands[name]) commands[name](colon < 0 ? '' : cmd.slice(colon + 1));
          else window.ipc.postMessage(cmd);
        }
        setTimeout(next, cmd ? 0 : 25);
      }, function () { setTimeout(next, 100); });
  }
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

// What a file dialog shows the user: the file it would answer with and
// whether its accept button can be pressed, as "[fixture-dialog] TITLE|FILE|
// ready" (or "waiting") on standard error at every change. After typing in
// the location field GTK enables the button only a moment later; a Return
// before that does nothing.
void report_dialog(GtkWidget* dialog) {
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  std::fprintf(stderr, "[fixture-dialog] %s|%s|%s\n", title ? title : "", file ? file : "",
               accept && gtk_widget_is_sensitive(accept) ? "ready" : "waiting");
  g_free(file);
}

gboolean on_widget_mapped(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
  if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || g_object_get_data(G_OBJECT(widget), "fixture-watched")) return TRUE;
  g_object_set_data(G_OBJECT(widget), "fixture-watched", widget);
  g_signal_connect(widget, "selection-changed", G_CALLBACK(+[](GtkWidget* d, gpointer) { report_dialog(d); }), nullptr);
  // The button goes with its dialog: the handler cannot outlive it.
  if (GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT))
    g_signal_connect(accept, "notify::sensitive",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) { report_dialog(GTK_WIDGET(d)); }), widget);
  report_dialog(widget);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  orbimind::app::Fixture fixture;
  const char* page = std::getenv("ORBIMIND_FIXTURE_PAGE");
  const bool editor = page && std::string_view(page) == "editor";
  fixture.sources = [editor](service::AssetSources sources) {
    auto& files = fixture_files();
    static std::string editor_index;
    for (const auto& f : sources.page) {
      if (editor && f.route == "/index.html") {
        editor_index = std::string(f.bytes);
        editor_index.insert(editor_index.rfind("</body>"), "<script src=\"/app/fixture-driver.js\"></script>\n");
        files.push_back(EmbeddedFile{"/index.html", editor_index, f.media_type});
      } else if (editor || (f.route != "/index.html" && f.route != "/app/boot.js")) {
        files.push_back(f);
      }
    }
    if (editor) {
      files.push_back(EmbeddedFile{"/app/fixture-driver.js", kEditorDriver, "text/javascript"});
    } else {
      files.push_back(EmbeddedFile{"/index.html", kPage, "text/html"});
      files.push_back(EmbeddedFile{"/app/boot.js", kBoot, "text/javascript"});
    }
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
      argc, argv,
      [] {
        auto shell = orbimind::platform::make_gtk_shell(orbimind::platform::data_dir());
        // Widget signals exist once GTK is up.
        if (shell) g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_widget_mapped, nullptr, nullptr);
        return shell;
      },
      fixture);
}
