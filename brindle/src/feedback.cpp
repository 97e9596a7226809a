// The feedback client: validated, signed requests to the feedback service,
// and the notifications kept in the state file.
#include "brindle/services.hpp"
#include "brindle/store.hpp"

#include "http_client.hpp"
#include "util.hpp"

#include <orbimind/crypto.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>

namespace brindle {

namespace bj = boost::json;

namespace {

constexpr std::size_t kSeenLimit = 200;
constexpr std::uint64_t kShowLimit = 10;
constexpr std::size_t kImageLimit = 5'242'880;
constexpr std::size_t kFileLimit = 10'485'760;
constexpr std::size_t kTotalLimit = 20'971'520;

std::atomic<std::uint64_t> nonce_counter{0};

bj::value failed(std::string_view error) {
  bj::object o;
  o["success"] = false;
  o["error"] = error;
  return o;
}

bj::value offline() { return failed("offline"); }

struct Checked {
  std::string name, mime;
  const std::string* data = nullptr;  // as the page sent it
  std::size_t size = 0;
  std::string digest;  // of the decoded bytes
};

// The attachments that pass every rule, or the first rule's refusal.
std::variant<std::vector<Checked>, std::string> check_attachments(const std::optional<std::vector<Attachment>>& given) {
  std::vector<Checked> out;
  if (!given) return out;
  if (given->size() > 3) return std::string("附件最多 3 个");
  static const std::array<std::string_view, 5> images = {"jpg", "jpeg", "png", "gif", "webp"};
  static const std::array<std::string_view, 5> files = {"txt", "log", "md", "pdf", "zip"};
  std::size_t total = 0;
  for (const auto& a : *given) {
    Checked c;
    c.name = std::string(text::trim_unicode(a.name));
    c.mime = text::ascii_lower(text::trim_unicode(a.mime));
    if (c.name.empty() || c.mime.empty()) return std::string("附件信息不完整");
    auto dot = c.name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : text::ascii_lower(c.name.substr(dot + 1));
    bool image = std::find(images.begin(), images.end(), ext) != images.end();
    bool file = std::find(files.begin(), files.end(), ext) != files.end();
    if (!image && !file) return std::string("附件类型不支持");
    std::string_view data = a.data;
    if (auto comma = data.find(','); comma != std::string_view::npos &&
                                     text::istarts_with_ascii(data.substr(0, comma), "data:"))
      data.remove_prefix(comma + 1);
    auto bytes = orbimind::crypto::base64_decode(data);
    if (!bytes) return std::string("附件数据无效");
    c.size = bytes->size();
    if (image && (c.size == 0 || c.size > kImageLimit)) return std::string("图片附件不能超过 5MB");
    if (file && (c.size == 0 || c.size > kFileLimit)) return std::string("附件不能超过 10MB");
    total += c.size;
    if (total > kTotalLimit) return std::string("附件总大小不能超过 20MB");
    c.data = &a.data;
    c.digest = detail::sha256_hex(*bytes);
    out.push_back(std::move(c));
  }
  return out;
}

// "|" + the digest over all attachments, or nothing without any.
std::string attachment_digest(const std::vector<Checked>& attachments) {
  if (attachments.empty()) return {};
  std::string lines;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    if (i) lines += "\n";
    lines += detail::sha256_hex(a.name + "|" + a.mime + "|" + std::to_string(a.size) + "|" + a.digest);
  }
  return "|" + detail::sha256_hex(lines);
}

// Appends `s` as a JSON string, escaped straight into `out`.
void append_json_text(std::string& out, std::string_view s) {
  bj::serializer writer;
  writer.reset(bj::string_view(s.data(), s.size()));
  char buffer[64 * 1024];
  while (!writer.done()) {
    auto piece = writer.read(buffer, sizeof buffer);
    out.append(piece.data(), piece.size());
  }
}

// The request's JSON text: `fields`, then the attachments when there are
// any. Their data (up to 28 MB of Base64) is written once, into the text
// itself, rather than copied into a JSON value first.
std::string request_text(const bj::object& fields, const std::vector<Checked>& attachments) {
  std::string out = bj::serialize(fields);
  if (attachments.empty()) return out;
  std::size_t room = out.size() + 32;
  for (const auto& a : attachments) room += a.name.size() + a.mime.size() + a.data->size() + 64;
  out.reserve(room);
  out.pop_back();  // the closing brace
  out += R"(,"attachments":[)";
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    out += i ? R"(,{"name":)" : R"({"name":)";
    append_json_text(out, a.name);
    out += R"(,"mime":)";
    append_json_text(out, a.mime);
    out += R"(,"data":)";
    append_json_text(out, *a.data);
    out += '}';
  }
  out += "]}";
  return out;
}

