// Tests of the decoder core.  The core is compiled into this file so that
// its internal operations (read_bits, decode_symbol, build_code, the three
// built codes, codes_pending, implode_state) can be tested without exporting
// them.  Only the core's documented names are used.
// BLAST_SOURCE lets a candidate decoder be tested in place of src/blast.cpp:
//   make test BLAST_SOURCE=/path/to/blast.cpp
#ifndef BLAST_SOURCE
#define BLAST_SOURCE "../../src/blast.cpp"
#endif
#include BLAST_SOURCE

#include <gtest/gtest.h>
#include <setjmp.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "harness.h"
#include "reference_decoder.h"
#include "testdata.h"

using testdata::bytes;
using testdata::hex;

// codes_pending as it was at load, before any test ran.
static const int32_t codes_pending_at_load = codes_pending;

// The harness finds the state through the address of in_next, which is what
// blast hands to read_fn.
uint32_t harness::blast_probe(uint8_t **in_next, const uint8_t **window) {
  implode_state *s = reinterpret_cast<implode_state *>(reinterpret_cast<char *>(in_next) -
                                                       offsetof(implode_state, in_next));
  *window = s->window;
  return s->out_pos;
}

namespace {

const std::vector<uint32_t> one = {1};
const std::vector<uint32_t> chunk = {4096};

std::string show(const bytes &v) {
  std::string s;
  char b[4];
  for (uint8_t x : v) {
    snprintf(b, sizeof b, "%02X ", x);
    s += b;
  }
  return s;
}

// Makes sure the codes are built (the first blast call of the process does
// it, whatever stream it is given).
void ensure_codes() {
  if (codes_pending != 0) harness::run_blast(hex("02"), one);
  ASSERT_EQ(codes_pending, 0);
}

// ---------------------------------------------------------------- codes --

// Declared first so that, in a normal run, it sees the process before any
// other test has called blast.
TEST(Codes, BuiltOnceInTheFirstCall) {
  EXPECT_EQ(codes_pending_at_load, 1);
  if (codes_pending != 0) {
    // Nothing called blast yet: the arrays are still zero.
    for (int len = 0; len <= 13; len++) {
      EXPECT_EQ(literal_code.counts[len], 0);
      EXPECT_EQ(length_code.counts[len], 0);
      EXPECT_EQ(distance_code.counts[len], 0);
    }
    // Even a stream that fails on its first byte builds them.
    EXPECT_EQ(harness::run_blast(hex("02"), one).result, -1);
  }
  EXPECT_EQ(codes_pending, 0);
  EXPECT_EQ(literal_code.counts[4], 1);

  // A later call builds nothing: a mark left in a built array survives a
  // call that runs the once-only step (it runs before the header is read).
  int16_t saved = length_code.symbols[15];
  length_code.symbols[15] = 77;
  EXPECT_EQ(harness::run_blast(hex("07"), one).result, -1);
  EXPECT_EQ(length_code.symbols[15], 77);
  length_code.symbols[15] = saved;
  EXPECT_EQ(codes_pending, 0);
}

struct counts_row {
  int length, literal, length_c, distance;
};

const counts_row expected_counts[] = {
    {0, 0, 0, 0},  {1, 0, 0, 0},   {2, 0, 1, 1},  {3, 0, 3, 0},  {4, 1, 3, 2},
    {5, 11, 4, 4}, {6, 20, 3, 15}, {7, 21, 2, 26}, {8, 16, 0, 16}, {9, 7, 0, 0},
    {10, 5, 0, 0}, {11, 10, 0, 0}, {12, 91, 0, 0}, {13, 74, 0, 0},
};

TEST(Codes, CountsMatchTheKnownTable) {
  ensure_codes();
  int tl = 0, tn = 0, td = 0;
  for (const counts_row &r : expected_counts) {
    SCOPED_TRACE("length " + std::to_string(r.length));
    EXPECT_EQ(literal_code.counts[r.length], r.literal);
    EXPECT_EQ(length_code.counts[r.length], r.length_c);
    EXPECT_EQ(distance_code.counts[r.length], r.distance);
    tl += literal_code.counts[r.length];
    tn += length_code.counts[r.length];
    td += distance_code.counts[r.length];
  }
  EXPECT_EQ(tl, 256);
  EXPECT_EQ(tn, 16);
  EXPECT_EQ(td, 64);
}

TEST(Codes, EveryCodeIsComplete) {
  ensure_codes();
  const huffman_code *codes[] = {&literal_code, &length_code, &distance_code};
  for (const huffman_code *h : codes) {
    uint32_t sum = 0;  // in units of 2^-13
    for (int len = 1; len <= 13; len++) sum += h->counts[len] * (1u << (13 - len));
    EXPECT_EQ(sum, 1u << 13);
  }
}

TEST(Codes, SymbolOrders) {
  ensure_codes();
  for (int i = 0; i < 16; i++) EXPECT_EQ(length_code.symbols[i], i);
  for (int i = 0; i < 64; i++) EXPECT_EQ(distance_code.symbols[i], i);
  const int literal_head[] = {32,                                                   // 4 bits
                              69, 97, 101, 105, 108, 110, 111, 114, 115, 116, 117,  // 5 bits
                              45, 49, 65,  67,  68,  73,  76,  78,  79,  82,  83,
                              84, 98, 99,  100, 102, 103, 104, 109, 112};  // 6 bits
  for (size_t i = 0; i < sizeof literal_head / sizeof *literal_head; i++) {
    SCOPED_TRACE("literal symbols[" + std::to_string(i) + "]");
    EXPECT_EQ(literal_code.symbols[i], literal_head[i]);
  }
  // The whole literal order: a permutation of 0..255 sorted by (code-word
  // length, value), with the lengths of the expanded list.
  const ref::code_table &t = ref::fixed_tables().literal;
  std::vector<int> expect(256);
  for (int i = 0; i < 256; i++) expect[i] = i;
  std::stable_sort(expect.begin(), expect.end(),
                   [&](int a, int b) { return t.length[a] < t.length[b]; });
  for (int i = 0; i < 256; i++) EXPECT_EQ(literal_code.symbols[i], expect[i]) << i;
  // Spot checks of the expanded list.
  EXPECT_EQ(t.length[0], 11);
  for (int b = 1; b <= 8; b++) EXPECT_EQ(t.length[b], 12);
  EXPECT_EQ(t.length[32], 4);
  for (int b = 128; b <= 175; b++) EXPECT_EQ(t.length[b], 13);
  for (int b = 176; b <= 223; b++) EXPECT_EQ(t.length[b], 12);
  EXPECT_EQ(t.length[255], 13);
}

TEST(BuildCode, FixedListsGiveTheBuiltCodes) {
  ensure_codes();
  struct {
    const uint8_t *list;
    uint32_t size;
    const huffman_code *built;
    int nsym;
  } cases[] = {{ref::literal_list(), ref::literal_list_size, &literal_code, 256},
               {ref::length_list(), ref::length_list_size, &length_code, 16},
               {ref::distance_list(), ref::distance_list_size, &distance_code, 64}};
  for (auto &c : cases) {
    int16_t counts[14], symbols[256];
    for (auto &x : counts) x = -1;
    for (auto &x : symbols) x = -1;
    build_code(counts, symbols, c.list, c.size);
    for (int len = 0; len <= 13; len++) EXPECT_EQ(counts[len], c.built->counts[len]);
    for (int i = 0; i < c.nsym; i++) EXPECT_EQ(symbols[i], c.built->symbols[i]);
    if (c.nsym < 256) { EXPECT_EQ(symbols[c.nsym], -1) << "wrote past the symbols"; }
  }
}

TEST(BuildCode, SmallListsWithZeroLengths) {
  struct list_case {
    std::vector<uint8_t> list;
    std::vector<int16_t> counts;   // 14 entries
    std::vector<int16_t> symbols;  // entries that must be written
  };
  const list_case cases[] = {
      // two symbols without code word, one of length 1, two of length 2
      {{0x10, 0x01, 0x12}, {2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 3, 4}},
      // lengths falling as the symbol number rises
      {{0x03, 0x02, 0x01}, {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 1, 0}},
      // a zero length in the middle, and a 13-bit run
      {{0x01, 0x00, 0x1D, 0x02}, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, {0, 4, 2, 3}},
      // 256 symbols of 8 bits in 16 runs of 16
      {std::vector<uint8_t>(16, 0xF8), {0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, 0, 0}, {}},
  };
  for (const list_case &c : cases) {
    int16_t counts[14], symbols[257];
    for (auto &x : symbols) x = -1;
    build_code(counts, symbols, c.list.data(), static_cast<uint32_t>(c.list.size()));
    for (int len = 0; len <= 13; len++) EXPECT_EQ(counts[len], c.counts[len]) << len;
    if (c.symbols.empty()) {
      for (int i = 0; i < 256; i++) EXPECT_EQ(symbols[i], i);
      EXPECT_EQ(symbols[256], -1);
    } else {
      for (size_t i = 0; i < c.symbols.size(); i++) EXPECT_EQ(symbols[i], c.symbols[i]) << i;
      EXPECT_EQ(symbols[c.symbols.size()], -1);
    }
  }
}

// ---------------------------------------------------------- bit level --

// An input that hands out a fixed list of supplies, then reports the end.
struct feed {
  std::vector<bytes> supplies;
  size_t next = 0;
  int calls = 0;
  bytes current;
};

uint32_t feed_read(void *ctx, uint8_t **next) {
  feed *f = static_cast<feed *>(ctx);
  f->calls++;
  if (f->next >= f->supplies.size()) return 0;
  f->current = f->supplies[f->next++];
  *next = f->current.data();
  return static_cast<uint32_t>(f->current.size());
}

int32_t never_write(void *, uint8_t *, uint32_t) {
  ADD_FAILURE() << "write_fn called";
  return 1;
}

void setup_state(implode_state *s, feed *f, int32_t pending, int32_t count) {
  memset(static_cast<void *>(s), 0, sizeof *s);
  s->read_fn = feed_read;
  s->read_ctx = f;
  s->in_left = 0;
  s->bit_buf = pending;
  s->bit_count = count;
  s->write_fn = never_write;
  s->write_ctx = nullptr;
  s->out_pos = 0;
  s->first_window = 1;
}

// The bits that an operation left for the next one: the pending bits, then
// the unread bytes of the current supply, then the supplies not handed out
// yet.  Comparing this sequence, rather than bit_buf and bit_count alone,
// keeps the checks valid for a decoder that takes more bytes of the current
// supply into a wider bit buffer (issue 5 allows that); where a supply holds
// only the bytes that the operation needs, it pins bit_buf and bit_count
// exactly.
std::vector<int> bits_left(const implode_state &s, const feed &f) {
  std::vector<int> v;
  uint64_t buf = static_cast<uint64_t>(s.bit_buf);
  for (int i = 0; i < static_cast<int>(s.bit_count); i++) v.push_back(static_cast<int>(buf >> i) & 1);
  for (uint32_t i = 0; i < s.in_left; i++)
    for (int k = 0; k < 8; k++) v.push_back((s.in_next[i] >> k) & 1);
  for (size_t j = f.next; j < f.supplies.size(); j++)
    for (uint8_t b : f.supplies[j])
      for (int k = 0; k < 8; k++) v.push_back((b >> k) & 1);
  return v;
}

enum which { bits_op, length_op, literal_op, distance_op };

// Runs one operation under its own abort point.  Returns 1 and stores the
// value when it returned, 0 when it jumped to abort_point.  No object with
// a destructor lives in this frame.
int run_op(implode_state *s, which op, int32_t width, int32_t *value) {
  if (setjmp(s->abort_point) != 0) return 0;
  switch (op) {
    case bits_op: *value = read_bits(s, width); break;
    case length_op: *value = decode_symbol(s, &length_code); break;
    case literal_op: *value = decode_symbol(s, &literal_code); break;
    case distance_op: *value = decode_symbol(s, &distance_code); break;
  }
  return 1;
}

struct bit_case {
  const char *name;
  which op;
  int32_t width;
  int32_t pending, pending_count;
  std::vector<bytes> supplies;
  bool returns;
  int32_t value;
  int32_t bit_buf_after, bit_count_after;
  int read_calls;
  uint32_t in_left_after;  // of the last supply
};

const bit_case bit_cases[] = {
    // read_bits
    {"width 0, nothing pending, no input", bits_op, 0, 0, 0, {}, true, 0, 0, 0, 0, 0},
    {"width 0 keeps pending bits", bits_op, 0, 5, 3, {}, true, 0, 5, 3, 0, 0},
    {"width 8, pending 101, byte AB", bits_op, 8, 5, 3, {{0xAB}}, true, 0x5D, 5, 3, 1, 0},
    {"width 1, byte 80", bits_op, 1, 0, 0, {{0x80}}, true, 0, 0x40, 7, 1, 0},
    {"width 8, byte C3", bits_op, 8, 0, 0, {{0xC3, 0x11}}, true, 0xC3, 0, 0, 1, 1},
    {"width 7 from 7 pending", bits_op, 7, 0x55, 7, {}, true, 0x55, 0, 0, 0, 0},
    {"width 8, 7 pending, byte 00", bits_op, 8, 0x7F, 7, {{0x00}}, true, 0x7F, 0, 7, 1, 0},
    {"width 2 across a byte", bits_op, 2, 1, 1, {{0x02}}, true, 1, 1, 7, 1, 0},
    {"width 4 from pending only", bits_op, 4, 0x3A, 6, {{0xFF}}, true, 0xA, 3, 2, 0, 0},
    {"empty supply list: width 1 aborts", bits_op, 1, 0, 0, {}, false, 0, 0, 0, 1, 0},
    {"width 8 with 3 pending aborts, pending kept", bits_op, 8, 5, 3, {}, false, 0, 5, 3, 1, 0},
    // decode_symbol edge cases
    {"length: byte FF gives 0", length_op, 0, 0, 0, {{0xFF}}, true, 0, 0x3F, 6, 1, 0},
    {"length: two pending ones give 0", length_op, 0, 3, 2, {}, true, 0, 0, 0, 0, 0},
    {"length: word spans pending bit and byte", length_op, 0, 1, 1, {{0xFE}}, true, 1, 0x3F, 6, 1, 0},
    {"literal: 00 00 gives 255", literal_op, 0, 0, 0, {{0x00, 0x00}}, true, 255, 0, 3, 1, 0},
    {"literal: 00 | 00 in two supplies", literal_op, 0, 0, 0, {{0x00}, {0x00}}, true, 255, 0, 3, 2, 0},
    {"literal: 0F gives 32", literal_op, 0, 0, 0, {{0x0F}}, true, 32, 0, 4, 1, 0},
    {"distance: pending 1, byte 01 gives 0", distance_op, 0, 1, 1, {{0x01}}, true, 0, 0, 7, 1, 0},
    {"distance: 8-bit word 63", distance_op, 0, 0, 0, {{0x00}}, true, 63, 0, 0, 1, 0},
    {"length: 7 pending zeros need no byte", length_op, 0, 0, 7, {}, true, 15, 0, 0, 0, 0},
    {"literal: aborts after one byte, state kept", literal_op, 0, 0, 0, {{0x00}}, false, 0, 0, 0, 2, 0},
    {"length: aborts with one pending bit kept", length_op, 0, 0, 1, {}, false, 0, 0, 1, 1, 0},
};

TEST(BitInput, EdgeCases) {
  ensure_codes();
  for (const bit_case &c : bit_cases) {
    SCOPED_TRACE(c.name);
    feed f;
    f.supplies = c.supplies;
    implode_state s;
    setup_state(&s, &f, c.pending, c.pending_count);
    int32_t value = -12345;
    int returned = run_op(&s, c.op, c.width, &value);
    EXPECT_EQ(returned, c.returns ? 1 : 0);
    EXPECT_EQ(f.calls, c.read_calls);
    if (!c.returns) continue;  // what an abort leaves behind is never used
    EXPECT_EQ(value, c.value);
    // A bit-at-a-time decoder leaves bit_count_after bits of bit_buf_after
    // pending and in_left_after bytes of the last supply it opened.
    std::vector<int> expect;
    for (int i = 0; i < c.bit_count_after; i++) expect.push_back((c.bit_buf_after >> i) & 1);
    if (c.read_calls > 0) {
      const bytes &last = c.supplies[c.read_calls - 1];
      for (size_t i = last.size() - c.in_left_after; i < last.size(); i++)
        for (int k = 0; k < 8; k++) expect.push_back((last[i] >> k) & 1);
    }
    for (size_t j = c.read_calls; j < c.supplies.size(); j++)
      for (uint8_t b : c.supplies[j])
        for (int k = 0; k < 8; k++) expect.push_back((b >> k) & 1);
    EXPECT_EQ(bits_left(s, f), expect);
  }
}

// Every symbol of every code, starting at every pending-bit count, read
// through decode_symbol: the symbol, the bits left pending and the bytes
// taken all follow the bit order.
TEST(BitInput, DecodeEverySymbolAtEveryOffset) {
  ensure_codes();
  harness::rng r(7);
  struct {
    which op;
    const ref::code_table *t;
  } codes[] = {{literal_op, &ref::fixed_tables().literal},
               {length_op, &ref::fixed_tables().length},
               {distance_op, &ref::fixed_tables().distance}};
  for (auto &c : codes) {
    for (int sym = 0; sym < c.t->nsym; sym++) {
      for (int p = 0; p <= 7; p++) {
        std::vector<int> seq;
        int len = c.t->length[sym];
        for (int i = len - 1; i >= 0; i--) seq.push_back(((c.t->word[sym] >> i) & 1) ^ 1);
        while (seq.size() < static_cast<size_t>(p + 24)) seq.push_back(static_cast<int>(r.below(2)));
        int32_t pending = 0;
        for (int i = 0; i < p; i++) pending |= seq[i] << i;
        bytes stream;
        for (size_t j = p; j + 8 <= seq.size(); j += 8) {
          uint8_t b = 0;
          for (int i = 0; i < 8; i++) b = static_cast<uint8_t>(b | seq[j + i] << i);
          stream.push_back(b);
        }
        feed f;
        f.supplies = {stream};
        implode_state s;
        setup_state(&s, &f, pending, p);
        int32_t value = -1;
        ASSERT_EQ(run_op(&s, c.op, 0, &value), 1);
        ASSERT_EQ(value, sym) << "pending " << p;
        // read_fn only when the pending bits do not hold the whole word
        EXPECT_EQ(f.calls, len > p ? 1 : 0);
        std::vector<int> rest(seq.begin() + len, seq.begin() + p + 8 * stream.size());
        EXPECT_EQ(bits_left(s, f), rest);
      }
    }
  }
}

TEST(BitInput, ReadBitsEveryWidthAtEveryOffset) {
  harness::rng r(11);
  for (int trial = 0; trial < 50; trial++) {
    for (int w = 0; w <= 8; w++) {
      for (int p = 0; p <= 7; p++) {
        int32_t pending = static_cast<int32_t>(r.below(1u << p));
        uint8_t byte = static_cast<uint8_t>(r.next());
        feed f;
        switch (trial % 3) {
          case 0: f.supplies = {{byte}}; break;
          case 1: f.supplies = {{byte, 0x5A}}; break;
          default: f.supplies = {{byte}, {0x5A}}; break;
        }
        implode_state s;
        setup_state(&s, &f, pending, p);
        int32_t value = -1;
        ASSERT_EQ(run_op(&s, bits_op, w, &value), 1);
        std::vector<int> seq;  // the whole stream: pending bits, then the bytes
        for (int i = 0; i < p; i++) seq.push_back((pending >> i) & 1);
        for (const bytes &supply : f.supplies)
          for (uint8_t x : supply)
            for (int k = 0; k < 8; k++) seq.push_back((x >> k) & 1);
        int32_t expect = 0;
        for (int i = 0; i < w; i++) expect |= seq[i] << i;
        EXPECT_EQ(value, expect);
        EXPECT_EQ(bits_left(s, f), std::vector<int>(seq.begin() + w, seq.end()));
        if (trial % 3 == 0) {  // one byte supplied: the pending bits are exact
          EXPECT_EQ(s.bit_count, w > p ? p + 8 - w : p - w);
        }
        EXPECT_EQ(f.calls, w > p ? 1 : 0);
      }
    }
  }
}

// Known code words, as numbers before inversion.
struct word_case {
  which op;
  int symbol;
  const char *word;  // most significant bit first
};

const word_case word_cases[] = {
    {length_op, 0, "00"},        {length_op, 1, "010"},       {length_op, 2, "011"},
    {length_op, 3, "100"},       {length_op, 4, "1010"},      {length_op, 5, "1011"},
    {length_op, 6, "1100"},      {length_op, 7, "11010"},     {length_op, 8, "11011"},
    {length_op, 9, "11100"},     {length_op, 10, "11101"},    {length_op, 11, "111100"},
    {length_op, 12, "111101"},   {length_op, 13, "111110"},   {length_op, 14, "1111110"},
    {length_op, 15, "1111111"},  {distance_op, 0, "00"},      {distance_op, 1, "0100"},
    {distance_op, 7, "100000"},  {distance_op, 22, "1011110"}, {distance_op, 48, "11110000"},
    {distance_op, 63, "11111111"}, {literal_op, 32, "0000"},  {literal_op, 69, "00010"},
    {literal_op, 0, "11110110110"}, {literal_op, 128, "1111110110111"},
    {literal_op, 255, "1111111111111"},
};

TEST(BitInput, KnownCodeWords) {
  ensure_codes();
  for (const word_case &c : word_cases) {
    SCOPED_TRACE(std::string("symbol ") + std::to_string(c.symbol) + " word " + c.word);
    // Stream bits: the word inverted, most significant first, then ones.
    std::vector<int> seq;
    for (const char *p = c.word; *p; p++) seq.push_back(*p == '0' ? 1 : 0);
    size_t len = seq.size();
    while (seq.size() < 16) seq.push_back(1);
    bytes stream(2, 0);
    for (int i = 0; i < 16; i++) stream[i / 8] = static_cast<uint8_t>(stream[i / 8] | seq[i] << (i % 8));
    feed f;
    f.supplies = {stream};
    implode_state s;
    setup_state(&s, &f, 0, 0);
    int32_t value = -1;
    ASSERT_EQ(run_op(&s, c.op, 0, &value), 1);
    EXPECT_EQ(value, c.symbol);
    EXPECT_EQ(s.bit_count, static_cast<int32_t>((16 - len) % 8));
    // The reference's code words agree with them too.
    const ref::code_table &t = c.op == literal_op  ? ref::fixed_tables().literal
                               : c.op == length_op ? ref::fixed_tables().length
                                                   : ref::fixed_tables().distance;
    EXPECT_EQ(t.length[c.symbol], static_cast<int>(len));
    EXPECT_EQ(t.word[c.symbol], strtoul(c.word, nullptr, 2));
  }
}

// ------------------------------------------------------------ streams --

struct stream_case {
  const char *name;
  bytes stream;
  int result;
  std::vector<bytes> blocks;
  harness::sink_plan sink;
};

harness::sink_plan fail_first() {
  harness::sink_plan p;
  p.fail_call = 0;
  return p;
}

std::vector<stream_case> example_stream_cases() {
  const char *example = "00 04 82 08 CD 11 F0 0F";
  bytes ab6 = hex("41 42 41 42 41 42");
  testdata::stream_writer copy_first;
  copy_first.header(0, 4).copy(2, 1);
  testdata::stream_writer copy_first_far;
  copy_first_far.header(1, 6).copy(300, 4096).end();
  testdata::stream_writer only_literal;
  only_literal.header(1, 5).literal('Z');
  bytes example_tail = hex(example);
  example_tail.insert(example_tail.end(), {0xFF, 0x00, 0x17});
  return {
      {"no input at all", {}, 2, {}, {}},
      {"first byte 2 alone", hex("02"), -1, {}, {}},
      {"first byte FF alone", hex("FF"), -1, {}, {}},
      {"first byte 2 with a valid second", hex("02 04"), -1, {}, {}},
      {"first byte 80", hex("80 06 00"), -1, {}, {}},
      {"second byte 0", hex("00 00"), -2, {}, {}},
      {"second byte 3", hex("01 03 FF"), -2, {}, {}},
      {"second byte 7", hex("00 07"), -2, {}, {}},
      {"second byte FF", hex("01 FF"), -2, {}, {}},
      {"header 01 06 alone", hex("01 06"), 2, {}, {}},
      {"header 00 04 alone", hex("00 04"), 2, {}, {}},
      {"header 00 05 alone", hex("00 05"), 2, {}, {}},
      {"one header byte 00", hex("00"), 2, {}, {}},
      {"one header byte 01", hex("01"), 2, {}, {}},
      {"copy before any literal", copy_first.out, -3, {}, {}},
      {"long copy before any literal", copy_first_far.out, -3, {}, {}},
      {"literal then cut", only_literal.out, 2, {hex("5A")}, {}},
      {"worked example", hex(example), 0, {ab6}, {}},
      {"coded literals", hex("01 04 62 D4 39 02 FE 01"), 0, {ab6}, {}},
      {"distance equal to the bytes produced", hex("00 04 82 08 FD 08 F8 07"), 0,
       {hex("41 42 41 42 41")}, {}},
      {"distance beyond the bytes produced", hex("00 04 82 08 7D 09 F8 07"), -3, {hex("41 42")}, {}},
      {"distance beyond, failing sink", hex("00 04 82 08 7D 09 F8 07"), -3, {hex("41 42")},
       fail_first()},
      {"length 2 copy with 2 low bits", hex("00 06 82 08 19 DA 0D F8 07"), 0,
       {hex("41 42 43 41 42")}, {}},
      {"example cut after 6 bytes", hex("00 04 82 08 CD 11"), 2, {ab6}, {}},
      {"example cut after 6 bytes, failing sink", hex("00 04 82 08 CD 11"), 2, {ab6}, fail_first()},
      {"example cut after 4 bytes", hex("00 04 82 08"), 2, {hex("41")}, {}},
      {"example cut after 5 bytes", hex("00 04 82 08 CD"), 2, {hex("41 42")}, {}},
      {"example cut after 7 bytes", hex("00 04 82 08 CD 11 F0"), 2, {ab6}, {}},
      {"example, failing sink", hex(example), 1, {ab6}, fail_first()},
      {"bytes after the end code", example_tail, 0, {ab6}, {}},
  };
}

TEST(Streams, ExampleCasesInEverySplit) {
  ensure_codes();
  const std::vector<std::vector<uint32_t>> splits = {
      one, chunk, {2}, {3, 1}, harness::random_sizes(5, 7), harness::random_sizes(6, 3)};
  for (const stream_case &c : example_stream_cases()) {
    for (const auto &sizes : splits) {
      SCOPED_TRACE(std::string(c.name) + " [" + show(c.stream) + "] first supply " +
                   std::to_string(sizes[0]));
      harness::run_log r = harness::run_blast(c.stream, sizes, c.sink);
      EXPECT_EQ(r.violation, "");
      EXPECT_EQ(r.result, c.result);
      std::vector<bytes> blocks;
      size_t at = 0;
      for (uint32_t n : r.blocks) {
        blocks.emplace_back(r.output.begin() + at, r.output.begin() + at + n);
        at += n;
      }
      ASSERT_EQ(blocks.size(), c.blocks.size());
      for (size_t i = 0; i < blocks.size(); i++) EXPECT_EQ(show(blocks[i]), show(c.blocks[i]));
      // The reference agrees on everything, calls included.
      EXPECT_EQ(harness::compare(r, harness::run_reference(c.stream, sizes, c.sink)), "");
    }
  }
}

// The exact sequence of callback calls for the worked example, one byte
// per supply: eight reads (the end code ends in the eighth byte), then one
// write of 6 bytes; with bytes after the end code, none of them is asked
// for.
TEST(Streams, WorkedExampleCallSequence) {
  bytes s = hex("00 04 82 08 CD 11 F0 0F 55 55");
  harness::run_log r = harness::run_blast(s, one);
  ASSERT_EQ(r.result, 0);
  // produced before each read: the two literals come out of bytes 3 and 4,
  // the copy out of byte 5.
  const uint64_t produced[] = {0, 0, 0, 0, 1, 2, 6, 6};
  ASSERT_EQ(r.events.size(), 9u);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(r.events[i].kind, 'R');
    EXPECT_EQ(r.events[i].consumed, static_cast<uint64_t>(i));
    EXPECT_EQ(r.events[i].count, 1u);
    EXPECT_EQ(r.events[i].produced, produced[i]) << "read " << i;
  }
  EXPECT_EQ(r.events[8].kind, 'W');
  EXPECT_EQ(r.events[8].count, 6u);

