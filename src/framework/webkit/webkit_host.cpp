/*
 * Hosts the application's pages in GTK windows, one WebKit view to a window, all sharing one web
 * context. Page messages arrive through the injected bridge script, are tied to their window by
 * label and secret, and go to the application as invoke requests whose answers may come from
 * another thread. Content is served through registered URI schemes. Events, answers and closes
 * from other threads are posted to the main thread, where the window list is changed. Making the
 * host fixes the main thread and registers the schemes; running it then starts the application
 * inside the GTK loop.
 */
#include "framework/webkit/webkit_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "framework/bridge.hpp"
#include "framework/builtin_schemes.hpp"
#include "framework/call_timing.hpp"
#include "framework/random_text.hpp"
#include "framework/webkit/main_loop.hpp"
#include "framework/webkit/print_page.hpp"
#include "framework/webkit/window_ops.hpp"
#include "platform/glib_handles.hpp"

namespace vyx::framework {

namespace {

std::string random_secret() { return random_hex(32); }

// An empty variable counts as unset. With XDG_DATA_HOME unset, home "/home/u" and identifier
// "app", the data directory is "/home/u/.local/share/app/webview".
std::string data_dir(const char* env, const char* fallback, const std::string& identifier) {
  const char* v = std::getenv(env);
  std::string base = v && *v ? v : std::string(g_get_home_dir()) + fallback;
  return base + "/" + identifier + "/webview";
}

// The origin of a URI ("vyx://localhost/index.html" -> "vyx://localhost").
std::string origin_of(const char* uri) {
  if (!uri) return "null";
  std::string_view u(uri);
  auto scheme_end = u.find("://");
  // A URI without an authority, such as "about:blank", gets "null", which cannot equal the app's
  // own origin. If nothing follows the host, find_first_of gives npos and substr keeps the whole
  // rest.
  if (scheme_end == std::string_view::npos) return "null";
  auto host_end = u.find_first_of("/?#", scheme_end + 3);
  return std::string(u.substr(0, host_end));
}

}  // namespace

// Must be owned by a shared_ptr: posted tasks capture shared_from_this() so that the host is still
// there when they run. The GTK and WebKit callbacks hold a plain pointer instead, so the host also
// has to outlive its windows and its web context.
class WebKitHost final : public WebHost, public std::enable_shared_from_this<WebKitHost> {
 public:
  // The host's record of one window. The widget pointers are borrowed: GTK owns the toplevel and
  // the toplevel owns the view. The record is dropped when the toplevel's "destroy" signal
  // arrives, so neither pointer should be kept beyond that.
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string secret;
    WindowConfig config;
    WindowInput input;
    // The last button press on the view, kept for a drag that starts from it.
    platform::Handle<GdkEvent, gdk_event_free> last_press;
    // The orientation the page asked for its next print (the print signal reads it).
    bool print_landscape = false;
  };

  WebKitHost(Application& app, WebKitHostOptions options) : app_(app), options_(std::move(options)) {}

  void init();

  // --- WebHost ---
  void emit(std::string_view event, const nlohmann::json& payload,
            std::optional<std::string> target) override {
    deliver_event(event_delivery_script(event, payload), std::move(target));
  }
  void emit_text(std::string_view event, std::string payload_json, std::optional<std::string> target) override {
    deliver_event(event_delivery_script_from_text(event, payload_json), std::move(target));
  }

  void channel_send(std::string_view label, std::uint32_t id, const nlohmann::json& message) override {
    deliver_to(label, channel_delivery_script(id, message));
  }
  void channel_send_text(std::string_view label, std::uint32_t id, std::string message_json) override {
    deliver_to(label, channel_delivery_script_from_text(id, message_json));
  }

