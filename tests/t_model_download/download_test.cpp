// The multilingual model's download end to end against the loopback release server: sizes,
// checksums and their signature, resume, verification, installation with its rollbacks, events
// and cancellation. The server serves the AI tests' stand-in text model and Unigram tokenizer;
// the checksum file is signed at test time with Debian's minisign under a key pair of the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ai_fixtures.hpp"
#include "framework/plugins/minisign.hpp"
#include "release_server.hpp"
#include "t_ai/ai_state.hpp"
#include "t_ai/download/checksums.hpp"
#include "t_ai/download/model_download.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/ort/ort.hpp"
#include "testkit.hpp"

// Passed to posix_spawn, so the child process sees the variable that the kill test sets for it.
extern char** environ;

namespace vyx::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::read_file;
using testkit::write_file;

// Gives the raw status of std::system, which is 0 when the command ran and exited with 0; callers
// compare with 0 and need no finer decoding.
int run(const std::string& command) { return std::system(command.c_str()); }

// One minisign key pair for the process, made with Debian's minisign.
struct KeyPair {
  // Holds both key files for as long as the pair lives, since secret() hands out a path into it.
  testkit::TempDir dir;
  std::string pub_b64;
  bool made = false;
  KeyPair() {
    const auto d = dir.path().string();
    // -W makes a key without a password, so neither this command nor a later signature has to ask
    // for one.
    made = run("minisign -G -W -f -p " + d + "/k.pub -s " + d + "/k.sec >/dev/null 2>&1") == 0;
    // Encodes the whole public key file, its comment line included. If minisign failed, this stays
    // empty and `made` stays false, which SetUp reports.
    if (made) pub_b64 = base64_encode(read_file(dir / "k.pub"));
  }
  fs::path secret() const { return dir / "k.sec"; }
};
// A local static is built at the first call and kept, so the tests of one process share a single
// key generation.
const KeyPair& keys() {
  static KeyPair k;
  return k;
}
// A second, unrelated pair, for a signature that is valid in itself but made with a key the
// settings do not name.
const KeyPair& other_keys() {
  static KeyPair k;
  return k;
}

bool sign(const fs::path& file, const KeyPair& with) {
  return run("minisign -S -s " + with.secret().string() + " -m " + file.string() + " </dev/null >/dev/null 2>&1") == 0;
}

// A file that cannot be read gives an empty string instead of an error.
std::string sha256_of(const fs::path& p) { return sha256_file(p).value_or(""); }

