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
#include <stddef.h>
#include <string.h>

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

// Decode tables, one per code, derived from the built codes for the fast
// path.  Entry i belongs to the stream bits i, taken least significant bit
// first (so bit 0 of i is the first bit read): its low 8 bits are the symbol
// whose code word those bits begin with, and the bits above are the length
// of that code word.  Each code is complete, so every entry is filled.
constexpr int32_t literal_table_bits = 13;
constexpr int32_t length_table_bits = 7;
constexpr int32_t distance_table_bits = 8;
uint16_t literal_table[1 << literal_table_bits];
uint16_t length_table[1 << length_table_bits];
uint16_t distance_table[1 << distance_table_bits];

// Copy lengths for the fast path, indexed like length_table: bits 0 to 3
// of an entry hold the length of the code word, bits 4 to 7 the number of
// extra bits that follow it, and the bits above the copy length when those
// extra bits are all 0.  One lookup then gives the whole copy length.
uint32_t copy_length_table[1 << length_table_bits];

void build_table(const huffman_code *h, uint16_t *table, int32_t table_bits) {
  int32_t code = 0;   // canonical code word of the current symbol
  int32_t index = 0;  // position in h->symbols
  for (int32_t length = 1; length <= table_bits; length++) {
    for (int32_t i = 0; i < h->counts[length]; i++, code++, index++) {
      // The word travels most significant bit first and inverted: reverse
      // its inverted bits to get them in reading order.
      int32_t reading = 0;
      for (int32_t b = 0; b < length; b++)
        reading |= (((code >> (length - 1 - b)) & 1) ^ 1) << b;
      uint16_t entry = static_cast<uint16_t>(h->symbols[index] | (length << 8));
      for (int32_t rest = 0; rest < (1 << (table_bits - length)); rest++)
        table[reading | (rest << length)] = entry;
    }
    code <<= 1;
  }
}

void build_codes_once() {
  if (codes_pending == 0) return;
  build_code(literal_counts, literal_symbols, literal_lengths,
             sizeof literal_lengths);
  build_code(length_counts, length_symbols, length_lengths,
             sizeof length_lengths);
  build_code(distance_counts, distance_symbols, distance_lengths,
             sizeof distance_lengths);
  build_table(&literal_code, literal_table, literal_table_bits);
  build_table(&length_code, length_table, length_table_bits);
  build_table(&distance_code, distance_table, distance_table_bits);
  for (int32_t i = 0; i < (1 << length_table_bits); i++) {
    uint32_t symbol = length_table[i] & 0xFF;
    copy_length_table[i] = (length_table[i] >> 8) |
                           (static_cast<uint32_t>(length_extra[symbol]) << 4) |
                           (static_cast<uint32_t>(length_base[symbol]) << 8);
  }
  codes_pending = 0;
}

// ---------------------------------------------------------------------------
// Two ways of taking the fields of one item from the input.
//
// exact_bits goes through read_bits() and decode_symbol(): one byte at a
// time, read_fn called the moment a byte is needed and none is left.
//
// fast_bits works on a 64-bit buffer that holds only bytes already taken
// from the current supply, in stream order: bit 0 is the next bit.  It is
// used for an item only when the buffer holds at least max_item_bits, the
// most one item can need, so it never runs dry in the middle of an item and
// never calls read_fn.  Given the same bits, a table lookup yields the same
// symbol and length as the bit-at-a-time search, so both ways take the same
// bits and produce the same fields.

constexpr uint32_t max_item_bits = 1 + 7 + 8 + 8 + 6;  // flag, length, extra,
                                                       // distance, low bits

struct exact_bits {
  implode_state *s;
  int32_t bits(int32_t width) { return read_bits(s, width); }
  int32_t symbol(const huffman_code *h, const uint16_t *, int32_t) {
    return decode_symbol(s, h);
  }
  int32_t copy_length() {
    int32_t symbol = decode_symbol(s, &length_code);
    return length_base[symbol] + read_bits(s, length_extra[symbol]);
  }
};