  harness::run_log whole = harness::run_blast(s, chunk);
  ASSERT_EQ(whole.events.size(), 2u);
  EXPECT_EQ(whole.events[0].kind, 'R');
  EXPECT_EQ(whole.events[0].count, 10u);
  EXPECT_EQ(whole.events[1].kind, 'W');
}

// Hand-made streams together with the bytes they must give, computed from
// the flat history of everything produced.
struct program {
  testdata::stream_writer w;
  bytes expect;
  program(int mode, int low) { w.header(mode, low); }
  program &lit(uint8_t b) {
    w.literal(b);
    expect.push_back(b);
    return *this;
  }
  program &copy(int len, uint32_t dist) {
    w.copy(len, dist);
    for (int i = 0; i < len; i++) expect.push_back(expect[expect.size() - dist]);
    return *this;
  }
  // Copies with distance `dist` until `total` bytes have been produced.
  program &fill_to(size_t total, uint32_t dist) {
    while (expect.size() < total) {
      size_t n = std::min<size_t>(518, total - expect.size());
      if (n == 1) {
        lit('.');
        continue;
      }
      copy(static_cast<int>(n), dist);
    }
    return *this;
  }
};

void expect_blocks(const harness::run_log &r, const bytes &expect) {
  EXPECT_EQ(r.output, expect);
  ASSERT_EQ(r.blocks.size(), (expect.size() + 4095) / 4096);
  for (size_t i = 0; i < r.blocks.size(); i++)
    EXPECT_EQ(r.blocks[i], i + 1 < r.blocks.size() ? 4096u : expect.size() - 4096 * i);
}