// A self-signed certificate for 127.0.0.1 in `dir` (cert.pem, key.pem).
bool make_certificate(const fs::path& dir) {
  // The address stands in subjectAltName as an IP entry because TLS clients match an address
  // against that and not against a host name. -nodes leaves the key unencrypted, so the server can
  // load it without a passphrase.
  return run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
             " -keyout " + (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1") == 0;
}

// Gives each test its own folders, server, state and event list. A test changes settings_, the
// served files or the server's switches, calls download(), then looks at the folders, the events
// and the requests the server recorded.
class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without minisign
    // gets this text instead of a row of signature errors.
    ASSERT_TRUE(keys().made) << "minisign is missing (scripts/setup installs it)";
    const auto& models = testing::ai_models();
    ASSERT_FALSE(models.empty());
    fs::create_directories(release_);
    fs::copy_file(models / "text" / "masked.onnx", release_ / "text_model.onnx");
    fs::copy_file(models / "tokenizers" / "unigram.json", release_ / "tokenizer.json");
    // Must follow the two copies, because it hashes the files as they lie in release_.
    publish();
    server_ = std::make_unique<testkit::ReleaseServer>(release_);
    ASSERT_GT(server_->port(), 0);
    settings_.metadata_url = server_->metadata_url();
    settings_.download_base = server_->download_base();
    settings_.signing_key = keys().pub_b64;
    settings_.check_signature = framework::verify_minisign;
    settings_.model_dir = model_dir_;
  }

  // sha256sums.txt of the served files (or `text`), signed under `with` (none: unsigned).
  void publish(std::optional<std::string> text = std::nullopt, const KeyPair* with = &keys()) {
    // Two lines of digest, two spaces and name, as sha256sum prints them. A test that changes a
    // served file has to call publish() again, or the download stops at the checksum.
    if (!text)
      text = sha256_of(release_ / "text_model.onnx") + "  text_model.onnx\n" + sha256_of(release_ / "tokenizer.json") +
             "  tokenizer.json\n";
    write_file(release_ / "sha256sums.txt", *text);
    // Without this an unsigned publication would still be served with the signature of the one
    // before it.
    fs::remove(release_ / "sha256sums.txt.minisig");
    if (with) {
      ASSERT_TRUE(sign(release_ / "sha256sums.txt", *with));
    }
  }

  Status download() {
    // Settings are handed over at each call, so a change to settings_ takes effect with the next
    // download and needs no new fixture.
    downloads_->set_settings(settings_);
    DownloadJob job{downloads_, &state_, &onnx_, [this](const DownloadProgress& p) {
                      // The lock is needed because some tests run download() on a second thread
                      // while the fixture belongs to the main one.
                      std::lock_guard lock(events_mutex_);
                      events_.push_back(p);
                    }};
    return download_multilingual_model(job);
  }
  std::string download_error() {
    auto done = download();
    // The success marker lets a test compare one string for both outcomes; it also makes an
    // unexpected success readable in the failure output.
    return done ? std::string("(success)") : done.error().text();
  }

  std::vector<DownloadProgress> events() {
    // Returns a copy made under the lock, so the caller can walk the list without holding it.
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  // Requests of one path ("text_model.onnx", "metadata"), as their JSON lines.
  std::vector<json::Value> requests_of(std::string_view name) const {
    std::vector<json::Value> out;
    std::stringstream lines(server_->requests());
    for (std::string line; std::getline(lines, line);) {
      auto v = json::parse_value(line);
      const auto path = v["path"].get<std::string>();
      // The slash before the name makes the whole last path segment match: "/x/text_model.onnx"
      // counts for text_model.onnx, "/x/old_text_model.onnx" does not.
      if (name == "metadata" ? path.ends_with("/tags/models") : path.ends_with("/" + std::string(name)))
        out.push_back(v);
    }
    return out;
  }

  void expect_installed_from_release() const {
    EXPECT_EQ(read_file(model_dir_ / "text_model.onnx"), read_file(release_ / "text_model.onnx"));
    EXPECT_EQ(read_file(model_dir_ / "tokenizer.json"), read_file(release_ / "tokenizer.json"));
    // Success also means that the staging folder has gone and the installing flag is down again,
    // not just that the bytes match.
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_FALSE(state_.installing.load());
  }
  void make_previous_model() const {
    // The two files are plain markers and could not be loaded as a model; they serve to recognise
    // the old folder after it has been moved aside and back.
    fs::create_directories(model_dir_);
    write_file(model_dir_ / "text_model.onnx", "previous model");
    write_file(model_dir_ / "tokenizer.json", "previous tokenizer");
  }
  bool has_previous_model() const {
    return fs::exists(model_dir_ / "text_model.onnx") && read_file(model_dir_ / "text_model.onnx") == "previous model";
  }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    // The iterator throws if the parent folder does not exist, so call this only once tmp_/models
    // has been created.
    for (const auto& e : fs::directory_iterator(model_dir_.parent_path()))
      if (e.path().filename().string().starts_with("multilingual.backup.")) out.push_back(e.path());
    return out;
  }
  // The first `n` bytes of a served file, staged as a partial download.
  void stage_prefix(const std::string& name, std::size_t n, char flip = 0) const {
    fs::create_directories(staging_);
    // substr clips the count, so std::string::npos stages the complete file.
    std::string bytes = read_file(release_ / name).substr(0, n);
    // Changes one byte in the middle and keeps the length, which makes a file of the right size
    // with the wrong digest.
    if (flip) bytes[bytes.size() / 2] ^= flip;
    write_file(staging_ / name, bytes);
  }

  // Declared first because the paths below are built from it in declaration order. Destruction
  // runs the other way, so the server is gone before its folder is removed.
  testkit::TempDir tmp_;
  fs::path release_ = tmp_ / "release";
  fs::path model_dir_ = tmp_ / "models" / "multilingual";
  // Has to equal the folder the downloader stages into, which is the model folder's name with
  // ".download" added.
  fs::path staging_ = tmp_ / "models" / "multilingual.download";
  std::unique_ptr<testkit::ReleaseServer> server_;
  DownloadSettings settings_;
  std::shared_ptr<ModelDownloads> downloads_ = std::make_shared<ModelDownloads>();
  AiState state_;
  ort::Environment onnx_{{testing::runtime_library()}};
  std::mutex events_mutex_;
  std::vector<DownloadProgress> events_;
};