// The 8 bytes at p as a number whose bits 0 to 7 are p[0].
inline uint64_t load_le64(const uint8_t *p) {
  uint64_t word;
  memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

struct fast_bits {
  uint64_t buf;    // bits taken and not yet used; those above count are 0
  uint32_t count;  // number of bits in buf
  uint8_t *next;   // the current supply, as in implode_state
  uint32_t left;

  int32_t bits(int32_t width) {
    int32_t value = static_cast<int32_t>(buf & ((1u << width) - 1));
    buf >>= width;
    count -= width;
    return value;
  }
  int32_t symbol(const huffman_code *, const uint16_t *table,
                 int32_t table_bits) {
    uint32_t entry = table[buf & ((1u << table_bits) - 1)];
    buf >>= entry >> 8;
    count -= entry >> 8;
    return static_cast<int32_t>(entry & 0xFF);
  }
  // The length symbol and its extra bits, as exact_bits takes them.
  int32_t copy_length() {
    uint32_t entry = copy_length_table[buf & ((1u << length_table_bits) - 1)];
    uint32_t code_bits = entry & 0x0F;
    uint32_t extra_bits = (entry >> 4) & 0x0F;
    uint32_t extra = static_cast<uint32_t>(buf >> code_bits) & ((1u << extra_bits) - 1);
    buf >>= code_bits + extra_bits;
    count -= code_bits + extra_bits;
    return static_cast<int32_t>((entry >> 8) + extra);
  }

  // Takes whole bytes of the current supply while they fit; never asks for
  // more input.
  void refill() {
    if (left >= 8) {
      uint64_t word = load_le64(next);
      uint32_t take = (63 - count) >> 3;
      count += take * 8;
      buf = (buf | (word << (count - take * 8))) & (~uint64_t{0} >> (64 - count));
      next += take;
      left -= take;
    } else {
      while (left > 0 && count <= 56) {
        buf |= static_cast<uint64_t>(*next++) << count;
        left--;
        count += 8;
      }
    }
  }

  // Hands the bits back to the state in its own form: at most 7 pending
  // bits, and every whole byte still in the buffer returned to the supply
  // it came from (those bytes are still there, unchanged).
  void store(implode_state *s) const {
    uint32_t whole = count >> 3;
    s->bit_buf = static_cast<int32_t>(buf & ((1u << (count & 7)) - 1));
    s->bit_count = static_cast<int32_t>(count & 7);
    s->in_next = next - whole;
    s->in_left = left + whole;
  }
  void load(const implode_state *s) {
    buf = static_cast<uint32_t>(s->bit_buf);
    count = static_cast<uint32_t>(s->bit_count);
    next = s->in_next;
    left = s->in_left;
  }
};

// One item: a literal (length 0, its byte in distance), a copy, or the end
// code (length end_of_stream).
struct item {
  int32_t length;
  uint32_t distance;
};

template <bool coded_literals, class Bits>
inline item read_item(Bits &in, int32_t distance_low_bits) {
  if (in.bits(1) == 0) {
    int32_t byte = coded_literals ? in.symbol(&literal_code, literal_table,
                                              literal_table_bits)
                                  : in.bits(8);
    return {0, static_cast<uint32_t>(byte)};
  }
  int32_t length = in.copy_length();
  if (length == end_of_stream) return {length, 0};
  int32_t low_bits = length == 2 ? 2 : distance_low_bits;
  int32_t high = in.symbol(&distance_code, distance_table, distance_table_bits);
  uint32_t distance =
      static_cast<uint32_t>((high << low_bits) + in.bits(low_bits) + 1);
  return {length, distance};
}

// Copies n bytes between places that do not overlap, in any order.  Short
// copies move two pieces of a power-of-two size that together cover the n
// bytes, overlapping each other in the middle.
inline void copy_apart(uint8_t *to, const uint8_t *from, uint32_t n) {
  uint8_t head[16], tail[16];
  if (n >= 32) {
    memcpy(to, from, n);
  } else if (n >= 16) {
    memcpy(head, from, 16);
    memcpy(tail, from + n - 16, 16);
    memcpy(to, head, 16);
    memcpy(to + n - 16, tail, 16);
  } else if (n >= 8) {
    memcpy(head, from, 8);
    memcpy(tail, from + n - 8, 8);
    memcpy(to, head, 8);
    memcpy(to + n - 8, tail, 8);
  } else if (n >= 4) {
    memcpy(head, from, 4);
    memcpy(tail, from + n - 4, 4);
    memcpy(to, head, 4);
    memcpy(to + n - 4, tail, 4);
  } else {
    for (uint32_t i = 0; i < n; i++) to[i] = from[i];
  }
}

// Copies n bytes from `from` to `to` within the window as if one at a time
// in ascending order.
//
// When the two ranges do not overlap, the order does not matter.  When
// `from` lies ahead of `to`, every byte is read before it is overwritten,
// as with memmove (a copy from 4096 bytes back reads and writes the same
// bytes).  When `to` lies d bytes ahead of `from` and the ranges
// overlap, the bytes written are read again: the output repeats the d
// bytes at `from`.  Moving 8 bytes at once still gives the same bytes when d
// is 8 or more, since each step then reads only bytes that earlier steps
// have finished.  With d from 2 to 7, the first bytes go one at a time up
// to a whole number of patterns of at least 8 bytes, and every further byte
// equals the one that many bytes back; d = 1 repeats one byte.
inline void copy_bytes(uint8_t *to, const uint8_t *from, uint32_t n) {
  if (from + n <= to || to + n <= from) {
    copy_apart(to, from, n);
    return;
  }
  if (to <= from) {
    memmove(to, from, n);
    return;
  }
  uint32_t ahead = static_cast<uint32_t>(to - from);
  if (ahead == 1) {
    memset(to, *from, n);
    return;
  }
  uint32_t i = 0;
  if (ahead < 8) {
    uint32_t period = (8 + ahead - 1) / ahead * ahead;
    for (; i < n && i < period; i++) to[i] = from[i];
    from = to - period;
  }
  for (; i + 8 <= n; i += 8) memcpy(to + i, from + i, 8);
  for (; i < n; i++) to[i] = from[i];
}

// Hands the full window to write_fn.  Returns false when it failed.
bool hand_over_window(implode_state *s) {
  if (s->write_fn(s->write_ctx, s->window, window_size) != 0) return false;
  s->out_pos = 0;
  s->first_window = 0;
  return true;
}

// Decodes the items up to the end code, with literals of the kind the
// header chose.  Returns 0 at the end code, 1 when a full window could not
// be handed over, and -3 for a copy from before the start of the data.
//
// s->out_pos is kept up to date before every read that may run out of
// input, so that an abort finds in it every byte produced.
template <bool coded_literals>
int decode_items(implode_state *s, int32_t distance_low_bits) {
  fast_bits in;
  in.load(s);
  uint8_t *const window = s->window;
  uint32_t out_pos = s->out_pos;
  for (;;) {
    if (in.count < max_item_bits) in.refill();
    item it;
    if (in.count >= max_item_bits) {
      it = read_item<coded_literals>(in, distance_low_bits);
    } else {
      // Near the end of the supply: take this item the exact way, which
      // asks for the next supply when, and only when, a byte is needed.
      in.store(s);
      s->out_pos = out_pos;
      exact_bits exact{s};
      it = read_item<coded_literals>(exact, distance_low_bits);
      in.load(s);
    }

    if (it.length == 0) {
      window[out_pos++] = static_cast<uint8_t>(it.distance);
      if (out_pos == window_size) {
        if (!hand_over_window(s)) return 1;
        out_pos = 0;
      }
      continue;
    }
    if (it.length == end_of_stream) {
      s->out_pos = out_pos;
      return 0;
    }
    if (s->first_window && it.distance > out_pos) {
      s->out_pos = out_pos;
      return -3;
    }

    // The window is circular: the byte `distance` back from out_pos lies at
    // out_pos - distance modulo the window size, in the block handed over
    // last when that wraps.  Most copies need one pass: neither the source
    // nor the destination reaches the end of the window.
    uint32_t remaining = static_cast<uint32_t>(it.length);
    uint32_t start = (out_pos - it.distance) & (window_size - 1);
    if (out_pos + remaining < window_size && start + remaining <= window_size) {
      copy_bytes(window + out_pos, window + start, remaining);
      out_pos += remaining;
      continue;
    }

    // Otherwise copy in passes that stop at the end of the window.
    while (remaining > 0) {
      uint32_t source, room;
      if (out_pos >= it.distance) {
        source = out_pos - it.distance;
        room = window_size - out_pos;
      } else {
        source = out_pos + window_size - it.distance;
        room = it.distance - out_pos;
      }
      uint32_t n = room < remaining ? room : remaining;
      copy_bytes(window + out_pos, window + source, n);
      out_pos += n;
      remaining -= n;
      if (out_pos == window_size) {
        if (!hand_over_window(s)) return 1;
        out_pos = 0;
      }
    }
  }
}

// Decodes from the header to the end code.  Returns what decode_items()
// returns, or -1 or -2 for a bad header byte.
int decode_stream(implode_state *s) {
  int32_t literal_mode = read_bits(s, 8);
  if (literal_mode > 1) return -1;
  int32_t distance_low_bits = read_bits(s, 8);
  if (distance_low_bits < 4 || distance_low_bits > 6) return -2;
  return literal_mode ? decode_items<true>(s, distance_low_bits)
                      : decode_items<false>(s, distance_low_bits);
}

}  // namespace

extern "C" int blast(input_callback read_fn, void *read_ctx,
                     output_callback write_fn, void *write_ctx) {
  implode_state s;
  s.read_fn = read_fn;
  s.read_ctx = read_ctx;
  s.in_next = nullptr;  // set by the first call of read_fn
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