struct Fresh {
  std::uint64_t ts;
  std::string nonce;
};

Fresh fresh() {
  std::uint64_t ts = detail::now_seconds();
  return {ts, std::to_string(ts) + "-" + std::to_string(::getpid()) + "-" + std::to_string(nonce_counter++)};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string text_of(const bj::value* v) { return v && v->is_string() ? std::string(v->get_string()) : std::string(); }

bool is_true(const bj::value* v) { return v && v->is_bool() && v->get_bool(); }

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::uint64_t show_limit(const bj::value* v) {
  std::uint64_t n = 0;
  if (v && v->is_uint64()) n = v->get_uint64();
  else if (v && v->is_int64() && v->get_int64() > 0) n = static_cast<std::uint64_t>(v->get_int64());
  return n == 0 ? 1 : std::min(n, kShowLimit);
}

bool reply_pending(const bj::value& reply, const StoreData& d) {
  const auto* o = reply.if_object();
  if (!o) return false;
  std::string id = text_of(o->if_contains("id"));
  if (id.empty() || contains(d.feedback_seen_reply_ids, id) || is_true(o->if_contains("read"))) return false;
  auto count = d.feedback_reply_show_counts.find(id);
  std::uint64_t shown = count == d.feedback_reply_show_counts.end() ? 0 : count->second;
  return shown < show_limit(o->if_contains("show_count"));
}

const bj::array* replies_of(const bj::value& thread) {
  const auto* o = thread.if_object();
  if (!o) return nullptr;
  const auto* r = o->if_contains("replies");
  return r ? r->if_array() : nullptr;
}

bool thread_pending(const bj::value& thread, const StoreData& d) {
  const auto* replies = replies_of(thread);
  return replies && std::any_of(replies->begin(), replies->end(), [&](const bj::value& r) { return reply_pending(r, d); });
}

bool announcement_pending(const bj::value& a, const StoreData& d) {
  const auto* o = a.if_object();
  if (!o) return false;
  std::string id = text_of(o->if_contains("id"));
  if (id.empty() || contains(d.feedback_seen_announcement_ids, id) || is_true(o->if_contains("read"))) return false;
  const auto* once = o->if_contains("show_once");
  if (once && once->is_bool() && !once->get_bool()) return true;
  auto count = d.feedback_announcement_show_counts.find(id);
  return count == d.feedback_announcement_show_counts.end() || count->second == 0;
}

std::vector<std::string> trimmed_ids(const std::optional<std::vector<std::string>>& ids) {
  std::vector<std::string> out;
  if (!ids) return out;
  for (const auto& id : *ids) {
    auto t = text::trim_unicode(id);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

void remember(std::vector<std::string>& seen, const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    if (!contains(seen, id)) seen.push_back(id);
  if (seen.size() > kSeenLimit) seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(kSeenLimit));
}

bj::value id_of(const bj::value& thread) {
  const auto* o = thread.if_object();
  const auto* id = o ? o->if_contains("id") : nullptr;
  return id ? *id : bj::value(nullptr);
}

// The identity fields every request carries, or nullopt without any id.
struct Who {
  std::string legacy_id, hw_id;
  std::uint32_t client_open_count = 0;
};

std::optional<Who> identity(const BrindleConfig& c) {
  Who w;
  if (c.identity) {
    auto id = c.identity();
    w.hw_id = std::move(id.hw_id);
    w.client_open_count = id.client_open_count;
  }
  if (w.hw_id.empty() && w.legacy_id.empty()) return std::nullopt;
  return w;
}

// POSTs to the service; its JSON whatever the status, else nullopt.
std::optional<bj::value> post(const BrindleConfig& c, std::string_view endpoint, const std::string& body) {
  auto got = detail::http_post_json(c.feedback_base_url + std::string(endpoint), body, c.timings.feedback_timeout);
  if (got.end != detail::HttpResult::End::answered) return std::nullopt;
  boost::system::error_code ec;
  bj::value v = bj::parse(got.body, ec);
  if (ec) return std::nullopt;
  return v;
}

std::optional<bj::value> post(const BrindleConfig& c, std::string_view endpoint, const bj::object& body) {
  return post(c, endpoint, bj::serialize(body));
}

bj::object signed_body(const BrindleConfig& c, const Who& who, const Fresh& f, const std::string& base) {
  bj::object o;
  o["legacy_id"] = who.legacy_id;
  o["hw_id"] = who.hw_id;
  o["app"] = c.identifier;
  o["nonce"] = f.nonce;
  o["ts"] = f.ts;
  o["sig"] = detail::hmac_sha256_hex(c.feedback_key, base);
  return o;
}

bj::object messages_body(const BrindleConfig& c, const Who& who) {
  Fresh f = fresh();
  auto o = signed_body(c, who, f, join({who.legacy_id, who.hw_id, f.nonce, std::to_string(f.ts)}, "|"));
  o["full"] = true;
  return o;
}

}  // namespace

bj::value Services::submit(const SubmitRequest& request) {
  std::string kind = text::ascii_lower(text::trim_unicode(request.kind));
  std::string content(text::trim_unicode(request.content));
  std::string contact(text::trim_unicode(request.contact));
  if (kind != "feature" && kind != "bug") return failed("反馈类型不合法");
  std::size_t length = text::char_count(content);
  if (length < 5 || length > 2000) return failed("反馈内容长度需在 5~2000 字符");
  if (text::char_count(contact) > 200) return failed("联系方式过长");
  auto checked = check_attachments(request.attachments);
  if (auto* err = std::get_if<std::string>(&checked)) return failed(*err);
  const auto& attachments = std::get<std::vector<Checked>>(checked);
  auto who = identity(config_);
  if (!who) return failed("设备标识缺失");
  if (config_.feedback_key.empty()) return offline();

  Fresh f = fresh();
  std::string base = join({who->legacy_id, who->hw_id, config_.edition, config_.version, kind,
                           detail::sha256_hex(content), detail::sha256_hex(contact),
                           std::to_string(who->client_open_count), f.nonce, std::to_string(f.ts)},
                          "|") +
                     attachment_digest(attachments);
  bj::object o;
  o["legacy_id"] = who->legacy_id;
  o["hw_id"] = who->hw_id;
  o["edition"] = config_.edition;
  o["app_version"] = config_.version;
  o["app"] = config_.identifier;
  o["kind"] = kind;
  o["content"] = content;
  o["contact"] = contact;
  o["client_open_count"] = who->client_open_count;
  o["nonce"] = f.nonce;
  o["ts"] = f.ts;
  o["sig"] = detail::hmac_sha256_hex(config_.feedback_key, base);
  return post(config_, "/submit", request_text(o, attachments)).value_or(offline());
}

bj::value Services::list() {
  auto who = identity(config_);
  if (!who) return failed("设备标识缺失");
  if (config_.feedback_key.empty()) return offline();
  return post(config_, "/messages", messages_body(config_, *who)).value_or(offline());
}

bj::value Services::reply(const ReplyRequest& request) {
  std::string thread_id(text::trim_unicode(request.thread_id));
  std::string content(text::trim_unicode(request.content));
  if (thread_id.empty()) return failed("反馈不存在");
  if (content.empty()) return failed("回复内容不能为空");
  if (text::char_count(content) > 2000) return failed("回复内容长度需在 1~2000 字符");
  auto checked = check_attachments(request.attachments);
  if (auto* err = std::get_if<std::string>(&checked)) return failed(*err);
  const auto& attachments = std::get<std::vector<Checked>>(checked);
  auto who = identity(config_);
  if (!who) return failed("设备标识缺失");
  if (config_.feedback_key.empty()) return offline();

  Fresh f = fresh();
  std::string base = join({who->legacy_id, who->hw_id, thread_id, detail::sha256_hex(content), f.nonce,
                           std::to_string(f.ts)},
                          "|") +
                     attachment_digest(attachments);
  bj::object o;
  o["legacy_id"] = who->legacy_id;
  o["hw_id"] = who->hw_id;
  o["app"] = config_.identifier;
  o["thread_id"] = thread_id;
  o["content"] = content;
  o["nonce"] = f.nonce;
  o["ts"] = f.ts;
  o["sig"] = detail::hmac_sha256_hex(config_.feedback_key, base);
  return post(config_, "/reply", request_text(o, attachments)).value_or(offline());
}

bj::object Services::notifications() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  const std::int64_t interval =
      std::chrono::duration_cast<std::chrono::nanoseconds>(config_.timings.refresh_interval).count();
  std::int64_t last = last_refresh_.load();
  // Only the call that moves the start time forward starts a refresh.
  while (last == kNever || now - last >= interval) {
    if (last_refresh_.compare_exchange_weak(last, now)) {
      background_([this] { refresh(); });
      break;
    }
  }

  StoreData d = read_store(config_.state_file);
  bj::array threads;
  for (const auto& t : d.feedback_pending_threads) {
    const auto* replies = replies_of(t);
    if (!replies) continue;
    bj::array pending;
    for (const auto& r : *replies)
      if (reply_pending(r, d)) pending.push_back(r);
    if (pending.empty()) continue;
    bj::object thread = t.get_object();
    thread["replies"] = std::move(pending);
    threads.push_back(std::move(thread));
  }
  bj::array announcements;
  for (const auto& a : d.feedback_announcements)
    if (announcement_pending(a, d)) announcements.push_back(a);
  bj::object o;
  o["success"] = true;
  o["threads"] = std::move(threads);
  o["announcements"] = std::move(announcements);
  return o;
}

