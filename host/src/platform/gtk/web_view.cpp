// The web view: the page of the local service and nothing else, its one-way
// message channel `window.ipc`, and script run in the page.
#include "platform/gtk/gtk_shell.hpp"

#include <string_view>

namespace orbimind::platform {

namespace {

// Installed before any page script runs; `ipc` can be neither replaced nor
// changed by the page.
constexpr const char* kIpcScript =
    "(function(){var h=window.webkit.messageHandlers.ipc;"
    "var ipc=Object.freeze({postMessage:function(t){h.postMessage(String(t));}});"
    "Object.defineProperty(window,'ipc',{value:ipc,writable:false,enumerable:false,configurable:false});})();";

std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path);
}

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// The service's own pages, and the empty documents the page builds its own
// frames from (they inherit the page's origin).
bool stays_in_view(std::string_view uri, std::string_view origin) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string target_of(WebKitNavigationAction* action) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return raw ? raw : "";
}

// Elsewhere on the web: the system browser, as an "external:" message would.
void send_away(GtkShell& shell, const std::string& uri) {
  if (!stays_in_view(uri, shell.origin) && is_web_address(uri)) shell.open_external(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* shell = static_cast<GtkShell*>(self);
  std::string uri = target_of(
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  if (shell->take_drop(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_in_view(uri, shell->origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  send_away(*shell, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open never gets a view of its own (links into new windows stop at
// the policy decision above).
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  send_away(*static_cast<GtkShell*>(self), target_of(action));
  return nullptr;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string message = text ? text : "";
  g_free(text);
  if (shell->on_message) shell->on_message(message);
}

// The asynchronous clipboard read asks for permission, and an unanswered
// request is denied: the service's own page may read what the user pastes.
// Every other request (and any other page) gets WebKit's default, a denial.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string& origin = static_cast<GtkShell*>(self)->origin;
  if (!uri || !std::string_view(uri).starts_with(origin) || !stays_in_view(uri, origin)) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

// The drag the page asks for starts from the pointer's latest press.
gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event->type == GDK_BUTTON_PRESS)
    shell->last_press = GtkShell::Press{event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                        event->time};
  return FALSE;
}

}  // namespace

void GtkShell::load_page(const std::string& url, PageMessageHandler handler) {
  on_message = std::move(handler);
  origin = origin_of(url);

  const std::string data = (data_dir_ / "WebView2" / "instances" / "default").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", data.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  WebKitUserScript* ipc = webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ipc);
  webkit_user_script_unref(ipc);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  watch_drops(GTK_WIDGET(view_));
  g_object_unref(content);
  g_object_unref(context);
  webkit_web_view_set_background_color(view_, &background_);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  limit_context_menu(view_);

  if (offscreen_) {
    gtk_container_add(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
    gtk_widget_show_all(offscreen_);
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
  }
  webkit_web_view_load_uri(view_, url.c_str());
}

void GtkShell::eval_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::call_script(const std::string& body, std::function<void()> done) {
  if (!view_) return done();
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*done)();
      },
      new std::function<void()>(std::move(done)));
}

}  // namespace orbimind::platform