  // Without a target the script runs in every window; with one, only in the window of that label.
  // The caller has already built the script, so the main thread only walks the list, and a label
  // that matches nothing drops the event silently.
  void deliver_event(std::string script, std::optional<std::string> target) {
    auto self = shared_from_this();
    gtk::run_on_main([self, script = std::move(script), target = std::move(target)] {
      for (auto& w : self->windows_)
        if (!target || w->label == *target) self->evaluate(*w, script);
    });
  }
  // The label is copied into the task because the string_view may point at text that is gone by
  // the time a posted task runs. A message for a window closed in the meantime is dropped.
  void deliver_to(std::string_view label, std::string script) {
    auto self = shared_from_this();
    gtk::run_on_main([self, label = std::string(label), script = std::move(script)] {
      if (Window* w = self->find(label)) self->evaluate(*w, script);
    });
  }

  std::string own_origin() const override { return std::string(kAppScheme) + "://localhost"; }

  Status create_window(const WindowConfig& config) override;

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& w : windows_) labels.push_back(w->label);
    return labels;
  }

  // From another thread this returns ok before the window has been looked up, so "window not
  // found" reaches only callers on the main thread. Even there, ok means that the close was
  // requested; the application may still have prevented it.
  Status close_window(std::string_view label) override {
    if (!gtk::on_main_thread()) {
      auto self = shared_from_this();
      gtk::post_main([self, label = std::string(label)] { (void)self->close_window(label); });
      return ok();
    }
    Window* w = find(label);
    if (!w) return failf("window not found: {}", label);
    request_close(*w);
    return ok();
  }

  // Runs exactly one of the two functions, on the main thread: fn when the window exists, gone
  // when it does not. The pointers in NativeWindow are borrowed, and the press event is null until
  // a button has been pressed on the view, so fn must not keep them.
  void with_native_window(std::string_view label, std::function<void(const NativeWindow&)> fn,
                          std::function<void()> gone) override {
    auto self = shared_from_this();
    gtk::run_on_main([self, label = std::string(label), fn = std::move(fn), gone = std::move(gone)] {
      Window* w = self->find(label);
      if (!w) return gone();
      fn(NativeWindow{w->window, w->last_press.get()});
    });
  }

  Result<nlohmann::json> window_call(std::string_view label, std::string_view op,
                                     const nlohmann::json& args) override {
    Window* w = find(label);
    if (!w) return failf("window not found: {}", label);
    // "close" asks the application first and can be prevented, while "destroy" cannot. Both may
    // erase the record behind w, so nothing may use w after either of them.
    if (op == "close") {
      request_close(*w);
      return nlohmann::json(nullptr);
    }
    if (op == "destroy") {
      gtk_widget_destroy(w->window);
      return nlohmann::json(nullptr);
    }
    if (op == "set_print_orientation") {
      // The type is checked first because value() throws on anything but an object. Arguments
      // without "landscape" set the orientation back to portrait.
      w->print_landscape = args.is_object() && args.value("landscape", false);
      return nlohmann::json(nullptr);
    }
    return gtk_window_op(GTK_WINDOW(w->window), w->input, op, args);
  }

  // A later call still replaces the code but does not quit again: exit(1) followed by exit(0)
  // leaves one gtk_main_quit and the code 0.
  void exit(int code) override {
    auto self = shared_from_this();
    gtk::run_on_main([self, code] {
      self->exit_code_ = code;
      if (!self->quitting_) {
        self->quitting_ = true;
        gtk_main_quit();
      }
    });
  }

  Application& app() { return app_; }
  int exit_code() const { return exit_code_; }
  bool quitting() const { return quitting_; }
  void mark_running() { running_ = true; }

  // The pointer stays good while other windows are added, since the vector holds unique_ptrs and
  // the records themselves do not move. It dies with its window, so look the label up again after
  // any call that can close one.
  Window* find(std::string_view label) {
    for (auto& w : windows_)
      if (w->label == label) return w.get();
    return nullptr;
  }
  Window* find_view(WebKitWebView* view) {
    for (auto& w : windows_)
      if (w->view == view) return w.get();
    return nullptr;
  }

  // The application's handler may destroy the window itself, which erases the record behind w.
  // That is why the label is copied first and looked up again afterwards, instead of using w once
  // more.
  void request_close(Window& w) {
    std::string label = w.label;
    bool prevented = app_.window_event(label, WindowEventKind::CloseRequested);
    if (Window* still = find(label); still && !prevented) gtk_widget_destroy(still->window);
  }

  // The record is erased before the application hears of it, so a Destroyed handler no longer
  // finds the label and may reuse it for a new window. The label is copied out first because it
  // lives in the record, and the loop must stop after the erase since the iterator is then
  // invalid.
  void window_destroyed(GtkWidget* widget) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if ((*it)->window == widget) {
        std::string label = (*it)->label;
        windows_.erase(it);
        app_.window_event(label, WindowEventKind::Destroyed);
        window_gone(label);
        break;
      }
    }
    // Checked after the Destroyed handler, so a window opened there keeps the program running.
    // Before mark_running there is no application to end. Passing exit_code_ keeps a code that was
    // set earlier.
    if (windows_.empty() && running_) exit(exit_code_);
  }

  // The dialog runs a nested main loop in which the window can be destroyed, so w must not be used
  // once print_with_dialog has returned. The remembered settings belong to the host, so a print
  // from one window proposes what was chosen in another.
  void print(std::string_view label, WebKitPrintOperation* operation) {
    Window* w = find(label);
    if (!w) return;
    auto setup = a4_page_setup(w->print_landscape);
    (void)print_with_dialog(operation, GTK_WINDOW(w->window), setup.get(), print_settings_);
  }

  void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_scheme(WebKitURISchemeRequest* request);
  void handle_app_scheme(WebKitURISchemeRequest* request);
  void handle_asset_scheme(WebKitURISchemeRequest* request);

 private:
  // Fire and forget: no callback is passed, so neither the script's result nor an error it throws
  // comes back here. It must run on the main thread, as WebKitGTK requires.
  void evaluate(Window& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  nlohmann::json url_prefixes() const {
    return {{"thumb", "thumb://localhost/"},
            {"preview", "preview://localhost/"},
            {"asset", "asset://localhost/"},
            {"app", "vyx://localhost/"}};
  }

  Application& app_;
  WebKitHostOptions options_;
  // Our reference to the one web context; each view holds its own.
  platform::GObjectPtr<WebKitWebContext> context_;
  // The settings of the last print, proposed by the next one.
  platform::GObjectPtr<GtkPrintSettings> print_settings_;
  // A label occurs at most once here; create_window refuses a second one because the signal
  // handlers find their window by label.
  std::vector<std::unique_ptr<Window>> windows_;
  int exit_code_ = 0;
  bool quitting_ = false;
  // Set when the loop first runs the start callback; until then, losing the last window does not
  // quit.
  bool running_ = false;
};

