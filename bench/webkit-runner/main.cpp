// A bare WebKitGTK runner for page benchmarks: the view the program builds
// (GtkOffscreenWindow, the `ipc` message channel), one page, and nothing else.
// Every message the page posts goes to stdout, one per line. JavaScript from
// --script FILE and then from stdin lines runs once the page is ready.
//
// Usage: webkit-runner URL [--html FILE] [--script FILE] [--wait ui-ready|load]
//                          [--timeout SECONDS] [--snapshot FILE.png]
//   --html FILE   load FILE's text as the page at URL (so it has URL's origin)
//   --wait        ready when the page posts "ui-ready" (default) or when it
//                 has finished loading, for pages that never post it
//   --snapshot    the visible view as PNG, written just before exit
// Exits 0 when the page posts "bench-done", 2 at the timeout, 1 when the page
// fails to load or its web process ends.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// What the program installs, minus the freezing: the page sees the same
// `window.ipc.postMessage`.
constexpr const char* kIpcScript =
    "window.ipc={postMessage:function(m){window.webkit.messageHandlers.ipc.postMessage(String(m));}};";

struct Options {
  std::string url;
  std::optional<std::string> html, script, snapshot;
  bool wait_for_load = false;
  unsigned timeout_s = 600;
};

struct Runner {
  Options options;
  WebKitWebView* view = nullptr;
  bool ready = false;
  std::deque<std::string> pending;  // scripts that arrived before the page was ready
  int status = 0;
  bool quitting = false;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A script that throws says so on stderr; its value is of no interest (and a
// value WebKit cannot hand back, such as a promise, is no failure).
void evaluate(Runner& r, const std::string& script) {
  webkit_web_view_evaluate_javascript(
      r.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error && !g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
          std::fprintf(stderr, "webkit-runner: script failed: %s\n", error->message);
        if (error) g_error_free(error);
      },
      nullptr);
}

void run_or_queue(Runner& r, std::string script) {
  if (r.ready) evaluate(r, script);
  else r.pending.push_back(std::move(script));
}

void become_ready(Runner& r) {
  if (r.ready) return;
  r.ready = true;
  while (!r.pending.empty()) {
    evaluate(r, r.pending.front());
    r.pending.pop_front();
  }
}

void finish(Runner& r, int status) {
  if (r.quitting) return;
  r.quitting = true;
  r.status = status;
  std::fflush(stdout);
  if (!r.options.snapshot) return gtk_main_quit();
  // a page stuck in a long script never draws: leave without the snapshot
  g_timeout_add_seconds(5, [](gpointer) -> gboolean {
    std::fprintf(stderr, "webkit-runner: no snapshot: the page did not draw\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  webkit_web_view_get_snapshot(
      r.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer self) {
        auto& r = *static_cast<Runner*>(self);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (surface) {
          cairo_surface_write_to_png(surface, r.options.snapshot->c_str());
          cairo_surface_destroy(surface);
        } else {
          std::fprintf(stderr, "webkit-runner: no snapshot: %s\n", error ? error->message : "?");
        }
        if (error) g_error_free(error);
        gtk_main_quit();
      },
      &r);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto& r = *static_cast<Runner*>(self);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string message = text ? text : "";
  g_free(text);
  // one message a line, whatever it holds
  for (auto at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) message.replace(at, 1, "\\n");
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (message == "ui-ready") become_ready(r);
  else if (message == "bench-done") finish(r, 0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& r = *static_cast<Runner*>(self);
  if (event == WEBKIT_LOAD_FINISHED && r.options.wait_for_load) become_ready(r);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  std::fprintf(stderr, "webkit-runner: %s did not load: %s\n", uri, error->message);
  finish(*static_cast<Runner*>(self), 1);
  return TRUE;
}

void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  std::fprintf(stderr, "webkit-runner: the web process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  auto& r = *static_cast<Runner*>(self);
  r.options.snapshot.reset();  // nothing left to draw
  finish(r, 1);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer self) {
  auto& r = *static_cast<Runner*>(self);
  gchar* line = nullptr;
  gsize length = 0;
  // a closed pipe polls as hung up, with nothing more to read
  if (!(condition & G_IO_IN)) return G_SOURCE_REMOVE;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (line) {
    std::string script(line, length);
    g_free(line);
    while (!script.empty() && (script.back() == '\n' || script.back() == '\r')) script.pop_back();
    if (!script.empty()) run_or_queue(r, std::move(script));
  }
  // the page keeps running after stdin closes; only the page or the timeout ends it
  return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--html" && (v = value())) o.html = v;
    else if (arg == "--script" && (v = value())) o.script = v;
    else if (arg == "--snapshot" && (v = value())) o.snapshot = v;
    else if (arg == "--timeout" && (v = value())) o.timeout_s = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else if (arg == "--wait" && (v = value()) && (std::strcmp(v, "load") == 0 || std::strcmp(v, "ui-ready") == 0))
      o.wait_for_load = std::strcmp(v, "load") == 0;
    else if (o.url.empty() && !arg.starts_with("--")) o.url = arg;
    else return std::nullopt;
  }
  if (o.url.empty()) return std::nullopt;
  return o;
}

// The program's view settings; nothing about acceleration is set there, so
// nothing is set here either and both run with WebKit's defaults.
WebKitWebView* make_view(Runner& r) {
  // The figures are taken after start-up, so an ephemeral context (no disk
  // cache) changes nothing that is measured.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), &r);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  WebKitUserScript* ipc = webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ipc);
  webkit_user_script_unref(ipc);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  const GdkRGBA light{245 / 255.0, 245 / 255.0, 247 / 255.0, 1};
  webkit_web_view_set_background_color(view, &light);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &r);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &r);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_crashed), &r);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "webkit-runner: no display\n");
    return 1;
  }
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: webkit-runner URL [--html FILE] [--script FILE] [--wait ui-ready|load] "
                 "[--timeout SECONDS] [--snapshot FILE.png]\n");
    return 1;
  }
  Runner r;
  r.options = *options;

  std::optional<std::string> html;
  if (r.options.html && !(html = read_file(*r.options.html))) {
    std::fprintf(stderr, "webkit-runner: cannot read %s\n", r.options.html->c_str());
    return 1;
  }
  if (r.options.script) {
    auto script = read_file(*r.options.script);
    if (!script) {
      std::fprintf(stderr, "webkit-runner: cannot read %s\n", r.options.script->c_str());
      return 1;
    }
    r.pending.push_back(std::move(*script));
  }

  // Off screen, as the program's hidden window: the page gets animation
  // frames and unthrottled timers without a mapped window.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  r.view = make_view(r);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(r.view));
  gtk_widget_show_all(window);

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &r);
  g_io_channel_unref(in);

  g_timeout_add_seconds(
      r.options.timeout_s,
      [](gpointer self) -> gboolean {
        std::fprintf(stderr, "webkit-runner: timeout\n");
        finish(*static_cast<Runner*>(self), 2);
        return G_SOURCE_REMOVE;
      },
      &r);

  if (html) webkit_web_view_load_alternate_html(r.view, html->c_str(), r.options.url.c_str(), r.options.url.c_str());
  else webkit_web_view_load_uri(r.view, r.options.url.c_str());
  gtk_main();
  return r.status;
}
