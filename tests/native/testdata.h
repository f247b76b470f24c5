// Test data: generators for the kinds of input the decoder meets, the
// independent encoder (Debian's libstorm `implode`), and a bit writer that
// builds hand-made streams from the format's description.
#ifndef VELTRANO_MIROK_TESTS_TESTDATA_H
#define VELTRANO_MIROK_TESTS_TESTDATA_H

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "reference_decoder.h"

// Produces test streams along two routes: make derives plain bytes from a kind, a size and a seed
// and compress passes them to the encoder, while stream_writer places each field by hand. The
// writer uses the reference decoder's code tables and length ranges, so the two agree on every
// code word. Its header call comes first, since literal and copy depend on the mode and low it
// stores, and end comes last.
extern "C" unsigned int implode(
    unsigned int (*read_buf)(char *buf, unsigned int *size, void *param),
    void (*write_buf)(char *buf, unsigned int *size, void *param), char *work_buf,
    void *param, unsigned int *type, unsigned int *dsize);

namespace testdata {

using bytes = std::vector<uint8_t>;

enum class kind { noise, text, runs, records };

inline const char *kind_name(kind k) {
  switch (k) {
    case kind::noise: return "noise";
    case kind::text: return "text";
    case kind::runs: return "runs";
    case kind::records: return "records";
  }
  return "?";
}

inline bytes noise(size_t n, uint64_t seed) {
  harness::rng r(seed);
  bytes v(n);
  for (auto &b : v) b = static_cast<uint8_t>(r.next());
  return v;
}

inline bytes text(size_t n, uint64_t seed) {
  static const char *words[] = {"de", "a", "o", "que", "e", "do", "da", "em", "um", "para",
                                "com", "n\xe3o", "uma", "os", "no", "se", "na", "por", "mais",
                                "as", "dos", "como", "mas", "ao", "ele", "das", "\xe0",
                                "seu", "sua", "ou", "quando", "muito", "nos", "j\xe1", "eu",
                                "tamb\xe9m", "s\xf3", "pelo", "pela", "at\xe9", "isso",
                                "ela", "entre", "depois", "sem", "mesmo", "aos", "seus",
                                "quem", "nas", "me", "esse", "eles", "voc\xea", "essa",
                                "num", "nem", "suas", "meu", "\xe0s", "minha", "numa"};
  harness::rng r(seed);
  bytes v;
  v.reserve(n + 16);
  // The last word and separator may run past n, hence the spare room reserved above; resize then
  // cuts, possibly inside a word.
  while (v.size() < n) {
    const char *w = words[r.below(sizeof words / sizeof *words)];
    v.insert(v.end(), w, w + strlen(w));
    uint32_t p = r.below(20);
    v.push_back(p == 0 ? '\n' : p == 1 ? ',' : ' ');
  }
  v.resize(n);
  return v;
}

inline bytes runs(size_t n, uint64_t seed) {
  harness::rng r(seed);
  bytes v;
  v.reserve(n);
  while (v.size() < n) {
    uint8_t b = static_cast<uint8_t>(r.next());
    // The inner draw picks the bound: about one run in four may reach 3000 bytes, well past the
    // longest single copy of 518, and the rest stay within 40.
    size_t len = 1 + r.below(r.below(4) == 0 ? 3000 : 40);
    for (size_t i = 0; i < len && v.size() < n; i++) v.push_back(b);
  }
  return v;
}

// Fixed-width records like those of a mortality table: a record flag, a
// sequence number, codes, dates as text, a few numbers, a Latin-1 name
// padded with spaces.
inline void append_record(bytes &v, harness::rng &r, uint64_t seq) {
  // The split literal ends a hex escape early: without the break, the C and A of CIA would be read
  // as further hex digits.
  static const char *first[] = {"JOS\xc9", "MARIA", "JO\xc3O", "ANT\xd4NIO", "CONCEI\xc7\xc3O",
                                "ADEMIR", "F\xc1TIMA", "IN\xcaS", "S\xc9RGIO", "L\xda" "CIA"};
  static const char *last[] = {"DA SILVA", "DOS SANTOS", "PEREIRA", "GON\xc7" "ALVES",
                               "ARA\xdaJO", "F\xc9LIX", "BRAND\xc3O", "ASSUN\xc7\xc3O"};
  static const char *causes[] = {"I219", "J189", "C349", "E149", "I64 ", "X959", "R99 ", "P369"};
  char rec[160];
  int day = 1 + r.below(28), month = 1 + r.below(12), year = 1930 + r.below(90);
  int dday = 1 + r.below(28), dmonth = 1 + r.below(12);
  char name[41];
  snprintf(name, sizeof name, "%s %s", first[r.below(10)], last[r.below(8)]);
  // The fields add up to 94 bytes while seq has at most eight digits, so rec has room to spare.
  int len = snprintf(rec, sizeof rec, " %08llu%02u%06u%02d%02d%04d%02d%02d2019%c%03u%-4s%-40s%07u%c%c  \r\n",
                     static_cast<unsigned long long>(seq), 1 + r.below(3),
                     310000 + r.below(900) * 10, day, month, year, dday, dmonth,
                     "12 9"[r.below(4)], r.below(110), causes[r.below(8)], name,
                     r.below(9999999), "0123456789 "[r.below(11)], "SN "[r.below(3)]);
  v.insert(v.end(), rec, rec + len);
}

inline bytes records(size_t n, uint64_t seed) {
  harness::rng r(seed);
  bytes v;
  v.reserve(n + 160);
  uint64_t seq = 0;
  while (v.size() < n) append_record(v, r, ++seq);
  v.resize(n);
  return v;
}

inline bytes make(kind k, size_t n, uint64_t seed) {
  switch (k) {
    case kind::noise: return noise(n, seed);
    case kind::text: return text(n, seed);
    case kind::runs: return runs(n, seed);
    case kind::records: return records(n, seed);
  }
  return {};
}

// The independent encoder.  type 0 is binary (raw literals), 1 is ascii
// (coded literals); dict is 1024, 2048 or 4096.
struct implode_io {
  const bytes *in;
  size_t pos;
  bytes *out;
};

// Hands out up to *size bytes from pos onwards; a return of 0 tells the encoder that the input has
// ended.
inline unsigned int implode_read(char *buf, unsigned int *size, void *param) {
  implode_io *p = static_cast<implode_io *>(param);
  size_t n = p->in->size() - p->pos;
  if (n > *size) n = *size;
  if (n) memcpy(buf, p->in->data() + p->pos, n);
  p->pos += n;
  return static_cast<unsigned int>(n);
}

inline void implode_write(char *buf, unsigned int *size, void *param) {
  implode_io *p = static_cast<implode_io *>(param);
  p->out->insert(p->out->end(), buf, buf + *size);
}

inline bytes compress(const bytes &data, unsigned type, unsigned dict) {
  bytes out;
  std::vector<char> work(65536, 0);
  implode_io io{&data, 0, &out};
  unsigned int t = type, d = dict;
  if (implode(implode_read, implode_write, work.data(), &io, &t, &d) != 0)
    throw std::runtime_error("implode failed");
  return out;
}

// Writes a stream bit by bit the way the format lays it out.
struct stream_writer {
  bytes out;
  // Starting at 8 means no byte is open, so the first bit appends one.
  int used = 8;  // bits used in the last byte
  int mode = 0;
  int low = 4;