namespace {

// Answers one scheme request. g_bytes_new copies the body, so the response may be freed while
// WebKit is still reading the stream; the references made here are dropped on return because the
// request holds what it needs.
void finish_with(WebKitURISchemeRequest* request, SchemeResponse response) {
  platform::GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
  platform::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  platform::GObjectPtr<WebKitURISchemeResponse> owned(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  WebKitURISchemeResponse* r = owned.get();
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string content_type = response.header("Content-Type");
  for (const auto& [k, v] : response.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  if (!content_type.empty()) {
    // WebKit wants the bare type here: "text/html; charset=utf-8" becomes "text/html", while the
    // full value still goes out in the headers. Without a semicolon, npos keeps the whole string.
    auto semi = content_type.find(';');
    webkit_uri_scheme_response_set_content_type(r, content_type.substr(0, semi).c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, r);
}

SchemeRequest to_scheme_request(WebKitURISchemeRequest* request, const std::string& label) {
  SchemeRequest req;
  req.webview_label = label;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  // The path as sent (still encoded): the part after the authority, before the query.
  std::string_view u(req.uri);
  auto auth = u.find("://");
  auto path_start = auth == std::string_view::npos ? 0 : u.find('/', auth + 3);
  // No slash after the host means an empty path, which becomes "/" below.
  if (path_start == std::string_view::npos) path_start = u.size();
  auto query_start = u.find('?', path_start);
  auto frag = u.find('#', path_start);
  // npos is the largest value, so min picks the delimiter that comes first and yields npos only
  // when there is neither.
  auto path_end = std::min(query_start, frag);
  req.path = std::string(u.substr(path_start, path_end == std::string_view::npos ? u.size() - path_start : path_end - path_start));
  if (req.path.empty()) req.path = "/";
  if (query_start != std::string_view::npos)
    req.query = std::string(u.substr(query_start + 1, (frag == std::string_view::npos ? u.size() : frag) - query_start - 1));
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) req.headers.emplace_back(name, value);
  }
  return req;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<WebKitHost*>(data)->handle_scheme(request);
}
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<WebKitHost*>(data)->handle_app_scheme(request);
}
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<WebKitHost*>(data)->handle_asset_scheme(request);
}

