// Differential tests: blast against the bit-at-a-time reference decoder of
// reference_decoder.h.  On every stream and every split into supplies the
// two must agree on the result, on every block handed over (size and
// bytes), and on the exact sequence of callback calls: for each call of
// read_fn, how much input had been consumed and how much output produced
// when it was made; for each call of write_fn, the same and its count.
//
// Only the exported `blast` is used here (through harness.h); the probe
// that reads the output count from blast's state lives in blast_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "reference_decoder.h"
#include "testdata.h"

namespace {

using testdata::bytes;

struct mode {
  unsigned type, dict;
};
const mode modes[] = {{0, 1024}, {0, 2048}, {0, 4096}, {1, 1024}, {1, 2048}, {1, 4096}};
const testdata::kind kinds[] = {testdata::kind::noise, testdata::kind::text,
                                testdata::kind::runs, testdata::kind::records};

std::string agree(const bytes &stream, const std::vector<uint32_t> &sizes,
                  harness::sink_plan sink = harness::sink_plan()) {
  harness::run_log a = harness::run_blast(stream, sizes, sink);
  harness::run_log b = harness::run_reference(stream, sizes, sink);
  std::string shape = harness::check_shape(a);
  if (!shape.empty()) return "blast: " + shape;
  return harness::compare(a, b);
}

TEST(Differential, EncoderStreamsInSixModes) {
  const size_t sizes[] = {0, 1, 2, 100, 4095, 4096, 4097, 8192, 8193, 30000, 100000};
  for (const mode &m : modes) {
    for (testdata::kind k : kinds) {
      for (size_t size : sizes) {
        bytes data = testdata::make(k, size, size + 17 * m.dict + m.type);
        bytes stream = testdata::compress(data, m.type, m.dict);
        const std::vector<std::vector<uint32_t>> splits = {
            {1}, {4096}, harness::random_sizes(size, 7), harness::random_sizes(size + 1, 300),
            harness::random_sizes(size + 2, 5000)};
        for (const auto &split : splits) {
          SCOPED_TRACE(std::string(testdata::kind_name(k)) + " size " + std::to_string(size) +
                       " type " + std::to_string(m.type) + " dict " + std::to_string(m.dict) +
                       " first supply " + std::to_string(split[0]));
          EXPECT_EQ(agree(stream, split), "");
        }
      }
    }
  }
}

TEST(Differential, CutStreams) {
  for (const mode &m : modes) {
    for (testdata::kind k : {testdata::kind::records, testdata::kind::text}) {
      bytes data = testdata::make(k, 12000, m.dict + m.type);
      bytes stream = testdata::compress(data, m.type, m.dict);
      harness::rng r(m.dict * 3 + m.type);
      for (size_t cut = 0; cut <= stream.size(); cut++) {
        // every cut near the start and the end, every fifth elsewhere
        if (cut > 64 && cut + 64 < stream.size() && cut % 5 != 0) continue;
        bytes part(stream.begin(), stream.begin() + cut);
        auto split = harness::random_sizes(r.next(), 1 + r.below(600), 31);
        SCOPED_TRACE(std::string(testdata::kind_name(k)) + " type " + std::to_string(m.type) +
                     " dict " + std::to_string(m.dict) + " cut at " + std::to_string(cut));
        ASSERT_EQ(agree(part, split), "");
      }
    }
  }
}

// Streams with a few bytes changed: anything may come out, but both
// decoders must see the same thing.
TEST(Differential, CorruptedStreams) {
  harness::rng r(2024);
  int results[8] = {0};
  for (int iter = 0; iter < 3000; iter++) {
    const mode &m = modes[r.below(6)];
    testdata::kind k = kinds[r.below(4)];
    size_t size = r.below(4) == 0 ? r.below(30000) : r.below(3000);
    bytes data = testdata::make(k, size, r.next());
    bytes stream = testdata::compress(data, m.type, m.dict);
    int changes = 1 + static_cast<int>(r.below(4));
    for (int c = 0; c < changes; c++) {
      size_t at = r.below(4) == 0 ? r.below(static_cast<uint32_t>(std::min<size_t>(stream.size(), 8)))
                                  : r.below(static_cast<uint32_t>(stream.size()));
      switch (r.below(3)) {
        case 0: stream[at] = static_cast<uint8_t>(stream[at] ^ (1u << r.below(8))); break;
        case 1: stream[at] = static_cast<uint8_t>(r.next()); break;
        default: stream.resize(at > 2 ? at : 2); break;
      }
      if (at >= stream.size()) break;
    }
    harness::sink_plan sink;
    switch (r.below(6)) {
      case 0: sink.fail_call = r.below(4); break;
      case 1: sink.fail_partial = true; break;
      default: break;
    }
    auto split = harness::random_sizes(r.next(), r.below(2) ? 4 : 1 + r.below(5000), 61);
    harness::run_log a = harness::run_blast(stream, split, sink);
    results[a.result + 3]++;
    std::string d = agree(stream, split, sink);
    ASSERT_EQ(d, "") << "iteration " << iter;
  }
  // The corruptions reach every kind of result.
  for (int res : {0, 1, 2, -3}) EXPECT_GT(results[res + 3], 0) << "result " << res;
}

// Random bytes behind a valid header: mostly -3 or 2 early, sometimes
// longer decodes.
TEST(Differential, RandomBytesBehindAHeader) {
  harness::rng r(77);
  for (int iter = 0; iter < 3000; iter++) {
    bytes stream(2 + r.below(r.below(8) == 0 ? 20000 : 200));
    for (auto &b : stream) b = static_cast<uint8_t>(r.next());
    stream[0] = static_cast<uint8_t>(r.below(2));
    stream[1] = static_cast<uint8_t>(4 + r.below(3));
    // a run of literals first, so that copies have something to copy
    auto split = harness::random_sizes(r.next(), 1 + r.below(64), 17);
    ASSERT_EQ(agree(stream, split), "") << "iteration " << iter;
  }
}

TEST(Differential, SinkFailingAtEveryCall) {
  bytes data = testdata::records(30000, 4);
  for (const mode &m : {modes[0], modes[5]}) {
    bytes stream = testdata::compress(data, m.type, m.dict);
    for (int call = 0; call < 9; call++) {
      harness::sink_plan sink;
      sink.fail_call = call;
      for (const std::vector<uint32_t> &split :
           {std::vector<uint32_t>{1}, std::vector<uint32_t>{4096}, harness::random_sizes(call, 900)}) {
        SCOPED_TRACE("failing call " + std::to_string(call));
        EXPECT_EQ(agree(stream, split, sink), "");
        harness::run_log a = harness::run_blast(stream, split, sink);
        EXPECT_EQ(a.result, call < 8 ? 1 : 0);
      }
    }
  }
}

}  // namespace