  // Fills each byte from bit 0 upwards: 1, 0, 1 on a new byte gives 0x05. Bits not yet written
  // stay 0, which pads the last byte.
  void bit(int b) {
    if (used == 8) {
      out.push_back(0);
      used = 0;
    }
    out.back() = static_cast<uint8_t>(out.back() | (b & 1) << used++);
  }
  void raw(uint32_t v, int width) {
    for (int i = 0; i < width; i++) bit(static_cast<int>(v >> i) & 1);
  }
  // Code words go out highest bit first and inverted, unlike raw fields. Copy length 2 is symbol 1
  // with code word 010, so the bits written are 1, 0, 1.
  void code(const ref::code_table &t, int sym) {
    for (int i = t.length[sym] - 1; i >= 0; i--) bit(((t.word[sym] >> i) & 1) ^ 1);
  }
  stream_writer &header(int m, int l) {
    raw(static_cast<uint32_t>(m), 8);
    raw(static_cast<uint32_t>(l), 8);
    mode = m;
    low = l;
    return *this;
  }
  stream_writer &literal(uint8_t b) {
    bit(0);
    if (mode == 0)
      raw(b, 8);
    else
      code(ref::fixed_tables().literal, b);
    return *this;
  }
  stream_writer &literals(const char *s) {
    while (*s) literal(static_cast<uint8_t>(*s++));
    return *this;
  }
  void length(int len) {
    // The ranges cover 2 to 519 without overlap, so at most one symbol fits. Length 20 is symbol
    // 10: base 16, then 4 in three extra bits.
    for (int s = 15; s >= 0; s--) {
      if (len >= ref::length_base(s) && len < ref::length_base(s) + (1 << ref::length_extra(s))) {
        code(ref::fixed_tables().length, s);
        raw(static_cast<uint32_t>(len - ref::length_base(s)), ref::length_extra(s));
        return;
      }
    }
    throw std::runtime_error("bad length");
  }
  // The distance is stored less one, split into a coded high part and k raw low bits. Distance 100
  // with low 4 and len 5 gives 99: symbol 6, low bits 3. Distance 0 wraps round and throws. A
  // distance beyond the data written so far is accepted, so a stream can provoke the decoder's -3.
  // Keep len to 518 at most, as 519 is the end marker.
  stream_writer &copy(int len, uint32_t distance) {
    bit(1);
    length(len);
    int k = len == 2 ? 2 : low;
    uint32_t d = distance - 1;
    if ((d >> k) > 63) throw std::runtime_error("distance out of range");
    code(ref::fixed_tables().distance, static_cast<int>(d >> k));
    raw(d & ((1u << k) - 1), k);
    return *this;
  }
  stream_writer &end() {
    bit(1);
    // Length 519 is symbol 15 with all eight extra bits set; no distance follows.
    length(519);
    return *this;
  }
};

// Digits must come in pairs, since each step takes two characters; spaces may stand only between
// pairs.
inline bytes hex(const char *s) {
  bytes v;
  while (*s) {
    while (*s == ' ') s++;
    if (!*s) break;
    v.push_back(static_cast<uint8_t>(strtoul(std::string(s, 2).c_str(), nullptr, 16)));
    s += 2;
  }
  return v;
}

}  // namespace testdata

#endif