// What a signal handler needs to find its window again. It carries the label and not a Window
// pointer because a signal can still arrive after the record has been erased; the lookup then
// gives null and the handler does nothing with it.
struct MessageContext {
  WebKitHost* host;
  std::string label;
};

using UserScriptPtr = platform::Handle<WebKitUserScript, webkit_user_script_unref>;
using ReplyUnref = platform::HandleFree<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  // A message from a window that has left the list is not passed on to the application.
  if (auto* w = ctx->host->find(ctx->label)) ctx->host->handle_message(*w, value, reply);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  if (auto* w = ctx->host->find(ctx->label)) ctx->host->request_close(*w);
  return TRUE;  // the host destroys the window itself when nobody prevented the close
}

void on_destroy(GtkWidget* widget, gpointer data) {
  // Reports the toplevel by its widget, not by its label, so a toplevel that was never entered in
  // the list matches no record.
  static_cast<MessageContext*>(data)->host->window_destroyed(widget);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  // Has to come before the cast below: a response decision is not a navigation decision. FALSE
  // leaves the choice to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  std::string_view u(uri ? uri : "");
  // Pages stay on the app origin: navigation anywhere else (and new windows by link) is
  // refused; the sub-frame documents "about:blank" and "about:srcdoc" carry no outside content.
  bool own = origin_of(uri) == ctx->host->own_origin();
  bool blank = u == "about:blank" || u == "about:srcdoc";
  // A new window is refused even for a page on the app's own origin; windows come from
  // create_window, which gives them their bridge and secret.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !(own || blank)) {
    diag::err("Navigation refused: {}", u);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  auto* w = ctx->host->find(ctx->label);
  if (!w) return FALSE;
  remember_press(w->input, event);
  // Copied because GTK owns the event only for the length of this handler, while a drag may ask
  // for it later. reset() frees the previous press, so one event is kept for each window.
  w->last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  // TRUE ends the handling here, so a press that starts an edge resize does not also reach the
  // page as a click.
  return begin_edge_resize(GTK_WINDOW(w->window), w->input, event) ? TRUE : FALSE;
}

// The page's print (window.print()): the pages print one image on A4 without margins, and WebKit
// does not take the paper from the page's CSS, so the page setup starts in the orientation the page
// asked for (plugin:webview|print). The dialog is ours (print_page.hpp says why); WebKit prints
// while window.print() waits, so the page may take its print picture away once that returns.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  ctx->host->print(ctx->label, operation);
  // TRUE tells WebKit that the print has been dealt with, also when the user cancelled; FALSE
  // would bring up WebKit's own dialog.
  return TRUE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  if (auto* w = ctx->host->find(ctx->label)) update_edge_cursor(GTK_WINDOW(w->window), widget, w->input, event);
  // FALSE in every case, so the page still gets its pointer movement after the cursor has been
  // adjusted.
  return FALSE;
}