void check_program(const program &p, int result = 0) {
  for (const auto &sizes : {one, chunk, harness::random_sizes(3, 40)}) {
    harness::run_log r = harness::run_blast(p.w.out, sizes);
    EXPECT_EQ(r.violation, "");
    EXPECT_EQ(r.result, result);
    expect_blocks(r, p.expect);
    EXPECT_EQ(harness::compare(r, harness::run_reference(p.w.out, sizes)), "");
  }
}

TEST(Streams, ExactlyOneWindow) {
  program p(0, 4);
  p.lit('x').fill_to(4096, 1);
  p.w.end();
  check_program(p);
  harness::run_log r = harness::run_blast(p.w.out, one);
  ASSERT_EQ(r.blocks.size(), 1u);  // no final call
}

TEST(Streams, MoreThanOneWindow) {
  program p(1, 5);
  for (int i = 0; i < 300; i++) p.lit(static_cast<uint8_t>(i * 7));
  p.fill_to(10000, 300);
  p.w.end();
  check_program(p);  // blocks 4096, 4096, 1808
}

TEST(Streams, DistanceOneRepeatsTheLastByte) {
  for (int n : {2, 3, 17, 518}) {
    program p(0, 4);
    p.lit('q').copy(n, 1).w.end();
    check_program(p);
    EXPECT_EQ(p.expect, bytes(n + 1, 'q'));
  }
}