TEST_F(ModelDownload, InstallsVerifiedFilesWithEventsFromStartToComplete) {
  ASSERT_TRUE(download());
  expect_installed_from_release();
  auto ev = events();
  // The first, the last and at least one report in between.
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front().file, "start");
  EXPECT_EQ(ev.front().progress, 0);
  EXPECT_EQ(ev.back().file, "complete");
  EXPECT_EQ(ev.back().progress, 100);
  const auto total = fs::file_size(release_ / "text_model.onnx") + fs::file_size(release_ / "tokenizer.json");
  EXPECT_EQ(ev.back().total_bytes, total);
  EXPECT_EQ(ev.back().downloaded_bytes, total);
  // Progress may repeat but not fall, and the id of the first event runs through the whole job.
  for (std::size_t i = 1; i < ev.size(); ++i) {
    EXPECT_GE(ev[i].progress, ev[i - 1].progress) << i;
    EXPECT_EQ(ev[i].download_id, ev[0].download_id);
  }
  // The release metadata names the program; the files go without an agent.
  auto meta = requests_of("metadata");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0]["agent"], "Vyx");
  auto model = requests_of("text_model.onnx");
  // One request without a range means that the file was fetched whole and no size probe was sent,
  // the sizes being known from the metadata.
  ASSERT_EQ(model.size(), 1u);
  EXPECT_TRUE(model[0]["agent"].is_null());
  EXPECT_TRUE(model[0]["range"].is_null());
}

TEST_F(ModelDownload, ReplacesThePreviousModelAndKeepsNoBackup) {
  // With an old model in place the installation takes its longer path: old folder aside, new one
  // in, backup removed.
  make_previous_model();
  ASSERT_TRUE(download());
  expect_installed_from_release();
  EXPECT_TRUE(backups().empty());
}

TEST_F(ModelDownload, ReusesACompleteStagedFileWithoutARequest) {
  stage_prefix("text_model.onnx", std::string::npos);
  ASSERT_TRUE(download());
  expect_installed_from_release();
  EXPECT_TRUE(requests_of("text_model.onnx").empty());
  // The staged file was not transferred in this run, yet its bytes count as downloaded; otherwise
  // the last event would stop short of the total.
  EXPECT_EQ(events().back().downloaded_bytes, events().back().total_bytes);
}

// 1,000 staged bytes fail verification: the job asks for the rest.
TEST_F(ModelDownload, ResumesAPartialFileByRange) {
  struct Case {
    const char* mode;
    bool installs;
    const char* error;
  };
  // The server either honours the range, ignores it and sends everything, or answers with a range
  // that was not asked for. Just the last is an error, since those bytes cannot be placed in the
  // file.
  const Case cases[] = {
      {"", true, ""},
      {"ignore_range", true, ""},  // a 200: the file starts again
      {"wrong_range", false, "Invalid resume response for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Clears the model installed by the case before, so that the installation seen below is this
    // case's own.
    fs::remove_all(model_dir_);
    server_->forget_requests();
    server_->set_switches(std::string(R"({"text_model.onnx": {"mode": ")") + c.mode + R"("}})");
    stage_prefix("text_model.onnx", 1000);
    auto done = download();
    auto model = requests_of("text_model.onnx");
    ASSERT_EQ(model.size(), 1u);
    // Bytes 0 to 999 are on disk, so the first missing one has offset 1000; the open end asks for
    // all that follows.
    EXPECT_EQ(model[0]["range"], "bytes=1000-");
    if (c.installs) {
      ASSERT_TRUE(done) << done.error().text();
      expect_installed_from_release();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), c.error + (staging_ / "text_model.onnx").string());
      // The partial file is dropped after a wrong range, so a retry does not run into the same
      // resume again.
      EXPECT_FALSE(fs::exists(staging_ / "text_model.onnx"));
    }
  }
}

TEST_F(ModelDownload, StaleResumeDataIsRemovedAndTheRetryStartsFromZero) {
  // At full length there is nothing left to ask for, so resuming cannot repair the file; the job
  // has to discard it and report that.
  stage_prefix("text_model.onnx", std::string::npos, 0x5a);  // full length, wrong digest
  const auto staged = staging_ / "text_model.onnx";
  EXPECT_EQ(download_error(), "Resume data for " + staged.string() + " is stale; retry to download again");
  EXPECT_FALSE(fs::exists(staged));
  server_->forget_requests();
  ASSERT_TRUE(download());
  expect_installed_from_release();
  // No range in the first request shows that nothing of the stale file was carried over.
  EXPECT_TRUE(requests_of("text_model.onnx")[0]["range"].is_null());
}

