// The service's open and save dialogs, as the desktop's own file chooser
// (the portal's where there is one), modal to the window.
#include "platform/gtk/gtk_shell.hpp"

#include <cctype>

namespace orbimind::platform {

namespace {

// "smm" → "*.[sS][mM][mM]": endings match whatever their letter case.
std::string any_case_pattern(const std::string& ending) {
  std::string pattern = "*.";
  // Read as unsigned char because std::isalpha is undefined for negative values, which bytes above
  // 127 would be in a signed char.
  for (unsigned char c : ending) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      // Digits and other characters stand as they are, so "mp3" gives "*.[mM][pP]3".
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Owns the reply allocated in choose_file and calls it once; a cancel, or a choice with no local
// path, reaches it as an empty optional.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogReply> reply(static_cast<DialogReply*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  // Drops the reference choose_file got from gtk_file_chooser_native_new; the path is already
  // copied, so the reply needs nothing from the dialog.
  g_object_unref(dialog);
  (*reply)(std::move(chosen));
}

}  // namespace

void GtkShell::choose_file(const DialogRequest& request, DialogReply reply) {
  const bool save = request.kind == DialogRequest::Kind::save;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), window_, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.label.c_str());
    // A filter without endings accepts every file.
    if (f.endings.empty()) gtk_file_filter_add_pattern(filter, "*");
    for (const auto& ending : f.endings) gtk_file_filter_add_pattern(filter, any_case_pattern(ending).c_str());
    // The chooser takes over the filter's floating reference, so there is no unref here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  }
  // On the heap because the response arrives from the main loop, after this call has returned.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new DialogReply(std::move(reply)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace orbimind::platform