TEST(Streams, CopyAcrossTheWindowEnd) {
  program p(0, 6);
  harness::rng r(1);
  for (int i = 0; i < 4000; i++) p.lit(static_cast<uint8_t>(r.next()));
  p.copy(200, 1000).copy(518, 3).w.end();
  check_program(p);
}

TEST(Streams, DistancesReachingIntoTheBlockHandedOver) {
  program p(0, 6);
  harness::rng r(2);
  for (int i = 0; i < 4106; i++) p.lit(static_cast<uint8_t>(r.next()));
  // out_pos is 10: distance 20 starts 10 bytes before the window's end, so
  // the pass stops when the source reaches it and goes on from the start.
  p.copy(30, 20);
  p.copy(300, 4096).copy(518, 4000).copy(2, 256).copy(7, 4095);
  p.fill_to(8192, 4096);  // exactly two windows
  p.copy(518, 4096).w.end();
  check_program(p);
}

// Copies on either side of where the decoder changes how it copies: ending
// 16 bytes or fewer before the window's end, at distances around 16, and
// with the source ahead of the destination in a later window, ending just
// before the window's end too.  Each is followed by a copy from as far back
// as the history reaches, which in a later window reads the bytes just past
// the first copy's end: what is left there must still be the history.
TEST(Streams, CopiesNearTheWindowEndAndAtShortDistances) {
  struct copy_case {
    size_t at;  // bytes produced before the copy
    int length;
    uint32_t distance;
  };
  const copy_case cases[] = {
      // first window: the copy ends at 4079, 4080 or 4081
      {4078, 2, 16}, {4078, 2, 15}, {4079, 2, 16},
      {4063, 16, 16}, {4064, 16, 16}, {4065, 16, 16},
      {4063, 17, 17}, {4064, 17, 17}, {4040, 40, 15}, {4040, 40, 16}, {4041, 40, 16},
      {3546, 518, 16}, {3562, 518, 300}, {3563, 518, 300}, {100, 518, 17},
      // a later window, source behind
      {4096 + 500, 40, 16}, {4096 + 500, 40, 15}, {4096 + 4040, 40, 17},
      {4096 + 4041, 40, 17}, {4096 + 3562, 518, 518},
      // a later window, source ahead: out_pos 100, the source ends at
      // 4096 + 100 - distance + length
      {4096 + 100, 20, 136}, {4096 + 100, 20, 135}, {4096 + 100, 20, 137},
      {4096 + 100, 518, 634}, {4096 + 100, 518, 633}, {4096 + 100, 16, 4096},
      {4096 + 4040, 40, 4096}, {4096 + 4041, 40, 4096}, {4096 + 3000, 518, 4000},
  };
  for (const copy_case &c : cases) {
    SCOPED_TRACE("after " + std::to_string(c.at) + " bytes: length " + std::to_string(c.length) +
                 ", distance " + std::to_string(c.distance));
    program p(0, 6);
    harness::rng r(c.at * 1000 + c.distance);
    while (p.expect.size() < c.at) p.lit(static_cast<uint8_t>(r.next()));
    p.copy(c.length, c.distance);
    p.copy(40, static_cast<uint32_t>(std::min<size_t>(p.expect.size(), 4096)));
    p.w.end();
    check_program(p);
  }
}

