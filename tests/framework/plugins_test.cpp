// Plug-ins with behaviour of their own: analytics queue and flush, update signatures, shell
// links, the window-state file.
#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <thread>

#include "core/json.hpp"
#include "fake_host.hpp"
#include "framework/plugins/minisign.hpp"
#include "framework/plugins/plugins.hpp"
#include "testkit.hpp"

namespace vyx::framework {
namespace {

using namespace std::chrono_literals;

TEST(Analytics, WithoutKeyOrEndpointNothingIsSentAndTheFlushDrops) {
  // Neither value, the key alone, the endpoint alone: sending needs both.
  for (AnalyticsSettings s : {AnalyticsSettings{"", ""}, AnalyticsSettings{"EU1234567890123", ""},
                              AnalyticsSettings{"", "http://127.0.0.1:9/"}}) {
    std::atomic<int> sent{0};
    AnalyticsPlugin plugin(s, [&](const std::string&, const std::string&, std::chrono::milliseconds) {
      ++sent;
      return true;
    });
    plugin.track("app_started");
    plugin.track("app_exited");
    EXPECT_EQ(plugin.queued(), 2u);
    auto start = std::chrono::steady_clock::now();
    plugin.flush(2s);
    // With nothing to send, the flush must return well before its two-second allowance.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(plugin.queued(), 0u);
    EXPECT_EQ(sent.load(), 0);
  }
}

TEST(Analytics, SendsBothEventsWhenSetAndTheFlushIsBounded) {
  // Guards bodies in the sender, so it may be called from another thread.
  std::mutex m;
  std::vector<nlohmann::json> bodies;
  AnalyticsPlugin plugin({"EU1234567890123", "http://127.0.0.1:9/collect"},
                         [&](const std::string& endpoint, const std::string& body, std::chrono::milliseconds) {
                           EXPECT_EQ(endpoint, "http://127.0.0.1:9/collect");
                           std::lock_guard lock(m);
                           bodies.push_back(json::parse_value(body));
                           return true;
                         });
  plugin.track("app_started");
  plugin.track("app_exited");
  plugin.flush(2s);
  // Two events make two requests, each with its event at index 0 of its own list.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["appKey"], "EU1234567890123");
  EXPECT_EQ(bodies[0]["events"][0]["eventName"], "app_started");
  EXPECT_EQ(bodies[1]["events"][0]["eventName"], "app_exited");
  EXPECT_EQ(bodies[1]["events"][0]["props"], nlohmann::json::object());

  // A service that never answers does not hold the exit longer than the flush allows.
  std::atomic<bool> release{false};
  AnalyticsPlugin stuck({"EU1234567890123", "http://127.0.0.1:9/"},
                        [&](const std::string&, const std::string&, std::chrono::milliseconds) {
                          while (!release) std::this_thread::sleep_for(5ms);
                          return true;
                        });
  stuck.track("app_exited");
  auto start = std::chrono::steady_clock::now();
  stuck.flush(200ms);
  // The bound is looser than the 200 ms allowance so that a busy machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Lets the waiting sender return before the plug-in is destroyed. The flag is declared ahead of
  // the plug-in and so outlives it.
  release = true;
}

// A minisign key pair and signature texts made here, in the file forms the settings carry.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // Every Signer has the same key id, so a check between two of them can fail only on the key
  // itself, not on the id. The explicit length fixes it at eight bytes.
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string pubkey() const {
    // 42 bytes before encoding: two for the algorithm, eight for the key id and 32 for the key.
    // The text around it is then encoded once more as a whole.
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return base64_encode("untrusted comment: minisign public key\n" + base64_encode(raw) + "\n");
  }
  // Makes two signatures: one over the data, and a global one that also covers the trusted
  // comment. The result is the four-line signature text, encoded as a whole like the public key.
  std::string sign(std::string_view data, bool prehashed, std::string trusted = "timestamp:1") const {
    unsigned char sig[crypto_sign_BYTES];
    if (prehashed) {
      // The prehashed form signs a 64-byte BLAKE2b digest of the data instead of the data itself.
      unsigned char digest[64];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    // The letters tell the verifier which form to check: "ED" for a digest, "Ed" for the data
    // itself.
    std::string raw = std::string(prehashed ? "ED" : "Ed") + key_id + sig_bytes;
    // The global signature covers the raw signature bytes followed by the comment, which ties the
    // comment to this one signature.
    std::string global_text = sig_bytes + trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_text.data()),
                         global_text.size(), sk);
    return base64_encode("untrusted comment: signature\n" + base64_encode(raw) + "\ntrusted comment: " + trusted +
                         "\n" + base64_encode(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

// Only a view of the string. The temporary in bytes(update + "!") is fine because it lives until
// the end of the full expression.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(UpdateSignature, VerifiesBeforeUse) {
  Signer signer, other;
  std::string update = "the update's bytes";
  for (bool prehashed : {true, false}) {
    std::string sig = signer.sign(update, prehashed);
    EXPECT_TRUE(verify_minisign(signer.pubkey(), sig, bytes(update))) << prehashed;
    EXPECT_FALSE(verify_minisign(signer.pubkey(), sig, bytes(update + "!")));
    // Another key with the same key id verifies its own signature, not against ours.
    EXPECT_TRUE(verify_minisign(other.pubkey(), other.sign(update, prehashed), bytes(update)));
    EXPECT_FALSE(verify_minisign(signer.pubkey(), other.sign(update, prehashed), bytes(update)));
  }
  // A trusted comment changed after signing is caught by the global signature.
  std::string sig_text = *base64_decode(signer.sign(update, true, "timestamp:1"));
  auto pos = sig_text.find("timestamp:1");
  // 11 is the length of "timestamp:1". The signature over the update stays valid, so only the
  // global one can refuse the text.
  sig_text.replace(pos, 11, "timestamp:2");
  EXPECT_FALSE(verify_minisign(signer.pubkey(), base64_encode(sig_text), bytes(update)));
  EXPECT_FALSE(verify_minisign("", signer.sign(update, true), bytes(update)));
  EXPECT_FALSE(verify_minisign(signer.pubkey(), "not base64!", bytes(update)));
}

TEST(ShellOpen, OnlyLinksOfTheAllowedForms) {
  for (const char* ok : {"https://example.org/page", "http://a.b", "mailto:someone@example.org", "tel:123456"})
    EXPECT_TRUE(shell_open_allowed(ok)) << ok;
  for (const char* bad : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "https://", "ftp://x.y",
                          "smb://server/share", "mailto:"})
    EXPECT_FALSE(shell_open_allowed(bad)) << bad;
}

TEST(WindowState, SavesOnCloseAndRestoresOnCreation) {
  testkit::TempDir dir;
  auto file = dir / ".window-state.json";
  Application app(build_app_context());
  auto host = std::make_shared<testing::FakeHost>();
  // What the plug-in will be told when it asks the window for its state; the keys are operation
  // names.
  host->answers = {{"outer_size", {{"width", 1000}, {"height", 700}}},
                   {"outer_position", {{"x", 10}, {"y", 20}}},
                   {"is_maximized", false},
                   {"is_decorated", false},
                   {"is_fullscreen", false}};
  app.attach(host);
  {
    // This plug-in lives only inside the block, so the file is read after it is gone, and the
    // restore further down cannot draw on its memory.
    WindowStatePlugin plugin(file);
    plugin.on_window_event(app, "main", WindowEvent{WindowEventKind::CloseRequested});
  }
  auto saved = json::parse_value(testkit::read_file(file));
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["decorated"], false);
  EXPECT_FALSE(saved["main"].contains("visible"));

  // Drops the queries recorded while saving, so that the list below holds only the restoring
  // calls.
  host->calls.clear();
  WindowStatePlugin again(file);
  again.on_window_created(app, "main");
  again.on_window_created(app, "settings");  // nothing saved for it: nothing restored
  // Size, position and decorations are set, in this order. The saved maximized and fullscreen
  // states are false and lead to no call. Argument keys appear sorted because the fake host
  // records them with dump().
  EXPECT_EQ(host->calls, (std::vector<std::string>{
                             R"(set_size main {"height":700,"width":1000})",
                             R"(set_position main {"x":10,"y":20})",
                             R"(set_decorations main {"decorations":false})"}));

  testkit::write_file(file, "{not json");
  WindowStatePlugin damaged(file);  // a damaged file is ignored, not fatal
  host->calls.clear();
  damaged.on_window_created(app, "main");
  // No calls at all: without readable state the window keeps the size and position it was created
  // with.
  EXPECT_TRUE(host->calls.empty());
}

}  // namespace
}  // namespace vyx::framework