TEST_F(ModelDownload, WithoutSizesProgressGoesByHalves) {
  // Both sources of a size are closed: the metadata answers 404 and the file responses carry no
  // length.
  server_->set_switches(R"({"metadata": {"mode": "status", "status": 404},
                            "text_model.onnx": {"mode": "no_length"}, "tokenizer.json": {"mode": "no_length"}})");
  ASSERT_TRUE(download());
  expect_installed_from_release();
  for (const auto& e : events()) {
    // A total of 0 stands for unknown. Progress then gives the text model 0 to 50 and the
    // tokenizer 50 to 100.
    EXPECT_EQ(e.total_bytes, 0u);
    if (e.file == "text_model") {
      EXPECT_LE(e.progress, 50);
    }
    if (e.file == "tokenizer") {
      EXPECT_GE(e.progress, 50);
    }
  }
  auto ev = events();
  // Searching from the back finds the text model's last event, which must reach exactly 50 even
  // though the size was not known in advance.
  auto last_model = std::find_if(ev.rbegin(), ev.rend(), [](auto& e) { return e.file == "text_model"; });
  ASSERT_NE(last_model, ev.rend());
  EXPECT_EQ(last_model->progress, 50);
  EXPECT_EQ(ev.back().progress, 100);
}

TEST_F(ModelDownload, SizesComeFromProbesWhenTheMetadataIsSlow) {
  // The metadata answer is held back for 2 s, far beyond this limit, so the job has to go on
  // without it.
  settings_.limits.metadata.total_timeout = 300ms;
  server_->set_switches(R"({"metadata": {"mode": "delay_head", "seconds": 2}})");
  ASSERT_TRUE(download());
  EXPECT_GT(events().back().total_bytes, 0u);
  // A request for the single byte 0 is enough to learn the size, because the Content-Range of a
  // 206 states the full length. It has to come before the real download, hence index 0.
  for (const char* name : {"text_model.onnx", "tokenizer.json"}) EXPECT_EQ(requests_of(name)[0]["range"], "bytes=0-0");
}

