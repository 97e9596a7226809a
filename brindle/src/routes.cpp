/*
 * Builds the table of HTTP routes that exposes a Services object: each entry pairs a path and
 * method with a handler that turns a JSON body into a reply. Handlers that need a record go
 * through with_record, where a Fields reader copies typed members out of the body and keeps the
 * first problem it meets. Such a problem becomes the reply's error and the service is not called.
 * The other handlers ignore the body. The handlers capture the Services object by reference, so it
 * has to outlive the routes.
 */
#include "brindle/routes.hpp"

#include <orbimind/json.hpp>

namespace brindle {

namespace bj = boost::json;

namespace {

using orbimind::json::kind_name;

// Typed reading of a request record; the first problem is kept for the 422.
class Fields {
 public:
  // When the body is not a map, object_ stays null and find() then returns null for each key, so
  // the rest of a chain of reads runs harmlessly and this first message survives.
  Fields(bj::value& v, std::string& error, std::string where = {}) : error_(error), where_(std::move(where)) {
    object_ = v.if_object();
    if (!object_) fail(std::string("invalid type: ") + kind_name(v) + ", expected a map");
  }

  Fields& text(std::string_view key, std::string& out) {
    const bj::value* v = find(key);
    if (!object_) return *this;
    // A key that is present but null counts as mistyped here, not as missing; only the optional
    // readers accept null.
    if (!v) fail("missing field `" + std::string(key) + "`");
    else if (!v->is_string()) mistyped(key, *v, "a string");
    else out = std::string(v->get_string());
    return *this;
  }

  // Like text(), but the body keeps no copy: attachment data is large.
  Fields& taken_text(std::string_view key, std::string& out) {
    text(key, out);
    // text() copies the string out first; this second lookup gives a mutable pointer into the
    // caller's body, so the original can be emptied there. The body is therefore no longer
    // complete once it has been read.
    if (bj::value* v = find(key); v && v->is_string()) {
      v->get_string().clear();
      v->get_string().shrink_to_fit();
    }
    return *this;
  }

  Fields& optional_text(std::string_view key, std::optional<std::string>& out) {
    const bj::value* v = find(key);
    // An absent key and an explicit null mean the same: `out` keeps what it had and no problem is
    // recorded.
    if (!v || v->is_null()) return *this;
    if (!v->is_string()) mistyped(key, *v, "a string");
    else out = std::string(v->get_string());
    return *this;
  }

  Fields& optional_texts(std::string_view key, std::optional<std::vector<std::string>>& out) {
    const bj::value* v = find(key);
    if (!v || v->is_null()) return *this;
    if (!v->is_array()) return mistyped(key, *v, "a sequence");
    // Built aside and moved into `out` at the end, so a wrong element leaves `out` untouched. An
    // empty array gives a list that is set but empty, which differs from no list.
    std::vector<std::string> list;
    for (const auto& e : v->get_array()) {
      if (!e.is_string()) return mistyped(key, e, "a string");
      list.emplace_back(e.get_string());
    }
    out = std::move(list);
    return *this;
  }

  Fields& optional_attachments(std::string_view key, std::optional<std::vector<Attachment>>& out) {
    bj::value* v = find(key);
    if (!v || v->is_null()) return *this;
    if (!v->is_array()) return mistyped(key, *v, "a sequence");
    std::vector<Attachment> list;
    for (auto& e : v->get_array()) {
      Attachment a;
      // The nested reader writes to the same error_ as the outer one, so the first problem in the
      // whole record wins. Its prefix places the message: an entry without a name gives
      // "attachments: missing field `name`". A bad entry does not end the loop; with_record later
      // drops the whole record.
      Fields(e, error_, std::string(key) + ": ").text("name", a.name).text("mime", a.mime).taken_text("data", a.data);
      list.push_back(std::move(a));
    }
    out = std::move(list);
    return *this;
  }

 private:
  bj::value* find(std::string_view key) const { return object_ ? object_->if_contains(key) : nullptr; }
  void fail(std::string message) {
    // Later problems are often consequences of the first, so they are ignored once error_ holds
    // something.
    if (error_.empty()) error_ = where_ + message;
  }
  Fields& mistyped(std::string_view key, const bj::value& v, const char* expected) {
    fail(std::string(key) + ": invalid type: " + kind_name(v) + ", expected " + expected);
    return *this;
  }