TEST(Streams, EveryLengthAndManyDistances) {
  for (int low : {4, 5, 6}) {
    for (int mode : {0, 1}) {
      program p(mode, low);
      for (int b = 0; b < 256; b++) p.lit(static_cast<uint8_t>(b));
      harness::rng r(static_cast<uint64_t>(low * 2 + mode));
      uint32_t maxd = 1u << (low + 6);
      for (int len = 2; len <= 518; len++) {
        uint32_t limit = len == 2 ? 256 : maxd;
        uint32_t avail = static_cast<uint32_t>(std::min<size_t>(p.expect.size(), limit));
        p.copy(len, 1 + r.below(avail));
      }
      p.copy(2, 256).copy(3, maxd).w.end();
      check_program(p);
    }
  }
}

// --------------------------------------------------- the independent encoder --

struct mode {
  unsigned type, dict;
};
const mode modes[] = {{0, 1024}, {0, 2048}, {0, 4096}, {1, 1024}, {1, 2048}, {1, 4096}};
const size_t sizes[] = {0, 1, 4095, 4096, 4097, 8192, 8193, 100000};
const testdata::kind kinds[] = {testdata::kind::noise, testdata::kind::text,
                                testdata::kind::runs, testdata::kind::records};

TEST(RoundTrip, AllModesSizesAndKinds) {
  int n = 0;
  for (const mode &m : modes) {
    for (testdata::kind k : kinds) {
      for (size_t size : sizes) {
        SCOPED_TRACE(std::string(testdata::kind_name(k)) + " size " + std::to_string(size) +
                     " type " + std::to_string(m.type) + " dict " + std::to_string(m.dict));
        bytes data = testdata::make(k, size, size * 31 + m.dict + m.type);
        bytes stream = testdata::compress(data, m.type, m.dict);
        ASSERT_GE(stream.size(), 2u);
        EXPECT_EQ(stream[0], m.type);
        EXPECT_EQ(stream[1], m.dict == 1024 ? 4 : m.dict == 2048 ? 5 : 6);
        for (const auto &split : {one, chunk, harness::random_sizes(size + m.dict, 5000)}) {
          harness::run_log r = harness::run_blast(stream, split);
          EXPECT_EQ(r.violation, "");
          ASSERT_EQ(r.result, 0) << "first supply " << split[0];
          expect_blocks(r, data);
          n++;
        }
      }
    }
  }
  EXPECT_EQ(n, 6 * 4 * 8 * 3);
}