TEST_F(ModelDownload, FailuresOfTheTransferKeepWhatArrived) {
  const auto staged = staging_ / "text_model.onnx";
  struct Case {
    const char* switches;
    std::string error;
    bool keeps_partial;
  };
  // Well below the 3 s that the server stalls, so the timeouts fire and the test stays short.
  settings_.limits.files.head_timeout = 300ms;
  settings_.limits.files.read_timeout = 300ms;
  const Case cases[] = {
      {R"({"text_model.onnx": {"mode": "half"}})", "Download incomplete for text_model.onnx; retry to resume", true},
      {R"({"text_model.onnx": {"mode": "delay_head", "seconds": 3}})", "Timed out waiting for model download response", false},
      {R"({"text_model.onnx": {"mode": "silent_body", "seconds": 3}})", "Failed to read text_model.onnx: ", false},
      {R"({"text_model.onnx": {"mode": "status", "status": 500}})",
       "Failed to download " + staged.string() + ": HTTP status 500 Internal Server Error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    // A partial file from the case before would turn this case into a resume and change its error.
    fs::remove_all(staging_);
    server_->set_switches(c.switches);
    auto error = download_error();
    // Compares the beginning only, since one of the expected texts ends where the reason from the
    // transfer follows.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_FALSE(fs::exists(model_dir_));
    if (c.keeps_partial) {
      ASSERT_TRUE(fs::exists(staged));
      // The server stops after half of the file, and exactly that half must be on disk for a
      // resume to continue from the right offset.
      EXPECT_EQ(fs::file_size(staged), fs::file_size(release_ / "text_model.onnx") / 2);
    }
  }
  // The next attempt resumes the half.
  server_->set_switches("{}");
  server_->forget_requests();
  // The last case above leaves no usable half, so one is made anew: a first attempt that breaks
  // off, then a second that completes.
  fs::remove_all(staging_);
  server_->set_switches(R"({"text_model.onnx": {"mode": "half"}})");
  (void)download();
  server_->set_switches("{}");
  ASSERT_TRUE(download());
  expect_installed_from_release();
  // Requests of both attempts are in the list, so the last one is the resume. For a file of 5000
  // bytes it would read "bytes=2500-".
  EXPECT_EQ(requests_of("text_model.onnx").back()["range"],
            "bytes=" + std::to_string(fs::file_size(release_ / "text_model.onnx") / 2) + "-");
}

TEST_F(ModelDownload, InvalidFilesAreNotInstalledAndTheStagingFolderGoes) {
  struct Case {
    const char* file;
    std::string content;
    const char* error;
  };
  const Case cases[] = {
      {"tokenizer.json", R"({"model": {"type": "Nonsense"}})", "Downloaded tokenizer is invalid: "},
      {"text_model.onnx", "not a model", "Downloaded text model is invalid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string kept = read_file(release_ / c.file);
    write_file(release_ / c.file, c.content);
    // Signing the altered file's own checksum gets it past the signature and digest checks, so the
    // failure must come from trying to use the content.
    publish();
    auto error = download_error();
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // These bytes match their checksum, so a staged copy would be reused at the next attempt and
    // fail again; the folder has to go, unlike after a broken transfer.
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_FALSE(fs::exists(model_dir_));
    write_file(release_ / c.file, kept);
    // Restores the checksum file as well, or the next case would fail on this file's digest
    // instead of its own fault.
    publish();
  }
}

// The checksum file is believed only when it is the maker's; nothing is staged otherwise.
TEST_F(ModelDownload, TheChecksumFileMustBeSignedOrPinned) {
  const auto model_sum = sha256_of(release_ / "text_model.onnx");
  const auto tok_sum = sha256_of(release_ / "tokenizer.json");
  // A pin is a digest and a size together, both taken from the files the server really offers.
  const PinnedFile model_pin{model_sum, fs::file_size(release_ / "text_model.onnx")};
  const PinnedFile tok_pin{tok_sum, fs::file_size(release_ / "tokenizer.json")};
  const std::string prefix = "Failed to download multilingual model checksums: ";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // empty: installs
  };
  // Two ways lead to acceptance: a valid signature under the configured key, or pins that agree
  // with the listed checksums. The cases break each way in turn and expect one pinned, unsigned
  // publication to install.
  const Case cases[] = {
      {"unsigned", [&] { publish(std::nullopt, nullptr); }, prefix + "HTTP status 404 Not Found"},
      {"another key", [&] { publish(std::nullopt, &other_keys()); }, prefix + "bad checksum file signature"},
      {"changed after signing",
       [&] {
         publish();
         // A blank line changes no entry and would still parse, so it is the signature over the
         // exact bytes that must catch it.
         std::ofstream(release_ / "sha256sums.txt", std::ios::app) << "\n";
       },
       prefix + "bad checksum file signature"},
      {"neither key nor pins", [&] { settings_.signing_key.clear(); },
       prefix + "no signing key or pinned checksums are configured"},
      {"pinned, right files",
       [&] {
         publish(std::nullopt, nullptr);
         settings_.signing_key.clear();
         settings_.pinned_model = model_pin;
         settings_.pinned_tokenizer = tok_pin;
       },
       ""},
      {"pinned, other files",
       [&] {
         // The tokenizer's line agrees with its pin and the model's does not, so one differing
         // entry is enough to refuse the whole file.
         publish(std::string(64, 'a') + "  text_model.onnx\n" + tok_sum + "  tokenizer.json\n", nullptr);
         settings_.signing_key.clear();
         settings_.pinned_model = model_pin;
         settings_.pinned_tokenizer = tok_pin;
       },
       prefix + "the checksum of text_model.onnx differs from the pinned one"},
  };
  const auto plain = settings_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases edit the key and the pins in place, so each starts again from the fixture's
    // settings; this has to come before arrange().
    settings_ = plain;
    fs::remove_all(model_dir_);
    fs::remove_all(staging_);
    server_->forget_requests();
    c.arrange();
    auto error = download_error();
    if (c.error.empty()) {
      EXPECT_EQ(error, "(success)");
      expect_installed_from_release();
      continue;
    }
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_FALSE(fs::exists(model_dir_));
    // The job may have created the folder before it read the checksums, so an empty one is
    // accepted.
    EXPECT_TRUE(!fs::exists(staging_) || fs::is_empty(staging_));
    EXPECT_TRUE(requests_of("text_model.onnx").size() <= 1u);  // at most the size probe
    // A probe asks for byte 0 alone; a request with another range or none would mean that the
    // model was being fetched before its checksum was accepted.
    for (const auto& r : requests_of("text_model.onnx")) EXPECT_EQ(r["range"], "bytes=0-0");
  }
}

