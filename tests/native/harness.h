// Test harness shared by the GoogleTest tests and the fuzz target: callbacks
// that feed a stream in supplies of chosen sizes and record every call of
// either callback, a driver that runs a decoder over a stream and returns
// that record, and a comparison of two records.
//
// What is recorded for each call of read_fn: how many input bytes had been
// supplied (and so consumed, since the decoder may only ask when its supply
// is used up) and how many output bytes had been produced when it asked
// (bytes already handed over plus the bytes waiting in the window, which a
// probe reads from the decoder's state through the address of its
// `in_next`, the second argument of the call).  For each call of write_fn:
// the same two numbers, the count and the answer given.  The blocks
// themselves are kept too.
#ifndef VELTRANO_MIROK_TESTS_HARNESS_H
#define VELTRANO_MIROK_TESTS_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/blast.h"
#include "reference_decoder.h"

namespace harness {

using decoder_fn = int (*)(input_callback, void *, output_callback, void *);

// Given the second argument of a read_fn call, reports how many bytes are
// waiting in the decoder's window and where the window is.
using probe_fn = uint32_t (*)(uint8_t **in_next, const uint8_t **window);

inline uint32_t reference_probe(uint8_t **in_next, const uint8_t **window) {
  ref::state *s = ref::state_from_in_next(in_next);
  *window = s->window;
  return s->fill;
}

// Defined in the translation unit that compiles src/blast.cpp in.
uint32_t blast_probe(uint8_t **in_next, const uint8_t **window);

inline int reference_decode(input_callback r, void *rc, output_callback w, void *wc) {
  return ref::decode_stream(r, rc, w, wc);
}

struct event {
  char kind;          // 'R' for read_fn, 'W' for write_fn
  uint64_t consumed;  // input bytes supplied before this call
  uint64_t produced;  // output bytes produced before this call
  uint32_t count;     // R: bytes supplied by this call; W: block size
  int32_t answer;     // W: what the sink returned