// A stream cut anywhere before its end: result 2, and what was handed over
// is a prefix of the data, in full windows and one final partial block.
TEST(RoundTrip, CutStreams) {
  for (const mode &m : modes) {
    for (testdata::kind k : {testdata::kind::records, testdata::kind::noise}) {
      bytes data = testdata::make(k, 9000, 99);
      bytes stream = testdata::compress(data, m.type, m.dict);
      // every cut near either end, about 300 in between
      size_t step = stream.size() / 300 + 1;
      size_t last_produced = 0;
      for (size_t cut = 0; cut < stream.size(); cut += (cut < 40 || cut + 40 + step >= stream.size()) ? 1 : step) {
        SCOPED_TRACE(std::string(testdata::kind_name(k)) + " cut at " + std::to_string(cut) +
                     " of " + std::to_string(stream.size()));
        bytes part(stream.begin(), stream.begin() + cut);
        harness::run_log r = harness::run_blast(part, cut % 2 ? one : chunk);
        EXPECT_EQ(r.violation, "");
        ASSERT_EQ(r.result, 2);
        ASSERT_LE(r.output.size(), data.size());
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), data.begin()));
        for (size_t i = 0; i + 1 < r.blocks.size(); i++) EXPECT_EQ(r.blocks[i], 4096u);
        if (!r.blocks.empty()) { EXPECT_GE(r.blocks.back(), 1u); }
        EXPECT_GE(r.output.size(), last_produced);
        last_produced = r.output.size();
      }
      EXPECT_GT(last_produced, 8000u);
      harness::run_log full = harness::run_blast(stream, one);
      EXPECT_EQ(full.result, 0);
    }
  }
}

