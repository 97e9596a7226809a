// File lists on the clipboard, in the forms file managers read and write:
// text/uri-list, GNOME's copied-files list, and the paths as plain text.
#include "platform/gtk/gtk_shell.hpp"

#include <sstream>
#include <utility>

namespace orbimind::platform {

namespace {

enum Target : guint { kUriList = 1, kCopiedFiles = 2, kText = 3 };

struct Offer {
  std::string uri_list, copied_files, text;
};

GdkAtom atom(const char* name) { return gdk_atom_intern_static_string(name); }

void give(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  auto set = [&](const std::string& bytes) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  };
  if (info == kUriList) set(offer->uri_list);
  else if (info == kCopiedFiles) set(offer->copied_files);
  else gtk_selection_data_set_text(selection, offer->text.c_str(), static_cast<gint>(offer->text.size()));
}

void forget(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// A file URL of this machine as a path; nothing for other URLs.
std::optional<std::string> local_path(const std::string& uri) {
  char* host = nullptr;
  char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::optional<std::string> out;
  if (path && (!host || !*host || g_ascii_strcasecmp(host, "localhost") == 0)) out = path;
  g_free(path);
  g_free(host);
  return out;
}

std::vector<std::string> paths_in(const std::string& text, bool skip_first_line) {
  std::vector<std::string> paths;
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::exchange(first, false) && skip_first_line) continue;  // "copy" or "cut"
    if (line.empty() || line.front() == '#') continue;
    if (auto p = local_path(line)) paths.push_back(*p);
  }
  return paths;
}

struct Request {
  FilesReply reply;
};

std::string bytes_of(GtkSelectionData* data) {
  gint length = gtk_selection_data_get_length(data);
  if (length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), static_cast<std::size_t>(length));
}

void got_copied_files(GtkClipboard*, GtkSelectionData* data, gpointer p) {
  std::unique_ptr<Request> request(static_cast<Request*>(p));
  request->reply(paths_in(bytes_of(data), true));
}

void got_uri_list(GtkClipboard* clipboard, GtkSelectionData* data, gpointer p) {
  auto paths = paths_in(bytes_of(data), false);
  if (!paths.empty()) {
    std::unique_ptr<Request> request(static_cast<Request*>(p));
    return request->reply(std::move(paths));
  }
  gtk_clipboard_request_contents(clipboard, atom("x-special/gnome-copied-files"), got_copied_files, p);
}

}  // namespace

void GtkShell::clipboard_files(FilesReply reply) {
  // The clipboard is read on the main loop; the answer comes back through it.
  gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), atom("text/uri-list"), got_uri_list,
                                 new Request{std::move(reply)});
}

bool GtkShell::copy_files_to_clipboard(const std::vector<std::string>& paths) {
  auto offer = std::make_unique<Offer>();
  offer->copied_files = "copy";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) offer->text += '\n';
    offer->text += paths[i];
    char* uri = g_filename_to_uri(paths[i].c_str(), nullptr, nullptr);
    if (!uri) continue;  // not an absolute path: no URL for it
    offer->uri_list += std::string(uri) + "\r\n";
    offer->copied_files += '\n' + std::string(uri);
    g_free(uri);
  }
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, atom("text/uri-list"), 0, kUriList);
  gtk_target_list_add(list, atom("x-special/gnome-copied-files"), 0, kCopiedFiles);
  gtk_target_list_add_text_targets(list, kText);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  bool ok = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give, forget, offer.get());
  if (ok) {
    offer.release();  // the clipboard owns it now and frees it when replaced
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  }
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  return ok;
}

}  // namespace orbimind::platform
