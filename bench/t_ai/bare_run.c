/*
 * Drives one ONNX Runtime session directly through its C function table and times whole
 * inferences. bare_open fills a single static set of handles, bare_vision_runs borrows them and
 * bare_close releases them, so the calls go in that order with one session open at a time. A timed
 * pass wraps the pixels, runs the model, reads the output's shape, copies its values and releases
 * both tensors.
 */
#include "bare_run.h"

#include <string.h>
#include <time.h>

#include "t_ai/ort/api.generated.hpp"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct BareSession {
  const struct OrtApi* api;
  OrtEnv* env;
  OrtSessionOptions* options;
  OrtSession* session;
  OrtMemoryInfo* memory;
};

struct BareSession* bare_open(const void* table, const char* model) {
  static struct BareSession s;
  s.api = table;
  const struct OrtApi* api = s.api;
  api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bare", &s.env);
  api->CreateSessionOptions(&s.options);
  api->SetSessionGraphOptimizationLevel(s.options, ORT_ENABLE_ALL);
  api->SetIntraOpNumThreads(s.options, 2);
  api->CreateSession(s.env, model, s.options, &s.session);
  api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &s.memory);
  return &s;
}

/* Needs runs of at least 1, since *first comes from the last pass. */
double bare_vision_runs(struct BareSession* s, float* pixels, int runs, float* first) {
  const struct OrtApi* api = s->api;
  const int64_t shape[4] = {1, 3, 224, 224};
  const char* input_name = "pixel_values";
  const char* output_name = "image_embeds";
  float out[512];
  const double start = now();
  for (int i = 0; i < runs; ++i) {
    OrtValue* input = NULL;
    OrtValue* output = NULL;
    /* The tensor wraps the caller's pixels without copying, so they must outlive it. */
    api->CreateTensorWithDataAsOrtValue(s->memory, pixels, sizeof(float) * 3 * 224 * 224, shape, 4,
                                        ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input);
    api->Run(s->session, NULL, &input_name, (const OrtValue* const*)&input, 1, &output_name, 1, &output);
    OrtTensorTypeAndShapeInfo* info = NULL;
    api->GetTensorTypeAndShape(output, &info);
    size_t rank = 0;
    int64_t dims[8];
    api->GetDimensionsCount(info, &rank);
    api->GetDimensions(info, dims, rank);
    api->ReleaseTensorTypeAndShapeInfo(info);
    void* data = NULL;
    api->GetTensorMutableData(output, &data);
    /* Copies 512 floats (2,048 bytes) before ReleaseValue frees them; the output must hold at
       least that many. */
    memcpy(out, data, sizeof out);
    api->ReleaseValue(output);
    api->ReleaseValue(input);
  }
  const double seconds = now() - start;
  *first = out[0];
  return seconds;
}

void bare_close(struct BareSession* s) {
  const struct OrtApi* api = s->api;
  /* What was created under the environment is released before it. */
  api->ReleaseMemoryInfo(s->memory);
  api->ReleaseSession(s->session);
  api->ReleaseSessionOptions(s->options);
  api->ReleaseEnv(s->env);
}