// ------------------------------------------------------------- the sink --

TEST(Sink, FailingOnTheFirstFullWindow) {
  bytes data = testdata::records(20000, 5);
  for (const mode &m : modes) {
    bytes stream = testdata::compress(data, m.type, m.dict);
    for (const auto &split : {one, chunk}) {
      harness::run_log r = harness::run_blast(stream, split, fail_first());
      EXPECT_EQ(r.result, 1);
      ASSERT_FALSE(r.events.empty());
      // The failing write is the last call of either callback.
      EXPECT_EQ(r.events.back().kind, 'W');
      EXPECT_EQ(r.events.back().count, 4096u);
      EXPECT_EQ(r.blocks.size(), 1u);
      EXPECT_EQ(r.violation, "");
      EXPECT_EQ(harness::compare(r, harness::run_reference(stream, split, fail_first())), "");
    }
  }
}

TEST(Sink, FailingOnALaterWindow) {
  bytes data = testdata::text(30000, 6);
  bytes stream = testdata::compress(data, 1, 4096);
  harness::sink_plan p;
  p.fail_call = 3;
  harness::run_log r = harness::run_blast(stream, one, p);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.blocks.size(), 4u);
  EXPECT_EQ(r.events.back().kind, 'W');
  EXPECT_EQ(r.violation, "");
}

