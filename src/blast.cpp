// Decoder for the PKWARE DCL "implode" format.
//
// A stream is two header bytes (literal mode, number of low distance bits)
// followed by bit fields: a 1-bit flag, then either a literal (8 raw bits or
// a symbol of the literal code) or a copy (length symbol, extra length bits,
// distance symbol, low distance bits).  Bits are taken from each byte least
// significant first.  The data is rebuilt in a 4096-byte window that is both
// the output buffer and the history that copies read from.
//
// Running out of input ends the decode through longjmp back into blast().
// Nothing between the setjmp and the longjmp owns a resource or has a
// destructor: everything here is plain data.

#include "blast.h"

#include <setjmp.h>
#include <stdint.h>

namespace {

constexpr uint32_t window_size = 4096;
constexpr int32_t max_code_bits = 13;
constexpr int32_t end_of_stream = 519;  // copy length that ends a stream

// A canonical Huffman code.  counts[L] is the number of code words of L bits
// (counts[0] counts symbols without a code word); symbols lists the symbols
// ordered by code-word length, then by value.
struct huffman_code {
  int16_t *counts;
  int16_t *symbols;
};

struct implode_state {
  input_callback read_fn;
  void *read_ctx;
  uint8_t *in_next;    // next unread byte of the current supply
  uint32_t in_left;    // unread bytes at in_next
  int32_t bit_buf;     // pending bits, next one in bit 0; never more than 7
  int32_t bit_count;   // number of pending bits
  jmp_buf abort_point; // where a read that finds no more input jumps to
  output_callback write_fn;
  void *write_ctx;
  uint32_t out_pos;      // bytes held in window, index of the next byte
  int32_t first_window;  // 1 until the window has been handed over once
  uint8_t window[window_size];
};

// Compact code-length lists: each byte is a run of symbols sharing one
// code-word length.  Low nibble: the length; high nibble: the run length
// minus 1.  Runs start at symbol 0 and follow each other in list order.
static constexpr uint8_t literal_lengths[98] = {
    0x0B, 0x7C, 0x08, 0x07, 0x1C, 0x07, 0xBC, 0x0D, 0x4C, 0x04, 0x0A, 0x08,
    0x0C, 0x0A, 0x0C, 0x0A, 0x08, 0x17, 0x08, 0x09, 0x07, 0x06, 0x07, 0x08,
    0x07, 0x06, 0x37, 0x08, 0x17, 0x18, 0x0C, 0x0B, 0x07, 0x09, 0x0B, 0x0C,
    0x06, 0x07, 0x16, 0x05, 0x07, 0x18, 0x06, 0x0B, 0x09, 0x06, 0x07, 0x16,
    0x07, 0x0B, 0x26, 0x07, 0x09, 0x08, 0x19, 0x0B, 0x08, 0x0B, 0x09, 0x0C,
    0x08, 0x0C, 0x05, 0x26, 0x05, 0x26, 0x05, 0x0B, 0x07, 0x05, 0x06, 0x15,
    0x06, 0x0A, 0x35, 0x08, 0x07, 0x18, 0x0A, 0x1B, 0x2C, 0xFD, 0xFD, 0xFD,
    0xFC, 0xFC, 0xFC, 0x0D, 0x0C, 0x2D, 0x0C, 0x2D, 0x0C, 0x3D, 0x0C, 0x2D,
    0x2C, 0xAD};
static constexpr uint8_t length_lengths[6] = {0x02, 0x23, 0x24,
                                              0x35, 0x26, 0x17};
static constexpr uint8_t distance_lengths[7] = {0x02, 0x14, 0x35, 0xE6,
                                                0xF7, 0x97, 0xF8};

// Copy lengths, indexed by the length-code symbol: the length when the extra
// bits are all 0, and how many extra bits follow the symbol.
static constexpr int16_t length_base[16] = {3,  2,  4,  5,  6,  7,   8,   9,
                                            10, 12, 16, 24, 40, 72, 136, 264};
static constexpr int8_t length_extra[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                            1, 2, 3, 4, 5, 6, 7, 8};

// The three fixed codes: zero at load, built by the first call of blast().
int16_t literal_counts[max_code_bits + 1];
int16_t literal_symbols[256];
int16_t length_counts[max_code_bits + 1];
int16_t length_symbols[16];
int16_t distance_counts[max_code_bits + 1];
int16_t distance_symbols[64];
huffman_code literal_code = {literal_counts, literal_symbols};
huffman_code length_code = {length_counts, length_symbols};
huffman_code distance_code = {distance_counts, distance_symbols};
int32_t codes_pending = 1;

// Takes the next input byte, asking read_fn for a new supply when the
// current one is used up.  Does not return when there is no more input.
inline uint8_t take_byte(implode_state *s) {
  if (s->in_left == 0) {
    s->in_left = s->read_fn(s->read_ctx, &s->in_next);
    if (s->in_left == 0) longjmp(s->abort_point, 1);
  }
  s->in_left--;
  return *s->in_next++;
}

// Takes `width` (0 to 8) bits as a number whose bit 0 came first.  A width
// of 0 takes nothing.  The state changes only once every byte needed has
// been taken.
int32_t read_bits(implode_state *s, int32_t width) {
  int32_t value = s->bit_buf;
  int32_t count = s->bit_count;
  while (count < width) {
    value |= static_cast<int32_t>(take_byte(s)) << count;
    count += 8;
  }
  s->bit_buf = value >> width;
  s->bit_count = count - width;
  return value & ((1 << width) - 1);
}

// Takes one code word of `h` and returns its symbol.  Code words travel most
// significant bit first with every bit inverted, so the search builds the
// word one inverted bit at a time and stops at the first length whose code
// words it falls among.  The state changes only when a symbol is found.
int32_t decode_symbol(implode_state *s, const huffman_code *h) {
  int32_t bits = s->bit_buf;
  int32_t left = s->bit_count;
  int32_t code = 0;   // inverted bits so far
  int32_t first = 0;  // first code word of the current length
  int32_t index = 0;  // symbols with shorter code words
  for (int32_t length = 1; length <= max_code_bits; length++) {
    if (left == 0) {
      bits = take_byte(s);
      left = 8;
    }
    code |= (bits & 1) ^ 1;
    bits >>= 1;
    left--;
    int32_t count = h->counts[length];
    if (code < first + count) {
      s->bit_buf = bits;
      s->bit_count = left;
      return h->symbols[index + (code - first)];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return 0;  // not reached: each fixed code is complete within 13 bits
}

// Fills counts and symbols from a compact code-length list.
void build_code(int16_t *counts, int16_t *symbols, const uint8_t *list,
                uint32_t list_length) {
  int16_t lengths[256];
  int32_t n = 0;
  for (uint32_t i = 0; i < list_length; i++) {
    int32_t run = (list[i] >> 4) + 1;
    while (run-- > 0) lengths[n++] = list[i] & 0x0F;
  }
  for (int32_t len = 0; len <= max_code_bits; len++) counts[len] = 0;
  for (int32_t sym = 0; sym < n; sym++) counts[lengths[sym]]++;
  int16_t start[max_code_bits + 1];
  start[1] = 0;
  for (int32_t len = 1; len < max_code_bits; len++)
    start[len + 1] = start[len] + counts[len];
  for (int32_t sym = 0; sym < n; sym++)
    if (lengths[sym] != 0) symbols[start[lengths[sym]]++] = sym;
}

void build_codes_once() {
  if (codes_pending == 0) return;
  build_code(literal_counts, literal_symbols, literal_lengths,
             sizeof literal_lengths);
  build_code(length_counts, length_symbols, length_lengths,
             sizeof length_lengths);
  build_code(distance_counts, distance_symbols, distance_lengths,
             sizeof distance_lengths);
  codes_pending = 0;
}

// Hands the full window to write_fn.  Returns false when it failed.
bool hand_over_window(implode_state *s) {
  if (s->write_fn(s->write_ctx, s->window, window_size) != 0) return false;
  s->out_pos = 0;
  s->first_window = 0;
  return true;
}

// Decodes from the header to the end code.  Returns 0 at the end code, 1
// when a full window could not be handed over, -1 or -2 for a bad header
// byte and -3 for a copy from before the start of the data.
int decode_stream(implode_state *s) {
  int32_t literal_mode = read_bits(s, 8);
  if (literal_mode > 1) return -1;
  int32_t distance_low_bits = read_bits(s, 8);
  if (distance_low_bits < 4 || distance_low_bits > 6) return -2;

  for (;;) {
    if (read_bits(s, 1) == 0) {
      int32_t byte = literal_mode ? decode_symbol(s, &literal_code)
                                  : read_bits(s, 8);
      s->window[s->out_pos++] = static_cast<uint8_t>(byte);
      if (s->out_pos == window_size && !hand_over_window(s)) return 1;
      continue;
    }

    int32_t symbol = decode_symbol(s, &length_code);
    int32_t length = length_base[symbol] + read_bits(s, length_extra[symbol]);
    if (length == end_of_stream) return 0;
    int32_t low_bits = length == 2 ? 2 : distance_low_bits;
    uint32_t distance = static_cast<uint32_t>(
        (decode_symbol(s, &distance_code) << low_bits) +
        read_bits(s, low_bits) + 1);
    if (s->first_window && distance > s->out_pos) return -3;

    // Copy in passes that never run past the end of the window: the source
    // is `distance` bytes back, wrapping into the block handed over last.
    // Bytes go one at a time so that an overlapping copy repeats its
    // pattern.
    uint32_t remaining = static_cast<uint32_t>(length);
    while (remaining > 0) {
      uint32_t source, room;
      if (s->out_pos >= distance) {
        source = s->out_pos - distance;
        room = window_size - s->out_pos;
      } else {
        source = s->out_pos + window_size - distance;
        room = distance - s->out_pos;
      }
      uint32_t n = room < remaining ? room : remaining;
      uint8_t *to = s->window + s->out_pos;
      const uint8_t *from = s->window + source;
      for (uint32_t i = 0; i < n; i++) to[i] = from[i];
      s->out_pos += n;
      remaining -= n;
      if (s->out_pos == window_size && !hand_over_window(s)) return 1;
    }
  }
}

}  // namespace

extern "C" int blast(input_callback read_fn, void *read_ctx,
                     output_callback write_fn, void *write_ctx) {
  implode_state s;
  s.read_fn = read_fn;
  s.read_ctx = read_ctx;
  s.in_left = 0;
  s.bit_buf = 0;
  s.bit_count = 0;
  s.write_fn = write_fn;
  s.write_ctx = write_ctx;
  s.out_pos = 0;
  s.first_window = 1;

  int result;
  if (setjmp(s.abort_point) == 0) {
    build_codes_once();
    result = decode_stream(&s);
    if (result == 1) return 1;  // a full window was refused: stop at once
  } else {
    result = 2;  // the input ran out
  }

  if (s.out_pos > 0 && s.write_fn(s.write_ctx, s.window, s.out_pos) != 0 &&
      result == 0)
    result = 1;
  return result;
}