  // Owned by with_record and shared with nested readers; it must outlive the reader.
  std::string& error_;
  std::string where_;
  bj::object* object_ = nullptr;
};

RouteReply reply(bj::value v) { return RouteReply{std::move(v), std::nullopt}; }

// A submit or reply with attachments: too large a body is refused the way
// too large attachments are.
Route with_attachments(Route r) {
  r.body_limit = kFeedbackBodyLimit;
  bj::object refusal;
  refusal["success"] = false;
  refusal["error"] = "附件总大小不能超过 20MB";
  r.too_large = bj::value(std::move(refusal));
  return r;
}

// Reads the record with `read`, then answers with `answer` unless it did not fit.
template <class Record, class Read, class Answer>
RouteReply with_record(bj::value& body, Read read, Answer answer) {
  Record r;
  std::string error;
  read(Fields(body, error), r);
  // `answer` runs only when nothing was recorded, so a service does not see a half-filled record.
  if (!error.empty()) return RouteReply{nullptr, error};
  return reply(answer(r));
}

}  // namespace

std::vector<Route> routes(Services& svc) {
  using M = Route::Method;
  std::vector<Route> r;
  // The third member of an entry is true on exactly the routes whose handler reads the body.
  r.push_back(with_attachments({"/_feedback/submit", M::post, true, [&svc](bj::value& body) {
                 return with_record<SubmitRequest>(
                     body,
                     [](Fields&& f, SubmitRequest& q) {
                       f.text("kind", q.kind).text("content", q.content).text("contact", q.contact)
                           .optional_attachments("attachments", q.attachments);
                     },
                     [&](const SubmitRequest& q) { return svc.submit(q); });
               }}));
  r.push_back({"/_feedback/list", M::post, false, [&svc](const bj::value&) { return reply(svc.list()); }});
  r.push_back(with_attachments({"/_feedback/reply", M::post, true, [&svc](bj::value& body) {
                 return with_record<ReplyRequest>(
                     body,
                     [](Fields&& f, ReplyRequest& q) {
                       f.text("thread_id", q.thread_id).text("content", q.content)
                           .optional_attachments("attachments", q.attachments);
                     },
                     [&](const ReplyRequest& q) { return svc.reply(q); });
               }}));
  r.push_back({"/_feedback/ack", M::post, true, [&svc](bj::value& body) {
                 return with_record<AckRequest>(
                     body,
                     [](Fields&& f, AckRequest& q) {
                       // All four lists are optional, so an empty map is a valid acknowledgement.
                       f.optional_texts("reply_ids", q.reply_ids).optional_texts("shown_ids", q.shown_ids)
                           .optional_texts("announcement_ids", q.announcement_ids)
                           .optional_texts("shown_announcement_ids", q.shown_announcement_ids);
                     },
                     [&](const AckRequest& q) { return bj::value(svc.acknowledge(q)); });
               }});
  r.push_back({"/_feedback/notifications", M::get, false,
               [&svc](const bj::value&) { return reply(svc.notifications()); }});
  r.push_back({"/_update/check", M::get, false, [&svc](const bj::value&) { return reply(svc.check_reply()); }});
  r.push_back({"/_update/status", M::get, false, [&svc](const bj::value&) { return reply(svc.status()); }});
  r.push_back({"/_update/cached", M::get, false, [&svc](const bj::value&) { return reply(svc.cached()); }});
  r.push_back({"/_update/download", M::post, true, [&svc](bj::value& body) {
                 return with_record<DownloadRequest>(
                     body,
                     [](Fields&& f, DownloadRequest& q) {
                       // Values left out here are filled in by start_download from the state file.
                       f.optional_text("url", q.url).optional_text("version", q.version)
                           .optional_text("sha256", q.sha256);
                     },
                     [&](const DownloadRequest& q) { return bj::value(svc.start_download(q)); });
               }});
  r.push_back({"/_update/notify", M::post, true, [&svc](bj::value& body) {
                 // The record is a single optional string, so a map without `version` and one with
                 // a null version both reach notify() as no value, while a number there is
                 // refused.
                 return with_record<std::optional<std::string>>(
                     body, [](Fields&& f, std::optional<std::string>& version) { f.optional_text("version", version); },
                     [&](const std::optional<std::string>& version) { return bj::value(svc.notify(version)); });
               }});
  return r;
}

}  // namespace brindle
