// The text half of a load: the variant's files, its tokenizer and session, and the proof that
// its vectors are as long as the vision model's before the previous pair is dropped.
#include <system_error>

#include "t_ai/encoders/clip_preprocess.hpp"
#include "t_ai/encoders/onnx_session.hpp"
#include "t_ai/encoders/text_encoder.hpp"
#include "t_ai/encoders/vision_encoder.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/model_paths.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"

namespace vyx::ai {

namespace fs = std::filesystem;

namespace {

// The overload with an error code does not throw for a file system error; a path that cannot be
// examined counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The length of both encoders' vectors, or the first failure.
Status prove_dimension(AiState& state) {
  // Both encoders are really run and their results measured, so the comparison does not depend on
  // the shapes the models declare. The content of the inputs does not matter, just the lengths:
  // 512 against 768 fails, for instance.
  auto text = run_text_model(*state.text, *state.tokenizer, "__vyx_embedding_probe__");
  if (!text) return fail(std::move(text).error());
  VisionInput zeros = zero_vision_input();
  auto vision = run_vision_model(*state.vision, zeros);
  if (!vision) return fail(std::move(vision).error());
  if (text->size() != vision->size())
    return failf(
        "Image search model is incompatible with the bundled vision model (text dimension {}, vision dimension {}). "
        "Please select or download a compatible model.",
        text->size(), vision->size());
  return ok();
}

}  // namespace

void restore_model_backup(const AiState& state, const fs::path& path) {
  // Tested before the folder, because during an installation a missing folder may be one that was
  // just moved aside.
  if (state.installing.load()) return;
  if (present(path)) return;
  const fs::path parent = path.parent_path();
  const std::string name = path.filename().string();
  // A path ending in a separator has an empty file name, and the prefix would then match the
  // backups of no particular folder.
  if (parent.empty() || name.empty()) return;
  // With the closing dot, "multilingual.backup.17" matches and "multilingual.backup2" does not.
  const std::string prefix = name + ".backup.";
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    fs::rename(it->path(), path, ec);
    // Ends the listing after one attempt, whether or not the rename worked, so the iteration does
    // not go on over a directory that has just changed.
    return;
  }
}

bool is_multilingual_model_available(const AiState& state) {
  auto paths = text_model_paths(ImageSearchModelVariant::Multilingual);
  if (!paths) return false;
  // The restore comes before the test, so asking for availability can itself rename a folder on
  // disk.
  restore_model_backup(state, paths->model.parent_path());
  return present(paths->model) && present(paths->tokenizer);
}

std::pair<ImageSearchModelVariant, bool> model_variant_status(const AiState& state) {
  return {state.variant, is_multilingual_model_available(state)};
}

Status load_text_model(const AiContext& ai, ImageSearchModelVariant variant) {
  AiState& state = ai.state;
  // A variant already in place is not read from disk again; the tokenizer needs no test of its
  // own, as the two are replaced together below.
  if (state.text && state.variant == variant) return ok();
  VYX_TRY(auto paths, text_model_paths(variant));
  if (variant == ImageSearchModelVariant::Multilingual) restore_model_backup(state, paths.model.parent_path());
  if (!present(paths.model) || !present(paths.tokenizer))
    return failf("Image search model files are missing for {}", variant_name(variant));
  // The new tokenizer and session are built in local variables, so a failure up to the swap leaves
  // the state untouched.
  auto tokenizer = Tokenizer::from_file(paths.tokenizer);
  if (!tokenizer) return failf("Failed to load tokenizer from {}: {}", paths.tokenizer.string(), tokenizer.error());
  auto session = create_onnx_session(ai.onnx, paths.model, "text");
  if (!session) return fail(std::move(session).error().message);

  // The swap comes before the proof because `prove_dimension` reads the pair from the state. The
  // previous pair is held here meanwhile, so both are in memory until the function returns.
  auto previous_text = std::move(state.text);
  auto previous_tokenizer = std::move(state.tokenizer);
  const auto previous_variant = state.variant;
  state.text = std::make_shared<TextModel>(TextModel{std::move(*session)});
  state.tokenizer = std::move(*tokenizer);
  state.variant = variant;
  if (!state.vision) return ok();  // nothing to prove it against yet

  // On a mismatch all three fields go back together, so the variant still names the loaded pair.
  // On a first load the previous text model is null, and the next call tries again.
  if (auto proved = prove_dimension(state); !proved) {
    state.text = std::move(previous_text);
    state.tokenizer = std::move(previous_tokenizer);
    state.variant = previous_variant;
    return proved;
  }
  return ok();
}

}  // namespace vyx::ai
