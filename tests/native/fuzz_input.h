// How the fuzz target reads its input, shared with the seed-corpus maker.
//
//   byte 0      low 4 bits: n, the number of supply-size bytes that follow;
//               bits 4 to 6: the sink (0-3 accepts everything, 4 fails its
//               first call, 5 its second, 6 its third, 7 every block
//               shorter than 4096 bytes)
//   bytes 1..n  supply sizes, used in turn: a byte s below 240 means s + 1
//               bytes, 240 to 255 mean (s - 239) * 512 bytes
//   the rest    the stream
//
// With n = 0 every supply holds 4096 bytes; an empty input is an empty
// stream fed in supplies of 1.
#ifndef VELTRANO_MIROK_TESTS_FUZZ_INPUT_H
#define VELTRANO_MIROK_TESTS_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness.h"

namespace fuzz_input {

struct parsed {
  std::vector<uint32_t> sizes;
  harness::sink_plan sink;
  const uint8_t *stream;
  size_t stream_size;
};

inline uint32_t supply_size(uint8_t s) { return s < 240 ? s + 1u : (s - 239u) * 512u; }

inline parsed parse(const uint8_t *data, size_t size) {
  parsed p;
  p.stream = data;
  p.stream_size = 0;
  if (size == 0) {
    p.sizes.push_back(1);
    return p;
  }
  size_t n = data[0] & 15;
  int sink = (data[0] >> 4) & 7;
  if (sink >= 4 && sink <= 6) p.sink.fail_call = sink - 4;
  if (sink == 7) p.sink.fail_partial = true;
  size_t i = 1;
  for (; i <= n && i < size; i++) p.sizes.push_back(supply_size(data[i]));
  if (p.sizes.empty()) p.sizes.push_back(4096);
  p.stream = data + i;
  p.stream_size = size - i;
  return p;
}

// The inverse, for the seed maker: control byte and sizes before a stream.
inline std::vector<uint8_t> make(const std::vector<uint8_t> &size_bytes, int sink,
                                 const std::vector<uint8_t> &stream) {
  std::vector<uint8_t> v;
  v.push_back(static_cast<uint8_t>((size_bytes.size() & 15) | (sink & 7) << 4));
  v.insert(v.end(), size_bytes.begin(), size_bytes.begin() + (size_bytes.size() & 15));
  v.insert(v.end(), stream.begin(), stream.end());
  return v;
}

}  // namespace fuzz_input

#endif
