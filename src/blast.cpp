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

// ---------------------------------------------------------------------------
// Decode tables for the fast path, constant data worked out by the compiler
// from the same code-length lists.  Entry i belongs to the stream bits i,
// taken least significant bit first (bit 0 of i is the first bit read): its
// low 8 bits are the symbol whose code word those bits begin with, and the
// bits above are the length of that code word.  Each code is complete, so
// every entry is filled.

template <int table_bits>
struct decode_table {
  uint16_t entry[1 << table_bits];
};

template <int table_bits, size_t list_length>
constexpr decode_table<table_bits> make_decode_table(
    const uint8_t (&list)[list_length]) {
  decode_table<table_bits> table{};
  int16_t lengths[256] = {};
  int32_t n = 0;
  for (size_t i = 0; i < list_length; i++)
    for (int32_t run = (list[i] >> 4) + 1; run > 0; run--)
      lengths[n++] = list[i] & 0x0F;
  // Code words are given out by length, then by symbol; those of one length
  // are consecutive, and the first of the next length is twice the one
  // after the last of this length.
  int32_t code = 0;
  for (int32_t length = 1; length <= table_bits; length++) {
    for (int32_t symbol = 0; symbol < n; symbol++) {
      if (lengths[symbol] != length) continue;
      // The word travels most significant bit first and inverted: reverse
      // its inverted bits to get them in reading order.
      int32_t reading = 0;
      for (int32_t b = 0; b < length; b++)
        reading |= (((code >> (length - 1 - b)) & 1) ^ 1) << b;
      uint16_t entry = static_cast<uint16_t>(symbol | (length << 8));
      for (int32_t rest = 0; rest < (1 << (table_bits - length)); rest++)
        table.entry[reading | (rest << length)] = entry;
      code++;
    }
    code <<= 1;
  }
  return table;
}

constexpr int32_t literal_table_bits = 13;
constexpr int32_t length_table_bits = 7;
constexpr int32_t distance_table_bits = 8;
constexpr decode_table<literal_table_bits> literal_table =
    make_decode_table<literal_table_bits>(literal_lengths);
constexpr decode_table<distance_table_bits> distance_table =
    make_decode_table<distance_table_bits>(distance_lengths);

// Copy lengths, indexed like a length-code table: bits 0 to 3 of an entry
// hold the length of the code word, bits 4 to 7 the number of extra bits
// that follow it, and the bits above the copy length when those extra bits
// are all 0.  One lookup then gives the whole copy length.
struct copy_length_table_t {
  uint32_t entry[1 << length_table_bits];
};

constexpr copy_length_table_t make_copy_length_table() {
  decode_table<length_table_bits> codes =
      make_decode_table<length_table_bits>(length_lengths);
  copy_length_table_t table{};
  for (int32_t i = 0; i < (1 << length_table_bits); i++) {
    uint32_t symbol = codes.entry[i] & 0xFF;
    table.entry[i] = static_cast<uint32_t>(codes.entry[i] >> 8) |
                     (static_cast<uint32_t>(length_extra[symbol]) << 4) |
                     (static_cast<uint32_t>(length_base[symbol]) << 8);
  }
  return table;
}

constexpr copy_length_table_t copy_length_table = make_copy_length_table();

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
  int32_t literal() { return decode_symbol(s, &literal_code); }
  int32_t copy_length() {
    int32_t symbol = decode_symbol(s, &length_code);
    return length_base[symbol] + read_bits(s, length_extra[symbol]);
  }
  int32_t distance_high() { return decode_symbol(s, &distance_code); }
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

// The bits of buf from bit 0 up: count of them are taken from the supply
// and not yet used.  The bits above count are either 0 or the very bits of
// the bytes that follow in the supply, at the places they will take when
// those bytes are taken, so that taking a byte by OR-ing it in at count
// gives the same buffer either way.  Only the bits below count are ever
// used.
struct fast_bits {
  uint64_t buf;
  uint32_t count;  // number of bits taken and not yet used
  uint8_t *next;   // the current supply, as in implode_state
  uint32_t left;