  bool operator==(const event &o) const {
    return kind == o.kind && consumed == o.consumed && produced == o.produced &&
           count == o.count && answer == o.answer;
  }
};

struct sink_plan {
  int64_t fail_call = -1;     // index (from 0) of the write_fn call that fails
  bool fail_partial = false;  // every block shorter than 4096 fails
};

struct run_log {
  int result = 0;
  std::vector<uint8_t> output;   // concatenation of every block handed over
  std::vector<uint32_t> blocks;  // their sizes
  std::vector<event> events;
  std::string violation;         // first contract breach seen by the callbacks
};

struct context {
  const uint8_t *data;
  size_t size;
  size_t pos;
  const std::vector<uint32_t> *sizes;  // supply sizes, used in turn
  size_t next_size;
  uint8_t *supply;  // the current supply: exactly as long as it says
  probe_fn probe;
  const uint8_t *window;
  uint64_t handed;  // bytes accepted by write_fn
  bool input_ended;
  bool write_failed;
  int64_t writes;  // calls of write_fn so far
  sink_plan sink;
  run_log *log;
};

inline void breach(context *c, const std::string &what) {
  if (c->log->violation.empty()) c->log->violation = what;
}

inline uint32_t on_read(void *ctx, uint8_t **next) {
  context *c = static_cast<context *>(ctx);
  if (c->write_failed) breach(c, "read_fn called after write_fn failed");
  if (c->input_ended) breach(c, "read_fn called again after it reported the end of input");
  uint32_t fill = c->probe(next, &c->window);
  // The previous supply is released: a decoder that still touches it, or
  // reads past the end of the current one, is caught by AddressSanitizer.
  free(c->supply);
  c->supply = nullptr;
  size_t left = c->size - c->pos;
  uint32_t n = 0;
  if (left > 0) {
    uint32_t want = (*c->sizes)[c->next_size++ % c->sizes->size()];
    if (want == 0) want = 1;
    n = want < left ? want : static_cast<uint32_t>(left);
    c->supply = static_cast<uint8_t *>(malloc(n));
    memcpy(c->supply, c->data + c->pos, n);
  }
  c->log->events.push_back(event{'R', c->pos, c->handed + fill, n, 0});
  c->pos += n;
  if (n == 0) c->input_ended = true;
  *next = c->supply;  // null when there is nothing more
  return n;
}

inline int32_t on_write(void *ctx, uint8_t *bytes, uint32_t count) {
  context *c = static_cast<context *>(ctx);
  if (c->write_failed) breach(c, "write_fn called after write_fn failed");
  if (count == 0 || count > ref::kWindow) breach(c, "write_fn called with count " + std::to_string(count));
  if (c->window != nullptr && bytes != c->window) breach(c, "write_fn not given the start of the window");
  int64_t index = c->writes++;
  int32_t answer = 0;
  if (index == c->sink.fail_call || (c->sink.fail_partial && count < ref::kWindow)) answer = 1;
  c->log->events.push_back(event{'W', c->pos, c->handed, count, answer});
  if (count > 0 && count <= ref::kWindow) {
    c->log->output.insert(c->log->output.end(), bytes, bytes + count);
    c->log->blocks.push_back(count);
  }
  if (answer != 0) {
    c->write_failed = true;
  } else {
    c->handed += count;
  }
  return answer;
}

// Runs `decode` over `stream`, cut into supplies of the sizes in `sizes`
// (taken in turn, repeating; a size of 0 counts as 1).
inline run_log run(decoder_fn decode, probe_fn probe, const uint8_t *stream, size_t size,
                   const std::vector<uint32_t> &sizes, sink_plan sink = sink_plan()) {
  run_log log;
  context c{};
  c.data = stream;
  c.size = size;
  c.sizes = &sizes;
  c.probe = probe;
  c.sink = sink;
  c.log = &log;
  log.result = decode(on_read, &c, on_write, &c);
  free(c.supply);
  return log;
}

inline run_log run(decoder_fn decode, probe_fn probe, const std::vector<uint8_t> &stream,
                   const std::vector<uint32_t> &sizes, sink_plan sink = sink_plan()) {
  return run(decode, probe, stream.data(), stream.size(), sizes, sink);
}

inline run_log run_blast(const std::vector<uint8_t> &stream, const std::vector<uint32_t> &sizes,
                         sink_plan sink = sink_plan()) {
  return run(blast, blast_probe, stream, sizes, sink);
}

inline run_log run_reference(const std::vector<uint8_t> &stream,
                             const std::vector<uint32_t> &sizes, sink_plan sink = sink_plan()) {
  return run(reference_decode, reference_probe, stream, sizes, sink);
}

inline std::string describe(const event &e) {
  char buf[128];
  snprintf(buf, sizeof buf, "%c(consumed %llu, produced %llu, count %u, answer %d)", e.kind,
           static_cast<unsigned long long>(e.consumed),
           static_cast<unsigned long long>(e.produced), e.count, e.answer);
  return buf;
}

// Empty when the two runs agree on result, blocks (sizes and bytes) and the
// sequence of callback calls; otherwise the first difference.
inline std::string compare(const run_log &a, const run_log &b) {
  if (!a.violation.empty()) return "first run breaks the contract: " + a.violation;
  if (!b.violation.empty()) return "second run breaks the contract: " + b.violation;
  if (a.result != b.result)
    return "results differ: " + std::to_string(a.result) + " vs " + std::to_string(b.result);
  size_t n = a.events.size() < b.events.size() ? a.events.size() : b.events.size();
  for (size_t i = 0; i < n; i++)
    if (!(a.events[i] == b.events[i]))
      return "call " + std::to_string(i) + " differs: " + describe(a.events[i]) + " vs " +
             describe(b.events[i]);
  if (a.events.size() != b.events.size())
    return "number of callback calls differs: " + std::to_string(a.events.size()) + " vs " +
           std::to_string(b.events.size());
  if (a.blocks != b.blocks) return "block sizes differ";
  if (a.output != b.output) {
    size_t i = 0;
    while (a.output[i] == b.output[i]) i++;
    return "output differs at byte " + std::to_string(i);
  }
  return "";
}

// Checks the shape of a run on its own: blocks of 4096 but the last, none
// empty, a result from the list, nothing after a failed write.  Empty when
// all holds.
inline std::string check_shape(const run_log &r) {
  if (!r.violation.empty()) return r.violation;
  if (r.result != 0 && r.result != 1 && r.result != 2 && r.result != -1 && r.result != -2 &&
      r.result != -3)
    return "result " + std::to_string(r.result) + " is not one of 0, 1, 2, -1, -2, -3";
  for (size_t i = 0; i < r.blocks.size(); i++) {
    if (r.blocks[i] == 0) return "empty block";
    if (i + 1 < r.blocks.size() && r.blocks[i] != ref::kWindow)
      return "block " + std::to_string(i) + " of " + std::to_string(r.blocks[i]) +
             " bytes before the last";
  }
  if ((r.result == -1 || r.result == -2) && !r.blocks.empty()) return "blocks after a header error";
  for (size_t i = 0; i < r.events.size(); i++)
    if (r.events[i].kind == 'W' && r.events[i].answer != 0 && i + 1 != r.events.size())
      return "callback called after a failed write";
  return "";
}

// Small deterministic generator for test data and supply sizes.
struct rng {
  uint64_t s;
  explicit rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Supply sizes from 1 to max, random, `n` of them.
inline std::vector<uint32_t> random_sizes(uint64_t seed, uint32_t max, size_t n = 257) {
  rng r(seed);
  std::vector<uint32_t> v(n);
  for (auto &x : v) {
    // mostly small, sometimes up to max
    x = 1 + (r.below(4) == 0 ? r.below(max) : r.below(max < 16 ? max : 16));
  }
  return v;
}

}  // namespace harness

#endif
