// A reference decoder of the implode format, for differential testing only.
//
// It is written from the format's description (bit order, the code-length
// lists, the code-word rule, the stream fields, the result codes and the
// hand-over rules), not from src/blast.cpp, and it is deliberately plain:
//
//   - one input byte is taken only when another bit is needed, and input is
//     consumed strictly one bit at a time;
//   - a code word is read one bit at a time and looked up, after every bit,
//     in an explicit table of (length, code word) -> symbol built from the
//     canonical code-word rule;
//   - copies move one byte at a time through a circular 4096-byte window;
//   - running out of input is reported by an ordinary return value, not by
//     longjmp.
//
// Its callback interface and result codes are those of `blast`; its input
// callback receives the address of the reference state's own `in_next`, and
// its output callback always gets the start of its own `window`, so a test
// can locate the state from either pointer (see ref::state_from_in_next).
#ifndef VELTRANO_MIROK_TESTS_REFERENCE_DECODER_H
#define VELTRANO_MIROK_TESTS_REFERENCE_DECODER_H

#include <cstddef>
#include <cstdint>

#include "../../src/blast.h"

namespace ref {

constexpr int kMaxBits = 13;
constexpr uint32_t kWindow = 4096;

// The compact code-length lists of the format (one byte per run of symbols:
// low nibble the length, high nibble the run length minus one).
inline const uint8_t *literal_list() {
  static const uint8_t list[98] = {
      0x0B, 0x7C, 0x08, 0x07, 0x1C, 0x07, 0xBC, 0x0D, 0x4C, 0x04, 0x0A, 0x08,
      0x0C, 0x0A, 0x0C, 0x0A, 0x08, 0x17, 0x08, 0x09, 0x07, 0x06, 0x07, 0x08,
      0x07, 0x06, 0x37, 0x08, 0x17, 0x18, 0x0C, 0x0B, 0x07, 0x09, 0x0B, 0x0C,
      0x06, 0x07, 0x16, 0x05, 0x07, 0x18, 0x06, 0x0B, 0x09, 0x06, 0x07, 0x16,
      0x07, 0x0B, 0x26, 0x07, 0x09, 0x08, 0x19, 0x0B, 0x08, 0x0B, 0x09, 0x0C,
      0x08, 0x0C, 0x05, 0x26, 0x05, 0x26, 0x05, 0x0B, 0x07, 0x05, 0x06, 0x15,
      0x06, 0x0A, 0x35, 0x08, 0x07, 0x18, 0x0A, 0x1B, 0x2C, 0xFD, 0xFD, 0xFD,
      0xFC, 0xFC, 0xFC, 0x0D, 0x0C, 0x2D, 0x0C, 0x2D, 0x0C, 0x3D, 0x0C, 0x2D,
      0x2C, 0xAD};
  return list;
}
constexpr uint32_t literal_list_size = 98;
inline const uint8_t *length_list() {
  static const uint8_t list[6] = {0x02, 0x23, 0x24, 0x35, 0x26, 0x17};
  return list;
}
constexpr uint32_t length_list_size = 6;
inline const uint8_t *distance_list() {
  static const uint8_t list[7] = {0x02, 0x14, 0x35, 0xE6, 0xF7, 0x97, 0xF8};
  return list;
}
constexpr uint32_t distance_list_size = 7;

// One code, spelled out: every symbol's code length and code word, and the
// inverse map from (length, code word) to symbol (-1 where no symbol).
struct code_table {
  int nsym;
  uint8_t length[256];
  uint16_t word[256];
  int16_t lookup[kMaxBits + 1][1 << kMaxBits];
};

inline void make_table(code_table *t, const uint8_t *list, uint32_t list_size) {
  t->nsym = 0;
  for (uint32_t i = 0; i < list_size; i++)
    for (int r = 0; r <= (list[i] >> 4); r++) t->length[t->nsym++] = list[i] & 15;
  // Canonical code words, handed out length by length and, within a
  // length, by symbol value: the next word of a length is one more than the
  // last, and moving to the next length appends a 0 bit.
  uint32_t next = 0;
  for (int len = 1; len <= kMaxBits; len++) {
    for (int s = 0; s < t->nsym; s++)
      if (t->length[s] == len) t->word[s] = static_cast<uint16_t>(next++);
    next <<= 1;
  }
  for (int len = 0; len <= kMaxBits; len++)
    for (int w = 0; w < (1 << kMaxBits); w++) t->lookup[len][w] = -1;
  for (int s = 0; s < t->nsym; s++)
    if (t->length[s] != 0) t->lookup[t->length[s]][t->word[s]] = static_cast<int16_t>(s);
}

struct tables {
  code_table literal, length, distance;
};

inline const tables &fixed_tables() {
  static tables *t = [] {
    static tables storage;
    make_table(&storage.literal, literal_list(), literal_list_size);
    make_table(&storage.length, length_list(), length_list_size);
    make_table(&storage.distance, distance_list(), distance_list_size);
    return &storage;
  }();
  return *t;
}

// Copy-length symbols: base length and number of extra bits.
inline int length_base(int sym) {
  static const int base[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
  return base[sym];
}
inline int length_extra(int sym) { return sym < 8 ? 0 : sym - 7; }

struct state {
  input_callback read_fn;
  void *read_ctx;
  uint8_t *in_next;  // the input callback stores its supply here
  uint32_t in_left;
  uint32_t cur;      // bits of the byte being used, next bit in bit 0
  int cur_left;      // how many of them are left
  output_callback write_fn;
  void *write_ctx;
  uint64_t produced;  // bytes produced by this call so far
  uint32_t fill;      // bytes in window not yet handed over
  uint8_t window[kWindow];
};

inline state *state_from_in_next(uint8_t **in_next) {
  return reinterpret_cast<state *>(reinterpret_cast<char *>(in_next) - offsetof(state, in_next));
}

// The next bit of the stream, or -1 when the input has run out.
inline int next_bit(state *s) {
  if (s->cur_left == 0) {
    if (s->in_left == 0) {
      s->in_left = s->read_fn(s->read_ctx, &s->in_next);
      if (s->in_left == 0) return -1;
    }
    s->cur = *s->in_next;
    s->in_next++;
    s->in_left--;
    s->cur_left = 8;
  }
  int b = static_cast<int>(s->cur & 1);
  s->cur >>= 1;
  s->cur_left--;
  return b;
}

// A field of `width` raw bits, first bit lowest; -1 when the input runs out.
inline int32_t raw_bits(state *s, int width) {
  int32_t v = 0;
  for (int i = 0; i < width; i++) {
    int b = next_bit(s);
    if (b < 0) return -1;
    v |= b << i;
  }
  return v;
}

// A code word, most significant bit first, every bit inverted; -1 when the
// input runs out.
inline int32_t symbol(state *s, const code_table &t) {
  uint32_t word = 0;
  for (int len = 1; len <= kMaxBits; len++) {
    int b = next_bit(s);
    if (b < 0) return -1;
    word = (word << 1) | static_cast<uint32_t>(b ^ 1);
    if (t.lookup[len][word] >= 0) return t.lookup[len][word];
  }
  return -9;  // not reached with the complete fixed codes
}

enum class step { go_on, write_failed };

inline step put_byte(state *s, uint8_t byte) {
  s->window[s->fill++] = byte;
  s->produced++;
  if (s->fill == kWindow) {
    if (s->write_fn(s->write_ctx, s->window, kWindow) != 0) return step::write_failed;
    s->fill = 0;
  }
  return step::go_on;
}

// The body of a decode: returns 0, 1, 2, -1, -2 or -3 before the final
// hand-over.
inline int decode(state *s) {
  const tables &t = fixed_tables();
  int32_t mode = raw_bits(s, 8);
  if (mode < 0) return 2;
  if (mode > 1) return -1;
  int32_t low = raw_bits(s, 8);
  if (low < 0) return 2;
  if (low != 4 && low != 5 && low != 6) return -2;
  for (;;) {
    int flag = next_bit(s);
    if (flag < 0) return 2;
    if (flag == 0) {
      int32_t byte = mode == 0 ? raw_bits(s, 8) : symbol(s, t.literal);
      if (byte < 0) return 2;
      if (put_byte(s, static_cast<uint8_t>(byte)) == step::write_failed) return 1;
      continue;
    }
    int32_t ls = symbol(s, t.length);
    if (ls < 0) return 2;
    int32_t extra = raw_bits(s, length_extra(ls));
    if (extra < 0) return 2;
    int32_t length = length_base(ls) + extra;
    if (length == 519) return 0;
    int k = length == 2 ? 2 : low;
    int32_t ds = symbol(s, t.distance);
    if (ds < 0) return 2;
    int32_t dl = raw_bits(s, k);
    if (dl < 0) return 2;
    uint32_t distance = (static_cast<uint32_t>(ds) << k) + static_cast<uint32_t>(dl) + 1;
    // Before the first full window nothing older than this call exists;
    // after it, every distance (at most 4096) lies within the history.
    if (distance > s->produced) return -3;
    for (int32_t i = 0; i < length; i++) {
      uint8_t byte = s->window[(s->fill + kWindow - distance) % kWindow];
      if (put_byte(s, byte) == step::write_failed) return 1;
    }
  }
}

inline int decode_stream(input_callback read_fn, void *read_ctx, output_callback write_fn,
                         void *write_ctx) {
  state s;
  s.read_fn = read_fn;
  s.read_ctx = read_ctx;
  s.in_next = nullptr;
  s.in_left = 0;
  s.cur = 0;
  s.cur_left = 0;
  s.write_fn = write_fn;
  s.write_ctx = write_ctx;
  s.produced = 0;
  s.fill = 0;
  int result = decode(&s);
  if (result == 1) return 1;
  if (s.fill > 0 && s.write_fn(s.write_ctx, s.window, s.fill) != 0 && result == 0) result = 1;
  return result;
}

}  // namespace ref

#endif