TEST_F(ModelDownload, OnlyHttpsOrLoopbackAddressesAreFetched) {
  // The .invalid domain is reserved and does not resolve, so getting the refusal text rather than
  // a lookup error shows that the address was judged first.
  settings_.metadata_url = "http://example.invalid/releases/tags/models";
  settings_.download_base = "http://example.invalid/releases/download/models/";
  EXPECT_EQ(download_error(),
            "Failed to create download client: refused insecure address http://example.invalid/releases/tags/models: "
            "only https is allowed");
  // Empty addresses are a missing configuration and get their own message, not the one about
  // insecure addresses.
  settings_.metadata_url.clear();
  settings_.download_base.clear();
  EXPECT_EQ(download_error(), "Failed to create download client: no model release address is configured");
  EXPECT_EQ(server_->requests(), "");
}

TEST_F(ModelDownload, OverTlsTheAuthorityIsCheckedAndNoRedirectLeadsToHttp) {
  testkit::TempDir certs, other;
  ASSERT_TRUE(make_certificate(certs.path()));
  // Both certificates carry the same name and address and differ in their keys, so the first
  // attempt can fail on trust alone and not on a host mismatch.
  ASSERT_TRUE(make_certificate(other.path()));
  // Serves the same release folder over TLS and sends its redirects to the fixture's plain HTTP
  // server. That target is loopback, which would be allowed as a starting address but not as a
  // step down from https.
  testkit::ReleaseServer tls(release_, {"--tls", (certs / "cert.pem").string(), (certs / "key.pem").string(),
                                        "--redirect-to", server_->origin()});
  ASSERT_GT(tls.port(), 0);
  settings_.metadata_url = tls.metadata_url();
  settings_.download_base = tls.download_base();
  settings_.ca_file = (other / "cert.pem").string();
  auto error = download_error();
  EXPECT_TRUE(error.starts_with("Failed to download multilingual model checksums: ")) << error;
  EXPECT_FALSE(fs::exists(model_dir_));

  settings_.ca_file = (certs / "cert.pem").string();
  // The redirect is set for the tokenizer alone, so the checksum file and the text model have
  // already passed when the refusal comes.
  tls.set_switches(R"({"tokenizer.json": {"mode": "redirect"}})");
  error = download_error();
  EXPECT_EQ(error, "Failed to download " + (staging_ / "tokenizer.json").string() +
                       ": Refused redirect from https to http (" + server_->origin() +
                       "/releases/download/models/tokenizer.json)");
  tls.set_switches("{}");
  ASSERT_TRUE(download());
  expect_installed_from_release();
}

TEST_F(ModelDownload, ASecondRequestIsRefusedAndTheFirstGoesOn) {
  // Keeps the first job waiting for a second, long enough for the other request to arrive while it
  // runs.
  server_->set_switches(R"({"text_model.onnx": {"mode": "delay_head", "seconds": 1}})");
  // Empty until the thread stores its result, and read only after the join.
  std::optional<Status> first;
  std::thread t([&] { first = download(); });
  while (!downloads_->running.load()) std::this_thread::sleep_for(5ms);
  // Refused at once by the running flag that the loop above waited for; the second call neither
  // queues nor replaces the job.
  EXPECT_EQ(download_error(), "A multilingual model download is already running");
  t.join();
  ASSERT_TRUE(*first) << first->error().text();
  expect_installed_from_release();
}

TEST_F(ModelDownload, ACancelStopsTheRunningJobAndLeavesTheModelAsItWas) {
  make_previous_model();
  server_->set_switches(R"({"text_model.onnx": {"mode": "delay_head", "seconds": 1}})");
  std::optional<Status> job;
  std::thread t([&] { job = download(); });
  while (!downloads_->running.load()) std::this_thread::sleep_for(5ms);
  // Gives the job time to get past its start and on to the held model response, while staying well
  // inside that 1 s delay.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(cancel_multilingual_model_download(*downloads_));
  t.join();
  ASSERT_FALSE(*job);
  // The job ends with an error of its own, so its caller can tell a cancel from a failed transfer.
  EXPECT_EQ(job->error().text(), "Download canceled");
  EXPECT_TRUE(has_previous_model());
}

