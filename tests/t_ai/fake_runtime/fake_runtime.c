/* Stand-ins for the ONNX Runtime library that the loader must refuse: built three times, as a
 * library reporting another version (FAKE_VERSION), one that answers no table for API version
 * 22 (FAKE_NO_API) and one without the entry point (FAKE_NO_ENTRY). */
#include <stddef.h>
#include <stdint.h>

#ifndef FAKE_NO_ENTRY
struct FakeApiBase {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)(void);
};

#ifdef FAKE_NO_API
static const void* get_api(uint32_t version) {
  (void)version;
  return NULL;
}
#else
static const void* fake_table[318];

static const void* get_api(uint32_t version) {
  return version <= 21 ? (const void*)fake_table : NULL;
}
#endif

static const char* get_version(void) { return FAKE_VERSION; }

static const struct FakeApiBase base = {get_api, get_version};

__attribute__((visibility("default"))) const struct FakeApiBase* OrtGetApiBase(void) { return &base; }
#else
__attribute__((visibility("default"))) int NotTheEntryPoint(void) { return 0; }
#endif
