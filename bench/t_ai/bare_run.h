/* The reference caller: the vision stand-in's run made on the raw function table, with no
 * owners and no checks. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct BareSession;

/* Opens `model` with 2 intra-operation threads and full optimisation. */
struct BareSession* bare_open(const void* api, const char* model);
/* Runs it `runs` times over `pixels` (3 x 224 x 224 floats), copying the output out each
 * time; answers the seconds of the runs and writes the first output value to *first. */
double bare_vision_runs(struct BareSession* s, float* pixels, int runs, float* first);
void bare_close(struct BareSession* s);

#ifdef __cplusplus
}
#endif