TEST_F(ModelDownload, ACancelWithoutAJobRemovesOnlyTheLeftovers) {
  // This test does not go through download(), so the settings with the model folder have to be
  // handed over here; the cancel needs them to find the leftovers.
  downloads_->set_settings(settings_);
  fs::create_directories(staging_);
  write_file(staging_ / "text_model.onnx", "partial");
  // One leftover is a folder with content and the next a plain file, so removal has to cope with
  // both.
  fs::create_directories(tmp_ / "models" / "multilingual.download.x" / "inner");
  write_file(tmp_ / "models" / "multilingual.download.y", "old");
  make_previous_model();
  ASSERT_TRUE(cancel_multilingual_model_download(*downloads_));
  EXPECT_FALSE(fs::exists(tmp_ / "models" / "multilingual.download.x"));
  EXPECT_FALSE(fs::exists(tmp_ / "models" / "multilingual.download.y"));
  // The staging folder itself is not a leftover: its partial file stays for a later resume.
  EXPECT_EQ(read_file(staging_ / "text_model.onnx"), "partial");
  EXPECT_TRUE(has_previous_model());
  // A cancel advances the counter even when no job is there to notice it.
  EXPECT_EQ(downloads_->counter.load(), 1u);
}

// A cancel that arrives while the folders move, and renames that fail on the way back.
TEST_F(ModelDownload, InstallationRollsBack) {
  struct Case {
    const char* name;
    bool previous;
    bool cancel_early;  // after the old model went aside
    bool cancel_late;   // after the new one came in
    // Empty means that no rename fails: the hook compares it with a text that contains at least
    // ">".
    std::string failing_rename;  // "{from}>{to}" by folder names
    std::string error;
    const char* installed;  // "previous", "new", "none"
    bool backup_left;
  };
  // The order of moves is old to backup, then staged to model, and a late cancel undoes them in
  // reverse. When one of the undoing moves fails, the new model must be in place at the end with
  // the old one kept beside it as a backup, so a usable folder remains.
  const Case cases[] = {
      {"early cancel", true, true, false, "", "Download canceled", "previous", false},
      {"early cancel, no previous", false, true, false, "", "Download canceled", "none", false},
      {"late cancel", true, false, true, "", "Download canceled", "previous", false},
      {"late cancel, no previous", false, false, true, "", "Download canceled", "none", false},
      {"cannot set aside", true, false, false, "multilingual>multilingual.backup",
       "Failed to prepare existing model for replacement: ", "previous", false},
      {"cannot install", true, false, false, "multilingual.download>multilingual",
       "Failed to install downloaded multilingual model: ", "previous", false},
      {"cannot take back", true, false, true, "multilingual>multilingual.download",
       "Failed to cancel multilingual model installation: ", "new", true},
      {"cannot restore", true, false, true, "multilingual.backup>multilingual",
       "Failed to restore previous multilingual model: ", "new", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the staging folder and backups too, so each case downloads and installs from
    // nothing.
    fs::remove_all(tmp_ / "models");
    if (c.previous) make_previous_model();
    // Does from inside the job what a cancel request does to the counter; the job sees that the
    // number is no longer its own and stops.
    auto cancel = [this] { downloads_->counter.fetch_add(1); };
    // Clears the hooks of the case before, since a case sets only those it needs.
    settings_.hooks = {};
    if (c.cancel_early) settings_.hooks.before_install_check = cancel;
    if (c.cancel_late) settings_.hooks.before_late_check = cancel;
    settings_.hooks.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
      auto name = [](const fs::path& p) {
        // Backup folders carry a varying suffix; cutting it off lets the table name them, so
        // "multilingual.backup.7" becomes "multilingual.backup".
        auto n = p.filename().string();
        return n.starts_with("multilingual.backup.") ? std::string("multilingual.backup") : n;
      };
      // Just the move named by the case is refused, in that direction; the others are carried out
      // for real, so the folders checked below are the true result.
      if (name(from) + ">" + name(to) == c.failing_rename) return std::make_error_code(std::errc::permission_denied);
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    };
    auto error = download_error();
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // Both flags must be down on each way out, or later downloads would be refused as already
    // running.
    EXPECT_FALSE(state_.installing.load());
    EXPECT_FALSE(downloads_->running.load());
    const std::string installed = c.installed;
    if (installed == "previous") {
      EXPECT_TRUE(has_previous_model());
    } else if (installed == "new") {
      EXPECT_EQ(read_file(model_dir_ / "tokenizer.json"), read_file(release_ / "tokenizer.json"));
    } else {
      EXPECT_FALSE(fs::exists(model_dir_));
    }
    // A backup may stay only where putting the old model back did not succeed; in the other cases
    // one would be a stray copy.
    EXPECT_EQ(backups().empty(), !c.backup_left);
  }
}