TEST(Sink, FailingOnlyOnTheFinalBlock) {
  harness::sink_plan p;
  p.fail_partial = true;
  for (size_t size : {1, 100, 4097, 10000}) {
    bytes data = testdata::records(size, 8);
    bytes stream = testdata::compress(data, 0, 2048);
    harness::run_log r = harness::run_blast(stream, chunk, p);
    EXPECT_EQ(r.result, 1) << size;
    expect_blocks(r, data);  // every block was offered
    EXPECT_EQ(r.events.back().kind, 'W');
    EXPECT_EQ(r.violation, "");
  }
  // No partial block: nothing fails.
  bytes data = testdata::records(8192, 8);
  EXPECT_EQ(harness::run_blast(testdata::compress(data, 0, 2048), chunk, p).result, 0);
  // The final block of a cut stream fails: the result stays 2.
  bytes stream = testdata::compress(testdata::records(6000, 9), 1, 1024);
  stream.resize(stream.size() / 2);
  EXPECT_EQ(harness::run_blast(stream, chunk, p).result, 2);
}

// ------------------------------------------------------- repeated calls --

TEST(Calls, SecondCallInTheSameProcess) {
  ensure_codes();
  bytes data = testdata::records(12345, 3);
  bytes stream = testdata::compress(data, 1, 4096);
  harness::run_log first = harness::run_blast(stream, harness::random_sizes(1, 100));
  EXPECT_EQ(codes_pending, 0);
  harness::run_log second = harness::run_blast(stream, harness::random_sizes(1, 100));
  EXPECT_EQ(codes_pending, 0);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(harness::compare(first, second), "");
  expect_blocks(second, data);
  // After a failed call too.
  EXPECT_EQ(harness::run_blast(hex("00 04 82 08 7D 09 F8 07"), one).result, -3);
  EXPECT_EQ(harness::compare(first, harness::run_blast(stream, harness::random_sizes(1, 100))), "");
}

}  // namespace