void Services::refresh() {
  auto who = identity(config_);
  if (!who || config_.feedback_key.empty()) return;
  auto answer = post(config_, "/messages", messages_body(config_, *who));
  if (!answer || !answer->is_object()) return;
  const auto& a = answer->get_object();
  update_store(
      config_.state_file,
      [&](StoreData& d) {
        if (const auto* list = a.if_contains("feedback_threads"); list && list->is_array()) {
          for (const auto& t : list->get_array()) {
            const auto* replies = replies_of(t);
            if (!replies || replies->empty()) continue;
            auto& stored = d.feedback_pending_threads;
            auto same = std::find_if(stored.begin(), stored.end(), [&](const bj::value& s) { return id_of(s) == id_of(t); });
            if (same != stored.end()) *same = t;
            else stored.push_back(t);
          }
        }
        if (const auto* list = a.if_contains("announcements"); list && list->is_array())
          d.feedback_announcements = list->get_array();
      },
      {config_.timings.state_lock_wait, config_.timings.state_lock_retry});
}

bj::object Services::acknowledge(const AckRequest& request) {
  auto reply_ids = trimmed_ids(request.reply_ids);
  auto shown_ids = trimmed_ids(request.shown_ids);
  auto announcement_ids = trimmed_ids(request.announcement_ids);
  auto shown_announcement_ids = trimmed_ids(request.shown_announcement_ids);
  update_store(
      config_.state_file,
      [&](StoreData& d) {
        remember(d.feedback_seen_reply_ids, reply_ids);
        for (const auto& id : shown_ids) ++d.feedback_reply_show_counts[id];
        remember(d.feedback_seen_announcement_ids, announcement_ids);
        for (const auto& id : shown_announcement_ids) ++d.feedback_announcement_show_counts[id];

        auto& threads = d.feedback_pending_threads;
        threads.erase(std::remove_if(threads.begin(), threads.end(),
                                     [&](const bj::value& t) { return !thread_pending(t, d); }),
                      threads.end());
        std::set<std::string> kept;
        for (const auto& t : threads)
          if (const auto* replies = replies_of(t))
            for (const auto& r : *replies)
              if (const auto* o = r.if_object()) kept.insert(text_of(o->if_contains("id")));
        std::erase_if(d.feedback_reply_show_counts, [&](const auto& entry) { return !kept.contains(entry.first); });
      },
      {config_.timings.state_lock_wait, config_.timings.state_lock_retry});
  if (!reply_ids.empty()) mark_read("/read", "reply_ids", reply_ids);
  if (!announcement_ids.empty()) mark_read("/announcements/read", "announcement_ids", announcement_ids);
  bj::object o;
  o["success"] = true;
  return o;
}

void Services::mark_read(const char* endpoint, const char* key, std::vector<std::string> ids) {
  background_([this, endpoint, key, ids = std::move(ids)] {
    auto who = identity(config_);
    if (!who || config_.feedback_key.empty()) return;
    Fresh f = fresh();
    std::string base = join({who->legacy_id, who->hw_id, detail::sha256_hex(join(ids, ",")), f.nonce,
                             std::to_string(f.ts)},
                            "|");
    auto o = signed_body(config_, *who, f, base);
    bj::array list;
    for (const auto& id : ids) list.emplace_back(id);
    o[key] = std::move(list);
    post(config_, endpoint, o);
  });
}

}  // namespace brindle
