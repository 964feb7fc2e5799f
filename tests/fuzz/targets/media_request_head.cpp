// Mutated request heads sent to a live media server on loopback: each connection ends with one
// well-formed answer or a silent close, and the head reader's pure rules keep their promises.
#include <filesystem>
#include <memory>

#include "../../t_http/http_client.hpp"
#include "harness.hpp"
#include "framework/asset_scope.hpp"
#include "t_http/http_rules.hpp"
#include "t_http/media_server.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// State shared by the seeds and each run: one temporary folder, one server and the address of one
// clip inside it.
struct Served {
  vyx::testkit::TempDir dir;
  std::shared_ptr<vyx::http::MediaServer> server;
  std::string clip_url;  // prefix and encoded path of a 1,000-byte file in the scope
};

// The function-local static runs its initializer once, on the first call, so whichever of the
// seeds or the run comes first starts the server and later calls reuse it.
Served& served() {
  static Served* s = [] {
    auto* out = new Served;  // kept for the life of the run: connections may still be open
    fs::path clip = out->dir.path() / "clip.mp4";
    vyx::testkit::write_file(clip, std::string(1000, 'v'));
    // Shared ownership is needed because the callback stored in the options captures this pointer
    // by value and hands it out after this function has returned.
    auto scope = std::make_shared<vyx::framework::AssetScope>();
    (void)scope->allow_directory(out->dir.path());
    vyx::http::MediaServerOptions o;
    o.scope = [scope] { return std::shared_ptr<const vyx::framework::AssetScope>(scope); };
    o.own_origin = [] { return std::string("vyx://localhost"); };
    // Short, so that an input which never completes its head costs about 300 ms. The time check at
    // the end of the run depends on this value.
    o.head_deadline = std::chrono::milliseconds(300);
    auto started = vyx::http::MediaServer::start(o);
    // Must come before the dereference below: without a started server there is no value to read.
    vyx::fuzz::check(started.has_value(), "the server did not start");
    out->server = *started;
    out->clip_url = out->server->prefix() + vyx::http::encode_media_path(clip.string());
    return out;
  }();
  return *s;
}

// Valid, odd and broken heads against the real clip: a suffix range (the last 100 bytes), two
// ranges at once, header names in different cases, own, null and foreign origins, an encoded path
// outside the folder, a missing version and a request with a body.
std::vector<std::string> seeds() {
  const std::string& u = served().clip_url;
  return {"GET " + u + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          "HEAD " + u + "?x=1 HTTP/1.1\r\nRange: bytes=-100\r\n\r\n",
          "GET " + u + " HTTP/1.1\r\nrange: bytes=0-10,20-30\r\nOrigin: vyx://localhost\r\n\r\n",
          "OPTIONS " + served().server->prefix() + "x HTTP/1.1\r\nOrigin: null\r\n\r\n",
          "GET " + u + " HTTP/1.1\r\nORIGIN: https://example.com\r\n\r\n",
          "GET " + served().server->prefix() + "%2Fetc%2F..%2Fpasswd HTTP/1.1\r\n\r\n",
          "GET " + u + "\r\n\r\n",
          "POST /media/x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"};
}

}  // namespace

VYX_FUZZ_TARGET(media_request_head) {
  t.seeds = seeds;
  t.dictionary = {"GET ", "HEAD ", "OPTIONS ", " HTTP/1.1", "\r\n", "\r\n\r\n", "Range: bytes=", "Origin: ",
                  "bytes=-", "-", ",", "%", "%00", "%C3%28", "%2F", "..", "?", "null", "\xff", "\t", "/media/"};
  t.max_size = 20 * 1024;
  t.run = [](std::string_view input) {
    // The parser is first called directly, so its rules are checked even where the server's answer
    // would not show them.
    auto parsed = vyx::http::parse_request_head(input);
    vyx::fuzz::check(parsed.path.find('?') == std::string::npos, "a query left in the path");
    vyx::fuzz::check(parsed.method.find_first_of(" \t") == std::string::npos, "whitespace in the method");
    // The length 1000 is the size of the clip. The end is inclusive, so 999 is the last valid
    // value and start == end is a range of one byte.
    if (parsed.range)
      if (auto r = vyx::http::parse_range(*parsed.range, 1000))
        vyx::fuzz::check(r->start <= r->end && r->end < 1000, "a range outside the file");

    // The unparsed input goes over the socket, so the server does its own reading of the same
    // bytes.
    auto reply = vyx::http::test::exchange(served().server->port(), input, {.close_write = true});
    // A reply to HEAD carries no body even if it states a length, so the reply check has to know
    // the method. The comparison is exact: "head" does not count.
    auto problem = vyx::http::test::reply_problem(reply, parsed.method == "HEAD");
    vyx::fuzz::check(problem.empty(), problem);
    // The 300 ms head deadline plus one second of slack for a busy machine.
    vyx::fuzz::check(reply.took < std::chrono::milliseconds(1300), "a connection open past the deadline");
  };
}
