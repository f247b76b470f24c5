// libFuzzer target over blast, built with ASan and UBSan.  The input gives
// the split into supplies, the behaviour of the sink and the stream (see
// fuzz_input.h).  blast must end in one of the six results with blocks of
// 4096 bytes but the last, none empty, nothing after a failed write, and it
// must agree with the bit-at-a-time reference decoder on the result, every
// block and the exact sequence of read_fn and write_fn calls.  Supplies are
// heap blocks of exactly their size, released at the next read_fn call, so
// any read outside the current supply is caught.
#ifndef BLAST_SOURCE
#define BLAST_SOURCE "../../src/blast.cpp"
#endif
#include BLAST_SOURCE

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "harness.h"

uint32_t harness::blast_probe(uint8_t **in_next, const uint8_t **window) {
  implode_state *s = reinterpret_cast<implode_state *>(reinterpret_cast<char *>(in_next) -
                                                       offsetof(implode_state, in_next));
  *window = s->window;
  return s->out_pos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input::parsed in = fuzz_input::parse(data, size);
  harness::run_log a = harness::run(blast, harness::blast_probe, in.stream, in.stream_size,
                                    in.sizes, in.sink);
  harness::run_log b = harness::run(harness::reference_decode, harness::reference_probe,
                                    in.stream, in.stream_size, in.sizes, in.sink);
  std::string problem = harness::check_shape(a);
  if (!problem.empty()) problem = "blast: " + problem;
  if (problem.empty()) {
    std::string ref_shape = harness::check_shape(b);
    if (!ref_shape.empty()) problem = "reference: " + ref_shape;
  }
  if (problem.empty()) problem = harness::compare(a, b);
  if (!problem.empty()) {
    fprintf(stderr, "blast and the reference disagree: %s (results %d and %d)\n",
            problem.c_str(), a.result, b.result);
    abort();
  }
  return 0;
}