// Runs once from the loop's idle handling. The host is marked as running before the application
// starts, so a start that closes its last window ends the program. A failed start leaves the loop
// with code 1, which run_webkit_host returns.
gboolean on_start(gpointer data) {
  auto* host = static_cast<WebKitHost*>(data);
  host->mark_running();
  if (auto started = host->app().start(); !started) {
    diag::err("{}", started.error());
    host->exit(1);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// Sets up the shared web context: where it stores data and which schemes it serves. It has to run
// before the first window, whose view is built on context_. Scheme names are read from the
// application here, so one added later would not reach WebKit.
void WebKitHost::init() {
  const std::string& id = app_.context().identifier;
  platform::GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir("XDG_DATA_HOME", "/.local/share", id).c_str(),
      "base-cache-directory", data_dir("XDG_CACHE_HOME", "/.cache", id).c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = context_.get();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);

  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_scheme, this, nullptr);
  for (const auto& name : app_.schemes().names())
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme, this, nullptr);
  std::vector<std::string> all = {kAppScheme, kAssetScheme};
  for (const auto& n : app_.schemes().names()) all.push_back(n);
  for (const auto& n : all) {
    // Secure, so that WebKit does not treat these schemes as insecure content; CORS-enabled, so
    // that a page on the app scheme can make cross-origin requests to the others, subject to the
    // usual response headers.
    webkit_security_manager_register_uri_scheme_as_secure(security, n.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, n.c_str());
  }
}

