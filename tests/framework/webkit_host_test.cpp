// The WebKitGTK host end to end, on a display (skipped without one): a window loads the
// built-in page, the page calls a command, hears an event and a channel message in their
// records' key order, fetches from an application scheme, and the window closes, which ends
// the loop. Under the sanitizer build this also shows that the host lets go of every GLib and
// WebKit handle it takes.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/application.hpp"
#include "framework/channel.hpp"
#include "framework/manifest.hpp"
#include "framework/webkit/webkit_host.hpp"
#include "testkit.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The leak check tells the process-lifetime caches of the system libraries (listed in the
// suppressions) from our own handles by the functions on their allocation stacks; those
// libraries keep no frame pointers, so the full unwinder is needed to see them.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace vyx::framework {
namespace {

// The page's side: one call with a channel, an event, a scheme fetch, then the report.
constexpr const char* kPageScript = R"JS(
(async () => {
  const ipc = window.__VYX_IPC__;
  if (ipc.label !== 'main') return;
  const seen = [];
  const heard = new Promise((resolve) => ipc.listen('probe_event', (e) => { seen.push(JSON.stringify(e.payload)); resolve(); }));
  const answer = await ipc.invoke('probe', { onProgress: ipc.channel((m) => seen.push(JSON.stringify(m))) });
  await heard;
  let fetched;
  try {
    const r = await fetch('thumb://localhost/7');
    fetched = r.status + ':' + await r.text();
  } catch (e) {
    fetched = 'failed:' + e;
  }
  await ipc.invoke('report', { answer: answer, seen: seen, fetched: fetched });
})();
)JS";

TEST(WebKitHost, APageCallsHearsFetchesAndClosesItsWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  testkit::TempHome home;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  AppContext context = build_app_context();
  context.windows.resize(1);  // the main window alone
  Application app(std::move(context));
  app.schemes().add("thumb", [](const SchemeRequest& req, SchemeResponder responder) {
    auto answer = SchemeResponse::text(200, "thumb " + req.path);
    answer.set_header("Access-Control-Allow-Origin", "*");
    responder.respond(std::move(answer));
  });
  nlohmann::json report;
  app.set_invoke_handler([&](Invocation& inv) {
    if (inv.command == "probe") {
      if (auto id = parse_channel_arg(inv.payload.json()->value("onProgress", nlohmann::json())))
        inv.channel_text(*id, R"({"z":1,"a":2})");  // the host fills it
      inv.host->emit_text("probe_event", R"({"total":3,"current":1})", std::nullopt);
      inv.reply.ok("pong");
      return true;
    }
    if (inv.command == "report") {
      report = *inv.payload.json();
      inv.reply.ok_null();
      (void)inv.host->close_window("main");
      return true;
    }
    return false;
  });
  WebKitHostOptions options;
  options.test_script = kPageScript;
  auto host = make_webkit_host(app, options);
  // A page that never reports ends the loop instead of hanging the test.
  struct Watchdog {
    WebHost* host;
    guint id = 0;
  } watchdog{app.host().get()};
  watchdog.id = g_timeout_add_seconds(60, [](gpointer p) {
    auto* w = static_cast<Watchdog*>(p);
    w->id = 0;
    w->host->exit(3);
    return G_SOURCE_REMOVE;
  }, &watchdog);
  auto code = run_webkit_host(*host);
  if (watchdog.id) g_source_remove(watchdog.id);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(report.value("answer", nlohmann::json()), "pong") << report.dump();
  EXPECT_EQ(report.value("seen", nlohmann::json()),
            (nlohmann::json{R"({"z":1,"a":2})", R"({"total":3,"current":1})"}))
      << report.dump();
  EXPECT_EQ(report.value("fetched", nlohmann::json()), "200:thumb /7") << report.dump();
}

}  // namespace
}  // namespace vyx::framework