// Chunks gather up to 1 MiB: a 64 MiB file sent in 4 KiB writes gives about 64 events.
TEST_F(ModelDownload, EventsOfALargeFileStayFew) {
  {
    // The inner scope closes the stream, so all 64 MiB are on disk before publish() hashes the
    // file.
    std::ofstream big(release_ / "text_model.onnx", std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 64; ++i) {
      // Fills the blocks with differing bytes: position 252 of block 1 gets 31 + 252 % 251 = 32.
      for (auto& ch : block) ch = static_cast<char>(i * 31 + (&ch - block.data()) % 251);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  publish();
  server_->set_switches(R"({"text_model.onnx": {"writes": 4096}})");
  auto error = download_error();
  // The file is no model, so the job ends here, but only after the whole transfer; the events
  // counted below are complete.
  EXPECT_TRUE(error.starts_with("Downloaded text model is invalid: ")) << error;
  std::size_t model_events = 0;
  for (const auto& e : events()) model_events += e.file == "text_model";
  EXPECT_GE(model_events, 10u);
  // One event for each write would make 64 MiB / 4 KiB = 16384. Gathered to 1 MiB there are 64,
  // and 16 more are allowed for chunks that end early.
  EXPECT_LE(model_events, 64u + 16u);
}

// Killed with the old model set aside and the new one not yet in: the loader puts it back.
TEST_F(ModelDownload, AKillDuringTheInstallationLeavesABackupThatIsRestored) {
  make_previous_model();
  // Passes the root folder, the server's origin and the public key in one variable, divided by
  // bars. The key must be this process's, because it signed the checksum file that the child will
  // fetch; base64 contains no bar.
  testkit::ScopedEnv child_mode("VYX_DOWNLOAD_KILL_CHILD", tmp_.path().string() + "|" + server_->origin() + "|" + keys().pub_b64);
  // The test starts its own binary again and filters it down to the child test.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ModelDownloadChild.KilledDuringInstallation";
  // argv takes pointers to writable characters, hence the named strings above, and must end with a
  // null pointer.
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Death by SIGKILL proves that the hook was reached: a child that got through, failed or skipped
  // would exit normally and be told apart here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The state between the two moves: no model folder, and the old model in a single backup.
  EXPECT_FALSE(fs::exists(model_dir_));
  ASSERT_EQ(backups().size(), 1u);
  restore_model_backup(state_, model_dir_);
  EXPECT_TRUE(has_previous_model());
  EXPECT_TRUE(backups().empty());
}

// The child of the test above: downloads into its folder and dies at the installation.
TEST(ModelDownloadChild, KilledDuringInstallation) {
  // In an ordinary run the variable is not set and the test skips itself; only the parent's spawn
  // gives it work.
  const char* mode = std::getenv("VYX_DOWNLOAD_KILL_CHILD");
  if (!mode) GTEST_SKIP() << "run by AKillDuringTheInstallationLeavesABackupThatIsRestored";
  std::string text(mode);
  const auto bar1 = text.find('|'), bar2 = text.find('|', bar1 + 1);
  const fs::path root = text.substr(0, bar1);
  const std::string origin = text.substr(bar1 + 1, bar2 - bar1 - 1);
  DownloadSettings s;
  s.metadata_url = origin + "/releases/tags/models";
  s.download_base = origin + "/releases/download/models/";
  s.signing_key = text.substr(bar2 + 1);
  s.check_signature = framework::verify_minisign;
  // The same place below the root as the fixture's model_dir_, so the child moves the parent's
  // previous model.
  s.model_dir = root / "models" / "multilingual";
  // Runs when the old model is aside and before the new one comes in. SIGKILL cannot be caught, so
  // no destructor or rollback tidies up, as in a real crash.
  s.hooks.before_install_check = [] { ::kill(::getpid(), SIGKILL); };
  auto downloads = std::make_shared<ModelDownloads>(s);
  AiState state;
  ort::Environment onnx{{testing::runtime_library()}};
  (void)download_multilingual_model({downloads, &state, &onnx, {}});
  // Reached when the download returned without meeting the hook, for example after a failed
  // transfer; the child then exits with a failure instead of a signal.
  ADD_FAILURE() << "the installation was not reached";
}

}  // namespace
}  // namespace vyx::ai