// Builds the window, its view and the bridge between page and application, then loads the page.
// From another thread it queues itself with a copy of the config and returns ok at once; a failure
// such as a duplicate label is then logged and not returned.
Status WebKitHost::create_window(const WindowConfig& config) {
  if (!gtk::on_main_thread()) {
    auto self = shared_from_this();
    gtk::post_main([self, config] {
      if (auto made = self->create_window(config); !made) diag::err("{}", made.error());
    });
    return ok();
  }
  if (find(config.label)) return failf("a window with the label `{}` already exists", config.label);

  auto w = std::make_unique<Window>();
  w->label = config.label;
  w->config = config;
  // Made anew for each window, so the secret of one window does not vouch for messages arriving in
  // another.
  w->secret = random_secret();
  w->input.resizable = config.resizable;
  w->input.decorated = config.decorations;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), config.width, config.height);
  gtk_window_set_decorated(GTK_WINDOW(win), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), config.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(win), config.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), config.skip_taskbar);
  gtk_window_set_deletable(GTK_WINDOW(win), config.closable);
  if (!config.focus) gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
  apply_size_limits(GTK_WINDOW(win), config);
  // A position needs both coordinates: with x alone the window is centred if the config asks for
  // that, and otherwise placed by the window manager.
  if (config.x && config.y) gtk_window_move(GTK_WINDOW(win), *config.x, *config.y);
  else if (config.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  // Transparency takes three steps: a visual with an alpha channel, set before the window is
  // realized; app-paintable, so the theme draws no background; and, further down, a clear
  // background on the view. Without an RGBA visual the first step is skipped.
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  platform::GObjectPtr<WebKitUserContentManager> owned_ucm(webkit_user_content_manager_new());
  WebKitUserContentManager* ucm = owned_ucm.get();
  BridgeConfig bridge;
  bridge.transport = BridgeConfig::Transport::WebKit;
  bridge.label = config.label;
  bridge.secret = w->secret;
  bridge.urls = url_prefixes();
  // Injected at document start so that the bridge exists before the page's own scripts run, and
  // into the top frame only, since the script carries the window's secret and sub-frames must not
  // receive it.
  UserScriptPtr script(webkit_user_script_new(bridge_script(bridge).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
  if (!options_.test_script.empty()) {
    // Added at document end, when the page's markup has been parsed and the bridge is in place.
    UserScriptPtr test(webkit_user_script_new(options_.test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, test.get());
  }

  // Each context belongs to the connection that frees it; the other handlers of the same
  // object borrow it.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vyx", nullptr);
  // The detail after "::" has to equal the name registered above, or on_message is not called for
  // messages to that handler.
  platform::connect_owned(ucm, "script-message-with-reply-received::vyx", G_CALLBACK(on_message),
                          std::make_unique<MessageContext>(MessageContext{this, config.label}));

  // The page is the program's own and plays only the user's videos: the viewer starts one once
  // its playable copy is ready, seconds after the key press, which WebKit's default policy
  // (sound only within a moment of a gesture) refuses with NotAllowedError.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context and the content manager can be set only at construction, hence g_object_new with
  // properties. The new view has a floating reference, which the window takes over when the view
  // is added to it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "user-content-manager", ucm, "website-policies", policies, nullptr));
  g_object_unref(policies);  // the view holds it now
  owned_ucm.reset();  // the view holds it now
  w->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("VYX_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (config.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  auto owned_view_ctx = std::make_unique<MessageContext>(MessageContext{this, config.label});
  // Taken before the move below, which empties the unique_ptr. The three plain connections borrow
  // this context, and they sit on the same view as the connection that owns it, so they go away
  // together.
  MessageContext* view_ctx = owned_view_ctx.get();
  platform::connect_owned(view, "decide-policy", G_CALLBACK(on_decide_policy), std::move(owned_view_ctx));
  gtk_widget_add_events(GTK_WIDGET(view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), view_ctx);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), view_ctx);
  g_signal_connect(view, "print", G_CALLBACK(on_print), view_ctx);

  auto owned_win_ctx = std::make_unique<MessageContext>(MessageContext{this, config.label});
  // Borrowed by "destroy" in the same way; that signal is emitted while the window's connections,
  // and with them the context, still exist.
  MessageContext* win_ctx = owned_win_ctx.get();
  platform::connect_owned(win, "delete-event", G_CALLBACK(on_delete), std::move(owned_win_ctx));
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), win_ctx);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));

  std::string url = config.url;
  if (url.find("://") == std::string::npos) {
    if (!url.empty() && url.front() == '/') url.erase(0, 1);
    if (url == "index.html") url.clear();
    url = own_origin() + "/" + url;
  } else if (origin_of(url.c_str()) != own_origin()) {
    // Destroying the toplevel takes the view with it. The record is not in the list yet, so the
    // application gets no Destroyed event for a window it was never told about.
    gtk_widget_destroy(win);
    return failf("a window may only show the app's own pages: {}", url);
  }
  // Entered before the application is told and before the page loads, because the handlers for
  // messages, scheme requests and window events look the window up in this list. The local w is
  // empty from here on.
  windows_.push_back(std::move(w));
  app_.window_created(config.label);  // restores saved geometry before the first show
  webkit_web_view_load_uri(view, url.c_str());
  // A window configured as invisible still loads its page and can be shown later.
  if (config.visible) gtk_widget_show(win);
  return ok();
}