  void drop(uint32_t width) {
    buf >>= width;
    count -= width;
  }
  int32_t bits(int32_t width) {
    int32_t value = static_cast<int32_t>(buf & ((1u << width) - 1));
    drop(static_cast<uint32_t>(width));
    return value;
  }
  int32_t literal() {
    uint32_t entry = literal_table.entry[buf & ((1u << literal_table_bits) - 1)];
    drop(entry >> 8);
    return static_cast<int32_t>(entry & 0xFF);
  }
  // The length symbol and its extra bits, as exact_bits takes them.
  int32_t copy_length() {
    uint32_t entry =
        copy_length_table.entry[buf & ((1u << length_table_bits) - 1)];
    uint32_t code_bits = entry & 0x0F;
    uint32_t extra_bits = (entry >> 4) & 0x0F;
    uint32_t extra = static_cast<uint32_t>(buf >> code_bits) &
                     ((1u << extra_bits) - 1);
    drop(code_bits + extra_bits);
    return static_cast<int32_t>((entry >> 8) + extra);
  }
  int32_t distance_high() {
    uint32_t entry =
        distance_table.entry[buf & ((1u << distance_table_bits) - 1)];
    drop(entry >> 8);
    return static_cast<int32_t>(entry & 0xFF);
  }

  // With at least 8 bytes left in the supply: takes whole bytes until the
  // buffer holds 56 to 63 bits, without a test.
  void refill_wide() {
    buf |= load_le64(next) << count;
    uint32_t take = (63 - count) >> 3;
    next += take;
    left -= take;
    count |= 56;
  }
  // Takes the last bytes of the supply while they fit; never asks for more
  // input.
  void refill_narrow() {
    while (left > 0 && count <= 56) {
      buf |= static_cast<uint64_t>(*next++) << count;
      left--;
      count += 8;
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

// The copy fields that follow a copy's flag.
template <class Bits>
inline item read_copy(Bits &in, int32_t distance_low_bits) {
  int32_t length = in.copy_length();
  if (length == end_of_stream) return {length, 0};
  int32_t low_bits = length == 2 ? 2 : distance_low_bits;
  int32_t high = in.distance_high();
  uint32_t distance =
      static_cast<uint32_t>((high << low_bits) + in.bits(low_bits) + 1);
  return {length, distance};
}

template <bool coded_literals, class Bits>
inline item read_item(Bits &in, int32_t distance_low_bits) {
  if (in.bits(1) == 0) {
    int32_t byte = coded_literals ? in.literal() : in.bits(8);
    return {0, static_cast<uint32_t>(byte)};
  }
  return read_copy(in, distance_low_bits);
}

// Moves 16 bytes; the two places may overlap, the bytes at `from` are read
// before any is written.
inline void move16(uint8_t *to, const uint8_t *from) {
  uint8_t piece[16];
  memcpy(piece, from, 16);
  memcpy(to, piece, 16);
}

// Copies n bytes from `from` to `to` within the window as if one at a time
// in ascending order.
//
// When `from` lies ahead of `to`, every byte is read before it is
// overwritten, as with memmove (a copy from 4096 bytes back reads and
// writes the same bytes).  When `to` lies d bytes ahead of `from` and the
// ranges overlap, the bytes written are read again: the output repeats the
// d bytes at `from`.  Moving 8 bytes at once still gives the same bytes
// when d is 8 or more, since each step then reads only bytes that earlier
// steps have finished.  With d from 2 to 7, the first bytes go one at a
// time up to a whole number of patterns of at least 8 bytes, and every
// further byte equals the one that many bytes back; d = 1 repeats one byte.
inline void copy_bytes(uint8_t *to, const uint8_t *from, uint32_t n) {
  if (to <= from || from + n <= to) {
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

// How far from the window's end a copy must stay to take the quick way:
// its pieces of 16 bytes may run up to 15 bytes past the copy's end.
constexpr uint32_t copy_margin = 16;

// Copies `length` bytes from `distance` back into the window at out_pos,
// handing the window over whenever it fills, in passes that stop where the
// source or the destination reaches the end of the window.  Returns the new
// out_pos, or window_size + 1 when a hand-over failed.
//
// The window is circular: the byte `distance` back from out_pos lies at
// out_pos - distance modulo the window size, in the block handed over last
// when that wraps.
uint32_t copy_in_passes(implode_state *s, uint32_t out_pos, uint32_t length,
                        uint32_t distance) {
  uint8_t *const window = s->window;
  while (length > 0) {
    uint32_t source, room;
    if (out_pos >= distance) {
      source = out_pos - distance;
      room = window_size - out_pos;
    } else {
      source = out_pos + window_size - distance;
      room = distance - out_pos;
    }
    uint32_t n = room < length ? room : length;
    copy_bytes(window + out_pos, window + source, n);
    out_pos += n;
    length -= n;
    if (out_pos == window_size) {
      if (!hand_over_window(s)) return window_size + 1;
      out_pos = 0;
    }
  }
  return out_pos;
}

// The same copy, the quick way when it can be taken: a distance of 16 or
// more, and both the source and the destination ending at least 16 bytes
// before the window's end (most copies).  The copy goes in pieces of 16
// bytes, each read before it is written; with the source 16 or more bytes
// behind, every piece reads only bytes that are already final, and with the
// source ahead, only bytes not yet overwritten.  The last piece may write
// up to 15 bytes past the copy's end; those bytes are history still to be
// read by later copies, so they are saved first and put back after.
inline uint32_t copy_match(implode_state *s, uint8_t *window, uint32_t out_pos,
                           uint32_t length, uint32_t distance) {
  uint32_t source = (out_pos - distance) & (window_size - 1);
  uint32_t furthest = source > out_pos ? source : out_pos;
  if (distance < copy_margin || furthest + length > window_size - copy_margin)
    return copy_in_passes(s, out_pos, length, distance);
  uint8_t *to = window + out_pos;
  const uint8_t *from = window + source;
  uint8_t saved[copy_margin];
  memcpy(saved, to + length, copy_margin);
  uint32_t i = 0;
  do {
    move16(to + i, from + i);
    i += 16;
  } while (i < length);
  memcpy(to + length, saved, copy_margin);
  return out_pos + length;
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
    item it;
    if (in.left >= 8) {
      // The main loop: 8 or more bytes left in the supply, so the buffer
      // is topped up without a test, to at least 56 bits, enough for any
      // item.
      in.refill_wide();
      if ((in.buf & 1) == 0) {
        uint32_t byte;
        if (coded_literals) {
          uint32_t entry =
              literal_table.entry[(in.buf >> 1) & ((1u << literal_table_bits) - 1)];
          in.drop(1 + (entry >> 8));
          byte = entry & 0xFF;
        } else {
          byte = static_cast<uint32_t>(in.buf >> 1) & 0xFF;
          in.drop(9);
        }
        window[out_pos++] = static_cast<uint8_t>(byte);
        if (out_pos == window_size) {
          if (!hand_over_window(s)) return 1;
          out_pos = 0;
        }
        continue;
      }
      in.drop(1);
      it = read_copy(in, distance_low_bits);
    } else {
      // Near the end of the supply: take its last bytes into the buffer,
      // and when they do not hold a whole item, take this item the exact
      // way, which asks for the next supply when, and only when, a byte is
      // needed.
      in.refill_narrow();
      if (in.count >= max_item_bits) {
        it = read_item<coded_literals>(in, distance_low_bits);
      } else {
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
    }

    if (it.length == end_of_stream) {
      s->out_pos = out_pos;
      return 0;
    }
    if (s->first_window && it.distance > out_pos) {
      s->out_pos = out_pos;
      return -3;
    }
    out_pos = copy_match(s, window, out_pos, static_cast<uint32_t>(it.length),
                         it.distance);
    if (out_pos > window_size) return 1;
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