// Takes one message from the page through to the application: parse it, wrap the reply in a sink
// that can be called from any thread, settle the origin, then invoke. The message is expected to
// be a JSON string holding an object with "cmd", "secret" and "args".
void WebKitHost::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The context and the reply are held until the answer, which is given on the main thread; the
  // sink hands its references over to that task, so they are also let go there.
  std::shared_ptr<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), platform::GObjectUnref{});
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply), ReplyUnref{});
  // A value that is not a string becomes empty text, which does not parse as an object; the
  // command then stays empty and the page gets the error below.
  platform::GCharPtr raw(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  std::string message_text = raw ? raw.get() : "";
  nlohmann::json msg = vyx::json::parse_value_or_discarded(message_text);
  std::string command = msg.is_object() && msg.value("cmd", nlohmann::json()).is_string()
                            ? msg["cmd"].get<std::string>()
                            : std::string();
  // Meant for a single call: its references to the context and the reply are moved into the posted
  // task, so a second call on it would have nothing left to answer with. The timing handle may be
  // empty and is tested before each use.
  auto sink = [js = std::move(js), held = std::move(held), timing = CallTiming::start(command)](bool ok,
                                                                                              std::string text) mutable {
    if (timing) timing->answered(ok);
    // Put together on the thread that answers (a worker, for a task): the main thread only hands
    // it to the page.
    std::string body = reply_text("{", ok, std::move(text));
    gtk::run_on_main([js = std::move(js), held = std::move(held), body = std::move(body), timing] {
      platform::GObjectPtr<JSCValue> result(jsc_value_new_string(js.get(), body.c_str()));
      webkit_script_message_reply_return_value(held.get(), result.get());
      if (timing) timing->delivered();
    });
  };
  Reply r(command, sink);
  // Even a malformed message is answered through the sink, so the page's call fails and does not
  // wait for ever.
  if (command.empty()) {
    r.error_message("invalid IPC message");
    return;
  }
  InvokeRequest req;
  req.webview_label = w.label;
  req.command = command;
  // Only the script we injected into the window's top frame knows the window's secret; any other
  // frame or page counts as a foreign origin, whatever it claims.
  bool ours = msg.value("secret", nlohmann::json()).is_string() && msg["secret"] == w.secret;
  // The origin comes from the view's current URI and not from the message, so a page cannot name
  // its own. A view without a URI gives "null" as well.
  req.origin = ours ? origin_of(webkit_web_view_get_uri(w.view)) : "null";
  // Missing and null arguments are treated alike: the payload keeps its default value.
  if (msg.contains("args") && !msg["args"].is_null()) req.payload.value = msg["args"];
  req.reply = std::move(r);
  app_.invoke(std::move(req));
}

// Serves the schemes the application registered. The handler may answer later and from any thread;
// the responder brings the answer back to the main thread, where the request is finished.
void WebKitHost::handle_scheme(WebKitURISchemeRequest* request) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* w = find_view(view);
  // A request from a view that is not in the window list is still served, with an empty label.
  SchemeRequest req = to_scheme_request(request, w ? w->label : "");
  const SchemeHandler* handler = app_.schemes().find(scheme ? scheme : "");
  // Held until the answer, and let go on the main thread with it.
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               platform::GObjectUnref{});
  SchemeResponder responder([held = std::move(held)](SchemeResponse response) mutable {
    gtk::run_on_main([held = std::move(held), response = std::move(response)]() mutable {
      finish_with(held.get(), std::move(response));
    });
  });
  if (!handler) {
    responder.respond(SchemeResponse::text(404, "unknown scheme"));
    return;
  }
  (*handler)(req, std::move(responder));
}

// Answered at once on the main thread, unlike handle_scheme. Only the path decides the result, so
// no window is looked up and the label stays empty.
void WebKitHost::handle_app_scheme(WebKitURISchemeRequest* request) {
  finish_with(request, serve_app_path(app_.context().assets, to_scheme_request(request, "").path));
}

// Also answered before returning; the application's asset scope is passed along with the path,
// which is still percent-encoded at this point.
void WebKitHost::handle_asset_scheme(WebKitURISchemeRequest* request) {
  finish_with(request, serve_asset_path(app_.asset_scope(), to_scheme_request(request, "").path));
}

// Call it on the thread that will later run the GTK loop. That thread is recorded first because
// run_on_main compares against it, and the application is attached last, so it receives a host
// whose context and schemes are ready.
std::shared_ptr<WebKitHost> make_webkit_host(Application& app, WebKitHostOptions options) {
  gtk::init_main_thread();
  auto host = std::make_shared<WebKitHost>(app, std::move(options));
  host->init();
  app.attach(host);
  return host;
}

// Blocks until the loop is quit. The start is queued as an idle source so that it runs inside
// gtk_main, where a failing start can already quit the loop. The application's exiting() runs
// after the loop has ended, so work posted to the main thread from there is no longer run by it.
// The caller keeps the host alive throughout.
Result<int> run_webkit_host(WebKitHost& host) {
  g_idle_add(on_start, &host);
  gtk_main();
  host.app().exiting();
  return host.exit_code();
}

}  // namespace vyx::framework
